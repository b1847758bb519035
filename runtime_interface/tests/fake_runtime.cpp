// A small runtime library for the loader tests: a handful of entry points
// that record which one was called, plus a test-only error text.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "velmo_platform/version_section.h"

#ifdef FAKE_DESCRIPTION
VELMO_VERSION_STRING(FAKE_BLOCK, "FileDescription", FAKE_DESCRIPTION);
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Record {
  int32_t length;
  void* text;
};

const char* lastEntry = "";
int calls = 0;
std::u16string errorText = u"none";
int errorCode = 0;

void touch(const char* entry) {
  lastEntry = entry;
  ++calls;
}

// Tells the test executable (when it asks) that this library is unloading.
__attribute__((destructor)) void reportUnload() {
  using Log = void (*)(const char*);
  if (auto log = reinterpret_cast<Log>(dlsym(RTLD_DEFAULT, "velmo_test_unload_log"))) log(FAKE_ROLE);
}

}  // namespace

EXPORT const char* FakeLastEntry() { return lastEntry; }
EXPORT int FakeCalls() { return calls; }
EXPORT void FakeSetError(int code, const char16_t* text) {
  errorCode = code;
  errorText = text;
}

#ifdef FAKE_EVENT_BUS
EXPORT void* DLLGetTovrel() {
  static int bus = 0;
  touch("DLLGetTovrel");
  return &bus;
}
#else
EXPORT int VelmoValueRetrieveW(int, const int*, void*) {
  touch("VelmoValueRetrieveW");
  return 1;
}
EXPORT int VelmoAttributeSetCalendarConventionW(int, const char16_t*) {
  touch("VelmoAttributeSetCalendarConventionW");
  return 1;
}
EXPORT int VelmoMeNodeRenameW(int, const char16_t*) {
  touch("VelmoMeNodeRenameW");
  return 1;
}
EXPORT int VelmoProcedureRunW(int, const int*, void*, int* result) {
  touch("VelmoProcedureRunW");
  *result = 7;
  return 1;
}
EXPORT int VelmoValueCard(int handle, int* card) {
  touch("VelmoValueCard");
  *card = handle;
  return 1;
}
// Writes the whole text with its terminator, as the runtime does.
EXPORT int VelmoAPILastErrorW(int* code, char16_t* buffer) {
  touch("VelmoAPILastErrorW");
  *code = errorCode;
  std::memcpy(buffer, errorText.c_str(), (errorText.size() + 1) * sizeof(char16_t));
  return 1;
}
#endif
