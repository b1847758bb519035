#include "runtime_interface/iVelmoW_uni_314.h"

#include <algorithm>
#include <new>

#include "runtime_interface/runtime_locator.h"
#include "runtime_interface/text_copy.h"

namespace velmoifc_2_21 {

namespace {

// The runtime library loaded first, so a bad name releases it again before
// the exception leaves the constructor.
std::string eventBusPathFor(const char* runtimeLibrary) {
  return busLibraryPath(std::string(runtimeLibrary != nullptr ? runtimeLibrary : ""));
}

}  // namespace

iVelmoW_uni_314::iVelmoW_uni_314(const char* runtimeLibrary)
    : runtime_lib(runtimeLibrary),
      event_bus_lib(eventBusPathFor(runtimeLibrary).c_str()),
      entry_points(NameForm::Wide, runtime_lib, event_bus_lib) {}

iVelmoW_uni_314::~iVelmoW_uni_314() = default;

iVelmoW_uni_314* iVelmoW_uni_314::create(const char* runtimeLibrary) {
  return new iVelmoW_uni_314(runtimeLibrary);
}

std::shared_ptr<iVelmoW_uni_314> iVelmoW_uni_314::createShared(const char* runtimeLibrary) {
  return std::make_shared<iVelmoW_uni_314>(runtimeLibrary);
}

void iVelmoW_uni_314::release() { delete this; }

int iVelmoW_uni_314::ProcedureRun(int procedure, int argumentCount, const int* argumentTypes,
                                  ValueRecord* arguments, int* result) {
  rejectStringArguments(argumentCount, argumentTypes);
  return entry_points.get<63, int (*)(int, const int*, ValueRecord*, int*)>()(procedure, argumentTypes,
                                                                            arguments, result);
}

int iVelmoW_uni_314::ProcedureAsyncRunCreate(int procedure, int, const int* argumentTypes,
                                             ValueRecord* arguments, int* request) {
  return entry_points.get<64, int (*)(int, const int*, ValueRecord*, int*)>()(procedure, argumentTypes,
                                                                            arguments, request);
}

int iVelmoW_uni_314::APILastError(int* code, C* buffer, int bufferLength) {
  auto entry = entry_points.get<69, int (*)(int*, C*)>();
  return lastErrorInto(entry, code, buffer, bufferLength);
}

bool iVelmoW_uni_314::IsUnicodeRuntime() { return true; }

char* iVelmoW_uni_314::ConvertToVelmo(char*, size_t, const C*) { throw std::runtime_error(kConvertMismatch); }

iVelmoW_uni_314::RuntimeWide* iVelmoW_uni_314::ConvertToVelmo(RuntimeWide* destination, size_t n,
                                                              const C* source) {
  return copyTerminated(destination, n, source);
}

iVelmoW_uni_314::C* iVelmoW_uni_314::ConvertFromVelmo(C*, size_t, const char*) {
  throw std::runtime_error(kConvertMismatch);
}

iVelmoW_uni_314::C* iVelmoW_uni_314::ConvertFromVelmo(C* destination, size_t n, const RuntimeWide* source) {
  return copyTerminated(destination, n, source);
}

int iVelmoW_uni_314::AddVirtualDataFileSystem(void* fileSystem, bool flag) {
  return entry_points.get<100, int (*)(void*, unsigned char)>()(fileSystem, static_cast<unsigned char>(flag));
}

void iVelmoW_uni_314::LoggerInitFromConfigfile(const C* file) {
  (void)entry_points.get<144, int (*)(const C*)>()(file);
}

}  // namespace velmoifc_2_21
