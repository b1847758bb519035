// The one mechanism behind every interface variant. A variant is told by
// its caller's text (UTF-16, the process code page or UTF-8) and the
// runtime it binds (RuntimeKind); everything else follows from those two:
// the entry names (W, A or plain), whether the event bus is loaded, the
// entries' text unit, whether arguments are converted (through the
// adapters of string_adapters.h) or passed as they are, and the converter
// pair of the conversion operations.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "velmo_runtime_interface/charset_converter.h"
#include "velmo_runtime_interface/dynamic_lib.h"
#include "velmo_runtime_interface/entry_point_cache.h"
#include "velmo_runtime_interface/runtime_locator.h"
#include "velmo_runtime_interface/string_adapters.h"
#include "velmo_runtime_interface/text_copy.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

// The text a variant's caller holds.
enum class CallerText { Utf16, CodePage, Utf8 };

// A character set on either side of a variant: UTF-16LE, UTF-8, or the
// process's own (localCharset).
enum class Charset { Utf16, Utf8, Local };

template <CallerText Caller, RuntimeKind Kind>
struct VariantTraits {
  static_assert(Kind != RuntimeKind::NotFound);
  static constexpr CallerText caller = Caller;
  static constexpr RuntimeKind kind = Kind;
  using CallerUnit = std::conditional_t<Caller == CallerText::Utf16, velmo_platform::WideUnit, char>;

  // The current generation and the previous one's Unicode build take wide text.
  static constexpr bool unicodeRuntime = Kind != RuntimeKind::Runtime313Asc;
  // The current generation's code-page callers bind its A entries.
  static constexpr NameForm names = Kind != RuntimeKind::Runtime314   ? NameForm::Plain
                                    : Caller == CallerText::CodePage ? NameForm::Narrow
                                                                      : NameForm::Wide;
  static constexpr bool eventBus = Kind == RuntimeKind::Runtime314;

  static constexpr Charset callerCharset = Caller == CallerText::Utf16 ? Charset::Utf16
                                           : Caller == CallerText::Utf8 ? Charset::Utf8
                                                                        : Charset::Local;
  // The runtime's text form, as the conversion operations see it.
  static constexpr Charset runtimeCharset = unicodeRuntime ? Charset::Utf16 : Charset::Local;
  // The text form of the entries bound.
  static constexpr Charset entryCharset = names == NameForm::Narrow ? Charset::Local : runtimeCharset;
  using EntryUnit = std::conditional_t<entryCharset == Charset::Utf16, velmo_platform::WideUnit, char>;

  // Arguments are converted when the entries take another form than the
  // caller's; the converter pair also serves the conversion operations.
  static constexpr bool convertsArguments = callerCharset != entryCharset;
  static constexpr bool hasConverters = convertsArguments || callerCharset != runtimeCharset;
};

// How the operations of the table treat their text (the same in every
// converting variant). By type otherwise: a `const C*` argument goes through
// StringArgIn, an output string record through StringBufferArgOut, an input
// one through ValueStringArgIn, a text result through convertResultString.
enum class TextPlan { ByType, Unchanged, ArrayIn, ArrayOut };

constexpr TextPlan textPlanOf(std::string_view operation) {
  // Their names are ASCII in every generation and never converted.
  if (operation == "MeTypeFromName" || operation == "MeAttrFromName") return TextPlan::Unchanged;
  // The string-record forms take their count beside the array.
  if (operation == "ValueAssignMulti") return TextPlan::ArrayIn;
  if (operation == "ValueNextMulti") return TextPlan::ArrayOut;
  return TextPlan::ByType;
}

// A converter that did not open makes every operation that would convert
// through it fail, naming the character sets; arguments are refused before
// the runtime is called, since the runtime would otherwise get an empty
// text in place of each. The failure is the closed descriptor's (EBADF).
inline void requireOpen(const CharSetConverter& converter) {
  if (!converter.isOpen()) {
    throw CharSetConverter::SystemException(EBADF, "no character-set conversion from \"" + converter.fromName() +
                                                       "\" to \"" + converter.toName() + "\" is available");
  }
}

namespace variant_detail {

// Where the variant has no converters.
struct NoConverter {};

// An argument that reaches the entry as it is (value cells included: the
// layout is the same whatever the text unit, and they are never converted).
template <class P>
struct Pass {
  P value;
  P runtime() const { return value; }
};

}  // namespace variant_detail

