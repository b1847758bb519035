// The six narrow interfaces as one table, for the tests that repeat over
// them, and the caller's encoding of a text each of them expects.
#pragma once

#include <langinfo.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "test_texts.h"
#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/narrow/iVelmoA_CCP.h"
#include "velmo_runtime_interface/narrow/iVelmoA_UTF8.h"
#include "velmo_runtime_interface/runtime_locator.h"

namespace narrow_test {

using namespace velmoifc_2_21;

struct Variant {
  const char* name;
  CallerText caller;
  RuntimeKind kind;       // the runtime it binds
  const char* suffix;     // of the text entries: "A", "W" or none
  bool unicode;           // IsUnicodeRuntime
  bool eventBus;          // DLLGetTovrel is looked up in the event bus
  bool converts;          // text crosses converted, into result strings of its own
  NarrowInterface* (*create)(const char* runtimeLibrary);
  NarrowInterface* (*fromFactory)(bool checkLoaded, const char* directory);
  bool (*isOfClass)(NarrowInterface* ifc);
};

// Failure messages name the variant.
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

template <class V>
NarrowInterface* make(const char* runtimeLibrary) {
  return V::create(runtimeLibrary);
}
template <class V>
bool isA(NarrowInterface* ifc) {
  return dynamic_cast<V*>(ifc) != nullptr;
}

inline const Variant kVariants[] = {
    {"CCP_313asc", CallerText::CodePage, RuntimeKind::Runtime313Asc, "", false, false, false,
     &make<iVelmoA_CCP_313asc>, &getCodePageInterface, &isA<iVelmoA_CCP_313asc>},
    {"CCP_314", CallerText::CodePage, RuntimeKind::Runtime314, "A", true, true, false, &make<iVelmoA_CCP_314>,
     &getCodePageInterface, &isA<iVelmoA_CCP_314>},
    {"CCP_313uni", CallerText::CodePage, RuntimeKind::Runtime313Uni, "", true, false, true,
     &make<iVelmoA_CCP_313uni>, &getCodePageInterface, &isA<iVelmoA_CCP_313uni>},
    {"UTF8_313asc", CallerText::Utf8, RuntimeKind::Runtime313Asc, "", false, false, true,
     &make<iVelmoA_UTF8_313asc>, &getUtf8Interface, &isA<iVelmoA_UTF8_313asc>},
    {"UTF8_313uni", CallerText::Utf8, RuntimeKind::Runtime313Uni, "", true, false, true,
     &make<iVelmoA_UTF8_313uni>, &getUtf8Interface, &isA<iVelmoA_UTF8_313uni>},
    {"UTF8_314", CallerText::Utf8, RuntimeKind::Runtime314, "W", true, true, true, &make<iVelmoA_UTF8_314>,
     &getUtf8Interface, &isA<iVelmoA_UTF8_314>},
};

// The runtime file a variant's kind names.
inline const char* runtimeFile(const Variant& v) {
  return v.kind == RuntimeKind::Runtime314 ? velmo_platform::kRuntime314FileName
                                           : velmo_platform::kRuntime313FileName;
}

// The process code page: UTF-8 under a UTF-8 locale, else WINDOWS-1252.
inline bool utf8CodePage() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// A text written in UTF-8 as the variant's caller holds it.
inline std::string callerText(const Variant& v, std::string_view utf8) {
  return v.caller == CallerText::Utf8 || utf8CodePage() ? std::string(utf8) : cp1252Of(utf8);
}

}  // namespace narrow_test
