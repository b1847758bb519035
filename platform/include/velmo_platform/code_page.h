// The process code page, Windows' GetACP. Linux has none; here it follows
// the C library's LC_CTYPE character set: 65001 (UTF-8) when that is UTF-8,
// else 1252 (WINDOWS-1252). The module's code-page converters and the
// stand-in runtime's code-page text both go by it, so they agree.
// Header-only so that the stand-in runtime can use it without linking the
// platform library.
#pragma once

#include <langinfo.h>

#include <cstring>

namespace velmo_platform {

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageWindows1252 = 1252;

inline int ansiCodePage() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? kCodePageUtf8 : kCodePageWindows1252;
}

}  // namespace velmo_platform
