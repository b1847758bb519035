// Lets a library of ours carry version information that the loader can
// read from the file: entries "key\0value\0" in the section ".velmo_version".
//
//   VELMO_VERSION_STRING("040904b0", "FileDescription", "Velmo runtime (Unicode)")
#pragma once

#define VELMO_VERSION_SECTION_NAME ".velmo_version"

#define VELMO_VERSION_CAT2(a, b) a##b
#define VELMO_VERSION_CAT(a, b) VELMO_VERSION_CAT2(a, b)

#define VELMO_VERSION_STRING(block, property, value)                                   \
  __attribute__((section(VELMO_VERSION_SECTION_NAME), used, aligned(1))) static       \
  const char VELMO_VERSION_CAT(velmo_version_entry_, __COUNTER__)[] =                   \
      "\\StringFileInfo\\" block "\\" property "\0" value