template <class Traits>
class InterfaceVariant : public iVelmoT<typename Traits::CallerUnit>, public iFactoryManage {
  using Base = iVelmoT<typename Traits::CallerUnit>;
  using CU = typename Traits::CallerUnit;
  using EU = typename Traits::EntryUnit;
  // The entries' calls over the entries' text unit.
  using Calls = EntryCalls<EU>;
  using Converter = std::conditional_t<Traits::hasConverters, CharSetConverter, variant_detail::NoConverter>;
  // The text unit the conversion operations give the runtime side.
  using RuntimeSide = std::conditional_t<Traits::unicodeRuntime, velmo_platform::WideUnit, char>;

 public:
  using typename Base::C;
  using typename Base::RuntimeWide;
  using typename Base::StringRecord;
  using typename Base::ValueRecord;

  // Loads the runtime from the name or path; the current generation also
  // loads the event bus beside it, and throws std::runtime_error "libvelmo
  // not found" when the text holds no "libvelmo". Load failures and
  // converters that do not open are not reported.
  explicit InterfaceVariant(const char* runtimeLibrary)
      : runtime_lib(runtimeLibrary),
        event_bus_lib(Traits::eventBus ? busLibraryPath(runtimeLibrary != nullptr ? runtimeLibrary : "").c_str()
                                       : nullptr),
        entry_points(Traits::names, runtime_lib, event_bus_lib) {
    if constexpr (Traits::hasConverters) {
      openConverter(to_runtime, Traits::callerCharset, Traits::runtimeCharset);
      openConverter(from_runtime, Traits::runtimeCharset, Traits::callerCharset);
    }
  }
  ~InterfaceVariant() override = default;

  void release() override { delete this; }

  // Exposed for tests: whether an entry is bound, and the converters.
  bool isEntryBound(Entry entry) const { return entry_points.isBound(entry); }
  Converter& toRuntimeConverter() { return to_runtime; }
  Converter& fromRuntimeConverter() { return from_runtime; }

