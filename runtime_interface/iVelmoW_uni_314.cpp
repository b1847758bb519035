#include "runtime_interface/iVelmoW_uni_314.h"

#include <algorithm>
#include <new>

#include "runtime_interface/runtime_locator_internal.h"
#include "runtime_interface/text_copy.h"

namespace velmoifc_2_21 {

namespace {

using Calls = EntryCalls<iVelmoW_uni_314::C>;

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
  return entry_points.entry<Calls::ProcedureRun>()(procedure, argumentTypes, arguments, result);
}

int iVelmoW_uni_314::ProcedureAsyncRunCreate(int procedure, int, const int* argumentTypes,
                                             ValueRecord* arguments, int* request) {
  return entry_points.entry<Calls::ProcedureAsyncRunCreate>()(procedure, argumentTypes, arguments, request);
}

int iVelmoW_uni_314::APILastError(int* code, C* buffer, int bufferLength) {
  return lastErrorInto(entry_points.get<Calls::APILastError>(), code, buffer, bufferLength);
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
  return entry_points.entry<Calls::AddVirtualDataFileSystem>()(fileSystem, static_cast<unsigned char>(flag));
}

void iVelmoW_uni_314::LoggerInitFromConfigfile(const C* file) {
  (void)entry_points.entry<Calls::LoggerInitFromConfigfile>()(file);
}

}  // namespace velmoifc_2_21