  // The forwarding rows; the others are written below.
#define VELMO_VARIANT_FORWARD(Name, Call, R, params, args)                         \
  R Name params override {                                                        \
    if constexpr (Traits::convertsArguments) {                                    \
      return forwardConverted<typename Calls::Call, textPlanOf(#Name)> args;       \
    } else {                                                                      \
      return entry_points.template entry<typename Calls::Call>() args;            \
    }                                                                             \
  }
#define VELMO_FWD(pos, Name, R, params, args, ...) VELMO_VARIANT_FORWARD(Name, Name, R, params, args)
#define VELMO_SHARED(pos, Name, Row, R, params, args, stem) VELMO_VARIANT_FORWARD(Name, Row, R, params, args)
#include "velmo_runtime_interface/operation_table.def"
#undef VELMO_VARIANT_FORWARD

  int ProcedureRun(int procedure, int argumentCount, const int* argumentTypes, ValueRecord* arguments,
                   int* result) override {
    rejectStringArguments(argumentCount, argumentTypes);
    return entry_points.template entry<typename Calls::ProcedureRun>()(
        procedure, argumentTypes, cells(arguments), result);
  }

  int ProcedureAsyncRunCreate(int procedure, int, const int* argumentTypes, ValueRecord* arguments,
                              int* request) override {
    return entry_points.template entry<typename Calls::ProcedureAsyncRunCreate>()(
        procedure, argumentTypes, cells(arguments), request);
  }

  int APILastError(int* code, C* buffer, int bufferLength) override {
    auto entry = entry_points.template get<typename Calls::APILastError>();
    if constexpr (!Traits::convertsArguments) {
      return lastErrorInto(entry, code, buffer, bufferLength);
    } else {
      // As the direct variants: a length with no room is refused, nothing
      // is called or written.
      if ((bufferLength < 1 && bufferLength != -1) || buffer == nullptr) return 0;
      EU local[kLastErrorUnits];
      local[0] = EU{};
      const int status = entry(code, local);
      local[kLastErrorUnits - 1] = EU{};
      // The code is written by now; a failure leaves the caller's buffer as
      // it was. A text that fills every unit the runtime may write was cut
      // there, possibly inside a character.
      requireOpen(from_runtime);
      const size_t units = boundedLength(local, kLastErrorUnits);
      std::basic_string<CU> text;
      adapters::convertAnswer(from_runtime, local, units, units == kLastErrorUnits - 1, text);
      const size_t n = bufferLength == -1 ? text.size() + 1 : static_cast<size_t>(bufferLength);
      copyTerminated(buffer, n, text.c_str());
      return status;
    }
  }

  bool IsUnicodeRuntime() override { return Traits::unicodeRuntime; }

  char* ConvertToVelmo(char* destination, size_t n, const C* source) override {
    return toRuntimeText(destination, n, source);
  }
  RuntimeWide* ConvertToVelmo(RuntimeWide* destination, size_t n, const C* source) override {
    return toRuntimeText(destination, n, source);
  }
  C* ConvertFromVelmo(C* destination, size_t n, const char* source) override {
    return fromRuntimeText(destination, n, source);
  }
  C* ConvertFromVelmo(C* destination, size_t n, const RuntimeWide* source) override {
    return fromRuntimeText(destination, n, source);
  }

  int AddVirtualDataFileSystem(void* fileSystem, bool flag) override {
    return entry_points.template entry<typename Calls::AddVirtualDataFileSystem>()(fileSystem,
                                                                                   static_cast<unsigned char>(flag));
  }

  void LoggerInitFromConfigfile(const C* file) override {
    auto entry = entry_points.template get<typename Calls::LoggerInitFromConfigfile>();
    if constexpr (!Traits::convertsArguments) {
      (void)entry(file);
    } else {
      requireOpen(to_runtime);
      StringArgIn<CU, EU> runtimeFile(file, to_runtime);
      (void)entry(runtimeFile.runtime());
    }
  }

 private:
  static void openConverter(CharSetConverter& converter, Charset from, Charset to) {
    const std::string fromName = charsetName(from);
    const std::string toName = charsetName(to);
    converter.open(fromName.c_str(), toName.c_str());
  }
  // localCharset is asked anew for each converter; empty when it names none.
  static std::string charsetName(Charset charset) {
    switch (charset) {
      case Charset::Utf16: return "UTF16LE";
      case Charset::Utf8: return "UTF8";
      case Charset::Local: break;
    }
    std::string local;
    velmoifc_Common::localCharset(local);
    return local;
  }

  static ValueRecordT<EU>* cells(ValueRecord* cells) { return reinterpret_cast<ValueRecordT<EU>*>(cells); }

  // The result strings of convertResultString, one per argument count,
  // shared by every object of the class.
  template <int Arguments>
  static std::basic_string<CU>& resultString() {
    static std::basic_string<CU> result;
    return result;
  }

  // Binds first, so that a missing entry throws before any adapter exists,
  // then calls the entry with each argument in its runtime form; output
  // adapters write back before the status is returned. A conversion failure
  // passes on: of an argument before the entry is called, of an answer
  // with the caller's record as it was.
  template <class Call, TextPlan Plan, class... A>
  auto forwardConverted(A... a) {
    return invoke<Plan>(entry_points.template get<Call>(), a...);
  }

  template <TextPlan Plan, class R, class... P, class... A>
  auto invoke(R (*entry)(P...), A... a) {
    if constexpr (std::is_same_v<R, const EU*>) {
      // The error texts: one result string for the one-int operations, one
      // for the two-int ones.
      requireOpen(from_runtime);
      return convertResultString(entry(a...), from_runtime, resultString<sizeof...(A)>());
    } else if constexpr (Plan == TextPlan::ArrayIn || Plan == TextPlan::ArrayOut) {
      return invokeMulti<Plan>(entry, a...);
    } else {
      // An input text the conversion refuses throws here: the entry is not called.
      std::tuple<decltype(adapt<Plan, P>(a))...> adapted{adapt<Plan, P>(a)...};
      return std::apply(
          [entry](auto&... runtimeSide) {
            if constexpr (std::is_void_v<R>) {
              entry(runtimeSide.runtime()...);
            } else {
              const R status = entry(runtimeSide.runtime()...);
              (writeBack(runtimeSide), ...);
              return status;
            }
          },
          adapted);
    }
  }

  // The output adapters' answers into the caller's storage; the others have none.
  template <class Adapter>
  static void writeBack(Adapter& adapter) {
    if constexpr (requires { adapter.writeBack(); }) adapter.writeBack();
  }

  // (handle, count, tuples, records): the text forms convert the array with
  // its count; the value-cell forms pass everything.
  template <TextPlan Plan, class R, class Count, class Tuples, class Values, class ECount, class ETuples,
            class EValues>
  R invokeMulti(R (*entry)(int, ECount, ETuples, EValues), int handle, Count count, Tuples tuples, Values values) {
    if constexpr (Plan == TextPlan::ArrayIn && std::is_same_v<Values, const StringRecordT<CU>*>) {
      requireOpen(to_runtime);
      StringArrayArgIn<CU, EU> records(count, values, to_runtime);
      return entry(handle, count, tuples, records.runtime());
    } else if constexpr (Plan == TextPlan::ArrayOut && std::is_same_v<Values, StringRecordT<CU>*>) {
      requireOpen(from_runtime);
      StringArrayArgOut<CU, EU> records(count, values, from_runtime);
      const R status = entry(handle, records.count(), tuples, records.runtime());
      records.writeBack();
      return status;
    } else {
      return entry(handle, count, tuples, reinterpret_cast<EValues>(values));
    }
  }

  template <TextPlan Plan, class P, class A>
  auto adapt(A a) {
    if constexpr (Plan != TextPlan::Unchanged && std::is_same_v<A, const CU*>) {
      requireOpen(to_runtime);
      return StringArgIn<CU, EU>(a, to_runtime);
    } else if constexpr (Plan != TextPlan::Unchanged && std::is_same_v<A, StringRecordT<CU>*>) {
      requireOpen(from_runtime);
      return StringBufferArgOut<CU, EU>(a, from_runtime);
    } else if constexpr (Plan != TextPlan::Unchanged && std::is_same_v<A, const StringRecordT<CU>*>) {
      requireOpen(to_runtime);
      return ValueStringArgIn<CU, EU>(a, to_runtime);
    } else if constexpr (std::is_same_v<A, P>) {
      return variant_detail::Pass<P>{a};
    } else {
      static_assert(std::is_same_v<A, ValueRecord*> || std::is_same_v<A, const ValueRecord*>,
                    "only value cells differ in type between the caller and the entry");
      return variant_detail::Pass<P>{reinterpret_cast<P>(a)};
    }
  }

  // The matching overload converts with the pair (or copies, where the
  // caller's text is the runtime's); the other one is a mismatch.
  template <class T>
  T* toRuntimeText(T* destination, size_t n, const C* source) {
    if constexpr (!std::is_same_v<T, RuntimeSide>) {
      throw std::runtime_error(kConvertMismatch);
    } else if constexpr (!Traits::hasConverters) {
      return copyTerminated(destination, n, source);
    } else {
      return convertInto(to_runtime, destination, n, source);
    }
  }
  template <class T>
  C* fromRuntimeText(C* destination, size_t n, const T* source) {
    if constexpr (!std::is_same_v<T, RuntimeSide>) {
      throw std::runtime_error(kConvertMismatch);
    } else if constexpr (!Traits::hasConverters) {
      // The same copy, reached through the table.
      return this->ConvertToVelmo(destination, n, source);
    } else {
      return convertInto(from_runtime, destination, n, source);
    }
  }
  // The whole source converted, at most n - 1 units of it written,
  // zero-filled and terminated at n - 1. A failure leaves the destination
  // as it was.
  template <class Out, class In>
  static Out* convertInto(CharSetConverter& converter, Out* destination, size_t n, const In* source) {
    if (n == 0 || destination == nullptr || source == nullptr) return nullptr;
    requireOpen(converter);
    std::basic_string<Out> text;
    converter.convert(source, adapters::textLength(source), text);
    return copyTerminated(destination, n, text.c_str());
  }

  velmoifc_Common::DynamicLib runtime_lib;
  velmoifc_Common::DynamicLib event_bus_lib;
  EntryPointCache entry_points;
  [[no_unique_address]] Converter to_runtime;
  [[no_unique_address]] Converter from_runtime;
};

}  // namespace velmoifc_2_21
