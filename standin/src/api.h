// The operations at the entry points, one static function per operation of
// the runtime's table, over the text unit C of the entry point (char16_t:
// UTF-16; char: the process code page). Included by exports.cpp only.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_values.h"
#include "hooks.h"
#include "records.h"

#ifndef STANDIN_MINOR_VERSION
#error "STANDIN_MINOR_VERSION names the runtime generation (14 or 13)"
#endif

namespace velmo_standin {

// The event-bus object of the libTovrel.so beside this library.
void* eventBus();

// Each static function is one entry point over text unit C. Text arguments are read into UTF-8 in
// the shared slots below, the Engine does the work, and text results are written back in the
// caller's form through writeRecord. A status of 1 means success, and any other status from the
// engine or from readText is returned unchanged, so most outputs are left unwritten on failure.
template <class C>
struct Api {
  using SR = StringRecord<C>;
  using VR = ValueRecord<C>;

  // Every operation of both instantiations works on the one Engine that engine() returns, so state
  // set through the char16_t table is seen through the char table too.
  [[gnu::always_inline]] static Engine& e() { return engine(); }
  // Constant-initialized, so that a call does not test a guard first.
  static inline std::string scratch_[3];
  // Slots 0 and 1 hold the UTF-8 forms of the first and second text argument, and slot 2 holds
  // text results on their way into a record. The slots are shared by every entry point of the same
  // C, so a text read into a slot stays valid only until the next read into that slot.
  static std::string& text(int k) { return scratch_[k]; }
  // The message takes the name that hooks() reports as current, so one helper serves every
  // unsupported entry point.
  static int notSupported() {
    return e().fail(code::NotSupported, std::string(hooks().currentName()) + " is not supported by this runtime");
  }
  // Unlike notSupported, this passes the category "set" to fail.
  static int compound() { return e().fail(code::NotSupported, "Compound sets are not supported by this runtime", "set"); }
  // The error names the current entry point but not which of its outputs was null.
  static int nullOutput() { return e().fail(code::BadArgument, std::string(hooks().currentName()) + ": an output is null"); }
  // A fixed answer of 0 after a successful check.
  static int zeroAfter(int status, int* out) {
    // A failed check is passed on and the output is left untouched. The null test comes only after
    // a successful check, so an invalid handle is reported before a null output.
    if (status != 1) return status;
    if (out == nullptr) return nullOutput();
    *out = 0;
    return 1;
  }
  // Runs an engine call that yields text into a record.
  template <class F>
  static int toRecord(SR* record, F call) {
    // The engine fills slot 2 in place. The record is written only when the engine reports 1, so a
    // failing call leaves the record as it was.
    std::string& out = text(2);
    const int status = call(out);
    return status == 1 ? writeRecord(record, out) : status;
  }
  // The same for a call that answers a view of text it keeps.
  template <class F>
  static int viewRecord(SR* record, F call) {
    // The view points into text the engine keeps, so it is written to the record without a copy
    // into a slot.
    std::string_view out;
    const int status = call(out);
    return status == 1 ? writeRecord(record, out) : status;
  }
  // The UTF-8 forms of the text arguments, then the call; a status.
  template <class F>
  static int withText(const C* a, F call) {
    // A failure of readText ends the call there, and the callback never runs. The callback gets a
    // reference to slot 0.
    const int status = readText(a, text(0));
    return status == 1 ? call(text(0)) : status;
  }
  // The same for an element name, as a view: a short ASCII name in UTF-16,
  // the common one, is copied unit for byte into room of its own, with no
  // string to size on the way.
  static constexpr size_t kNameRoom = 256;
  // Only the char16_t instantiation uses this room. char names always take the withText path.
  static inline char name_[kNameRoom];
  template <class F>
  static int withName(const C* a, F call) {
    // The fast path is taken only when asciiUnits stops exactly at the terminator inside the room.
    // For example, u"abc" gives n = 3 and a[3] == 0, so the view covers 3 bytes. A non-ASCII unit,
    // or a name of 256 units or more, fails the test and falls through to the full conversion. The
    // n < kNameRoom test also keeps a[n] from being read at n == 256.
    if constexpr (std::is_same_v<C, char16_t>) {
      if (a != nullptr) {
        const size_t n = asciiUnits(a, name_, kNameRoom);
        if (n < kNameRoom && a[n] == 0) return call(std::string_view(name_, n));
      }
    }
    return withText(a, [&](const std::string& t) { return call(std::string_view(t)); });
  }
  template <class F>
  static int withTexts(const C* a, const C* b, F call) {
    // The second text is read only when the first read succeeded. A null second text counts as
    // empty rather than as an error, so the callback then sees an empty text(1).
    int status = readText(a, text(0));
    if (status == 1 && b != nullptr) status = readText(b, text(1));
    if (b == nullptr) text(1).clear();
    return status == 1 ? call(text(0), text(1)) : status;
  }
  // A text result that stays valid until the next call of the same entry.
  template <int Slot>
  static const C* textResult(std::string_view utf8) {
    // There is one kept string per Slot and per C, so the results of different error queries can
    // be held at the same time. A pointer stays valid only until the next call that uses the same
    // slot.
    static std::basic_string<C> kept;
    kept.clear();
    appendForm(utf8, kept);
    return kept.c_str();
  }
  // The pointer is null for an error index the engine does not know, and the Error* functions
  // below then answer empty text or 0.
  static const ErrorEntry* queued(int error) { return e().queuedError(error); }
  // The count of a multi-value call for the hooks; passes the status on.
  static int recorded(int count, int status) {
    // The count is recorded whether the call succeeded or not.
    hooks().recordMulti(count);
    return status;
  }

  // Identifier attributes.
  static int AttributeName(int h, SR* name) {
    return toRecord(name, [&](std::string& s) { return e().attributeName(h, s); });
  }
  static int AttributeType(int h, int* type) { return e().attributeType(h, type); }
  static int AttributeStorage(int h, int* storageCode) { return e().attributeStorage(h, storageCode); }
  // The default and the storage code are both fetched before the null check. Text defaults go into
  // value->s. For Double storage the number goes into d. For any other storage, d is set to 0
  // first and then i gets the number truncated toward zero, so 3.7 gives 3 and -2.9 gives -2.
  static int AttributeDefault(int h, VR* value) {
    double number = 0;
    bool isText = false;
    int storageCode = 0;
    std::string& t = text(2);
    int status = e().attributeDefault(h, &number, &t, &isText);
    if (status == 1) status = e().attributeStorage(h, &storageCode);
    if (status != 1) return status;
    if (value == nullptr) return nullOutput();
    if (isText) return writeRecord(&value->s, t);
    if (storageCode == storage::Double) {
      value->d = number;
    } else {
      value->d = 0;
      value->i = static_cast<int32_t>(number);
    }
    return 1;
  }
  static int AttributeDimension(int h, int* full, int* sliced) { return e().attributeDimension(h, full, sliced); }
  static int AttributeRootDomain(int h, int* d) { return e().attributeDomain(h, Engine::DomainKind::Root, d); }
  static int AttributeDeclarationDomain(int h, int* d) { return e().attributeDomain(h, Engine::DomainKind::Declaration, d); }
  static int AttributeCallDomain(int h, int* d) { return e().attributeDomain(h, Engine::DomainKind::Call, d); }
  // touch only checks the handle, and the answer is a fixed 0.
  static int AttributeRestriction(int h, int* restriction) { return zeroAfter(e().touch(h), restriction); }
  static int AttributeSlicing(int h, int* slicing) { return e().attributeSlicing(h, slicing); }
  static int AttributePermutation(int h, int* permutation) { return e().attributePermutation(h, permutation); }
  static int AttributeFlagsSet(int h, int flags) { return e().attributeFlagsSet(h, flags); }
  static int AttributeFlagsGet(int h, int* flags) { return e().attributeFlagsGet(h, flags); }
  static int AttributeElementRange(int h, int* range) { return e().attributeElementRange(h, range); }
  // As with AttributeRestriction, the dimension is always 0 once the handle checks out.
  static int AttributeCompoundDimension(int h, int* dimension) { return zeroAfter(e().touch(h), dimension); }
  static int AttributeCompoundDomain(int, int*) { return compound(); }
  // The convention is read, so invalid text still fails the call, but only the unit reaches the
  // engine.
  static int AttributeSetUnit(int h, const C* unit, const C* convention) {
    return withTexts(unit, convention, [&](const std::string& u, const std::string&) { return e().unitSet(h, u); });
  }
  static int AttributeGetUnit(int h, SR* unit) {
    return toRecord(unit, [&](std::string& s) { return e().unitGet(h, s); });
  }
  static int AttributeSubsetOf(int h, int* superset) { return e().attributeSubsetOf(h, superset); }
  static int AttributeSetCalendarConvention(int h, const C* convention) {
    return withText(convention, [&](const std::string& c) { return e().setCalendarConvention(h, c); });
  }

  // Identifier handles.
  static int IdentifierHandleCreate(const C* name, const int* domain, const int* slicing, int flags, int* handle) {
    return withText(name, [&](const std::string& n) { return e().handleCreate(n, domain, slicing, nullptr, flags, handle); });
  }
  static int IdentifierHandleCreatePermuted(const C* name, const int* domain, const int* slicing, const int* permutation,
                                            int flags, int* handle) {
    return withText(name,
                    [&](const std::string& n) { return e().handleCreate(n, domain, slicing, permutation, flags, handle); });
  }
  static int IdentifierHandleDelete(int h) { return e().handleDelete(h); }
  static int IdentifierEmpty(int h) { return e().identifierEmpty(h); }
  static int IdentifierCleanup(int h) { return e().touch(h); }
  static int IdentifierUpdate(int h) { return e().touch(h); }
  static int IdentifierDataVersion(int h, int* version) { return e().dataVersion(h, version); }
  // The identifier unit calls share the attribute implementations, including the ignored
  // convention.
  static int IdentifierSetUnit(int h, const C* unit, const C* convention) { return AttributeSetUnit(h, unit, convention); }
  static int IdentifierGetUnit(int h, SR* unit) { return AttributeGetUnit(h, unit); }

  // Values.
  static int ValueCard(int h, int* count) { return e().valueCard(h, count); }
  static int ValueResetHandle(int h) { return e().valueReset(h); }
  static int ValueSearch(int h, int* tuple, VR* value) {
    // This is a one-value step through the engine's multi-value path. It differs from ValueNext
    // only in the last flag, true here.
    int one = 1;
    return e().valueNextMulti(h, &one, tuple, value, true);
  }
  static int ValueNext(int h, int* tuple, VR* value) {
    int one = 1;
    return e().valueNextMulti(h, &one, tuple, value, false);
  }
  static int ValueNextMulti(int h, int* count, int* tuples, VR* values) {
    // The engine may change *count, so the count is read after the call, and it is 0 when count is
    // null.
    const int status = e().valueNextMulti(h, count, tuples, values, false);
    return recorded(count != nullptr ? *count : 0, status);
  }
  static int ValueRetrieve(int h, const int* tuple, VR* value) { return e().valueRetrieve(h, tuple, value); }
  // This is a one-tuple assignment that differs from ValueAssignMulti only in the last flag, true
  // here. It is not counted by recorded.
  static int ValueAssign(int h, const int* tuple, const VR* value) { return e().valueAssignMulti(h, 1, tuple, value, true); }
  static int ValueAssignMulti(int h, int count, const int* tuples, const VR* values) {
    return recorded(count, e().valueAssignMulti(h, count, tuples, values, false));
  }
  // The codes are 0 for an ordinary number, 1 for +infinity, 2 for -infinity and 3 for NaN. For
  // example, -infinity gives 2 and 42.0 gives 0.
  static int ValueDoubleToMapval(double value, int* mapval) {
    if (mapval == nullptr) return nullOutput();
    *mapval = std::isnan(value) ? 3 : std::isinf(value) ? (value > 0 ? 1 : 2) : 0;
    return 1;
  }
  // This table is indexed by the same codes as above. An ordinary number comes back as 0.0, so a
  // round trip keeps only the special values.
  static int ValueMapvalToDouble(int mapval, double* value) {
    static constexpr double kValues[4] = {0.0, std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    // Codes outside 0..3 fail with category "value" before the output is checked.
    if (mapval < 0 || mapval > 3) return e().fail(code::BadArgument, "Unknown special value " + std::to_string(mapval), "value");
    if (value == nullptr) return nullOutput();
    *value = kValues[mapval];
    return 1;
  }

  // Sets.
  static int SetElementNumber(int set, const C* name, int mode, int* element, int* second) {
    return withName(name, [&](std::string_view n) { return e().setElementNumber(set, n, mode, element, second); });
  }
  static int SetAddElement(int set, const C* name, int* element) {
    return withName(name, [&](std::string_view n) { return e().setAddElement(set, n, element); });
  }
  // The recursive form adds the element exactly as the plain form does.
  static int SetAddElementRecursive(int set, const C* name, int* element) { return SetAddElement(set, name, element); }
  static int SetAddElementMulti(int set, int count, const int* elements) {
    return recorded(count, e().setAddElements(set, count, elements, false));
  }
  static int SetAddElementRecursiveMulti(int set, int count, const int* elements) {
    return recorded(count, e().setAddElements(set, count, elements, true));
  }
  // A single deletion goes through the multi-element call as a one-element array and is not
  // counted by recorded.
  static int SetDeleteElement(int set, int element) { return e().setDeleteElements(set, 1, &element); }
  static int SetDeleteElementMulti(int set, int count, const int* elements) {
    return recorded(count, e().setDeleteElements(set, count, elements));
  }
  static int SetRenameElement(int set, int element, const C* name) {
    return withName(name, [&](std::string_view n) { return e().setRenameElement(set, element, n); });
  }
  static int SetElementToOrdinal(int set, int element, int* ordinal) { return e().setElementToOrdinal(set, element, ordinal); }
  static int SetElementToName(int set, int element, SR* name) {
    return viewRecord(name, [&](std::string_view& s) { return e().setElementToName(set, element, s); });
  }
  static int SetOrdinalToElement(int set, int ordinal, int* element) { return e().setOrdinalToElement(set, ordinal, element); }
  // The name is found in two steps, ordinal to element and then element to name. A failed first
  // step returns its status and leaves the record unwritten.
  static int SetOrdinalToName(int set, int ordinal, SR* name) {
    int element = 0;
    const int status = e().setOrdinalToElement(set, ordinal, &element);
    if (status != 1) return status;
    return viewRecord(name, [&](std::string_view& s) { return e().setElementToName(set, element, s); });
  }
  static int SetNameToElement(int set, const C* name, int* element) {
    return withName(name, [&](std::string_view n) { return e().setNameToElement(set, n, element); });
  }
  static int SetNameToOrdinal(int set, const C* name, int* ordinal) {
    // The ordinal is zeroed first, so a failed name lookup leaves 0 behind.
    if (ordinal != nullptr) *ordinal = 0;
    int element = 0;
    const int status = withName(name, [&](std::string_view n) { return e().setNameToElement(set, n, &element); });
    return status == 1 ? e().setElementToOrdinal(set, element, ordinal) : status;
  }
  // All four compound-tuple operations report NotSupported through compound().
  static int SetCompoundToTuple(int, int, int*) { return compound(); }
  static int SetTupleToCompound(int, const int*, int*) { return compound(); }
  static int SetAddTupleToCompound(int, const int*, int*) { return compound(); }
  static int SetAddTupleToCompoundRecursive(int, const int*, int*) { return compound(); }
  static int SetIsCalendar(int set) { return e().setIsCalendar(set); }
  // Each date part is written only if its output is given. A null output is skipped here, not
  // reported as nullOutput.
  static int SetElementToDate(int set, int element, int* year, int* month, int* day, int* hour, int* minute, int* second) {
    DateTime t;
    const int status = e().setElementToDate(set, element, t);
    if (status != 1) return status;
    int* outputs[6] = {year, month, day, hour, minute, second};
    const int values[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    for (int k = 0; k < 6; ++k) {
      if (outputs[k] != nullptr) *outputs[k] = values[k];
    }
    return 1;
  }
  static int SetDateToElement(int set, int year, int month, int day, int hour, int minute, int second, int* element) {
    return e().setDateToElement(set, DateTime{year, month, day, hour, minute, second}, element);
  }

  // Procedures.
  static int ProcedureHandleCreate(const C* name, int* procedure, int* count, int* types) {
    return withText(name, [&](const std::string& n) { return e().procedureHandleCreate(n, procedure, count, types); });
  }
  static int ProcedureHandleDelete(int procedure) { return e().procedureHandleDelete(procedure); }
  static int ProcedureArgumentHandleCreate(int, int, int*) { return notSupported(); }
  // The run's arguments from the caller's cells, one per declared argument.
  static int readArguments(int procedure, const int* types, const VR* cells, std::vector<ArgumentValue>& args) {
    const std::vector<int>* declared = nullptr;
    const int status = e().procedureSignature(procedure, types, &declared);
    if (status != 1) return status;
    if (cells == nullptr && !declared->empty()) return e().fail(code::BadArgument, "The argument cells are null", "procedure");
    args.resize(declared->size());
    for (size_t k = 0; k < declared->size(); ++k) {
      ArgumentValue& a = args[k];
      // Text left in a reused element from an earlier run is cleared.
      a.text.clear();
      switch ((*declared)[k] & arg_kind::KindMask) {
        case arg_kind::Double: a.number = cells[k].d; break;
        case arg_kind::Int: a.number = cells[k].i; break;
        default:
          a.number = 0;
          if (cells[k].s.text != nullptr) {
            if (const int s = readText(cells[k].s.text, a.text); s != 1) return s;
          }
      }
    }
    return 1;
  }
  // This one vector is shared by ProcedureRun and ProcedureAsyncRunCreate, so its elements and
  // their text capacity carry over from call to call.
  static std::vector<ArgumentValue>& argumentScratch() {
    static std::vector<ArgumentValue> args;
    return args;
  }
  static int ProcedureRun(int procedure, const int* types, VR* cells, int* result) {
    std::vector<ArgumentValue>& args = argumentScratch();
    const int status = readArguments(procedure, types, cells, args);
    return status == 1 ? e().procedureRun(procedure, args, result) : status;
  }
  // The procedure runs to the end inside this call. asyncCreate then records the run status and
  // result under a new request. The request is zeroed first so that an early failure leaves 0.
  static int ProcedureAsyncRunCreate(int procedure, const int* types, VR* cells, int* request) {
    if (request != nullptr) *request = 0;
    std::vector<ArgumentValue>& args = argumentScratch();
    const int status = readArguments(procedure, types, cells, args);
    if (status != 1) return status;
    int result = 0;
    const int run = e().procedureRun(procedure, args, &result);
    return e().asyncCreate(run, result, request);
  }
  static int ProcedureAsyncRunDelete(int request) { return e().asyncDelete(request); }
  static int ProcedureAsyncRunStatus(int request, int* runStatus, int* result) {
    return e().asyncStatus(request, runStatus, result);
  }

  // API and projects.
  static int APIPassMessage(int, const C* message) {
    // The message is converted, so invalid text still fails, and then it is dropped.
    return withText(message, [](const std::string&) { return 1; });
  }
  static int APIStatus(int* status) {
    if (status == nullptr) return nullOutput();
    *status = e().anyProject() ? 1 : 0;
    return 1;
  }
  // The code and text of the last error are copied, each only if its output is given. The buffer
  // gets at most 4095 units plus a terminator, so the caller needs room for 4096. For example, a
  // 5000-unit message is cut to 4095 units, with buffer[4095] set to 0.
  static int APILastError(int* errorCode, C* buffer) {
    const ErrorEntry& last = e().lastError();
    if (errorCode != nullptr) *errorCode = last.code;
    if (buffer != nullptr) {
      std::basic_string<C>& form = formScratch<C>();
      form.clear();
      appendForm(last.text, form);
      const size_t n = std::min<size_t>(form.size(), 4095);
      std::copy_n(form.data(), n, buffer);
      buffer[n] = C{};
    }
    return 1;
  }
  static int ProjectOpen(const C* commandLine, int* project) {
    return withText(commandLine, [&](const std::string& c) { return e().projectOpen(c, project); });
  }
  // A server project is opened in the same way as a plain one.
  static int ServerProjectOpen(const C* commandLine, int* project) { return ProjectOpen(commandLine, project); }
  static int ProjectClose(int project, int) { return e().projectClose(project); }
  static int ProjectSwitch(const C* project, int) {
    return withText(project, [&](const std::string& c) { return e().projectSwitch(c); });
  }
  static int ProjectWindow(void*) { return notSupported(); }
  static int ProjectInterface(void*) { return notSupported(); }
  // The timeout is ignored and control is granted at once. The flag is read back by HasControl.
  static int ControlGet(int) {
    e().control = true;
    return 1;
  }
  static int ControlRelease() {
    e().control = false;
    return 1;
  }
  static int GetControl(int timeout) { return ControlGet(timeout); }
  static int ReleaseControl() { return ControlRelease(); }
  static int HasControl() { return e().control ? 1 : 0; }
  // The callback is only stored here.
  static int InterruptCallbackInstall(void* callback) {
    e().interruptCallback = callback;
    return 1;
  }
  static int InterruptPending() { return e().interruptPending ? 1 : 0; }
  static int ThreadAttach() { return 1; }
  static int ThreadDetach() { return 1; }
  // The pending flag is read by InterruptPending, and nothing in this table clears it.
  static int ExecutionInterrupt() {
    e().interruptPending = true;
    return 1;
  }

  // The error queue.
  static int ErrorStatus() { return e().lastError().code; }
  static int ErrorCount() { return static_cast<int>(e().errorQueue().size()); }
  static const C* ErrorMessage(int error) { return textResult<0>(queued(error) ? queued(error)->text : ""); }
  // Every known error reports severity 2, and an unknown index reports 0.
  static int ErrorSeverity(int error) { return queued(error) ? 2 : 0; }
  static const C* ErrorCode(int error) { return textResult<1>(queued(error) ? std::to_string(queued(error)->code) : ""); }
  static const C* ErrorCategory(int error) { return textResult<2>(queued(error) ? queued(error)->category : ""); }
  // An error counts as having one location when its file name is not empty.
  static int ErrorNumberOfLocations(int error) { return queued(error) && !queued(error)->file.empty() ? 1 : 0; }
  static const C* ErrorFilename(int error) { return textResult<3>(queued(error) ? queued(error)->file : ""); }
  // Node and attribute name always answer empty text, each from its own slot.
  static const C* ErrorNode(int, int) { return textResult<4>(""); }
  static const C* ErrorAttributeName(int, int) { return textResult<5>(""); }
  static int ErrorLine(int error, int) { return queued(error) ? queued(error)->line : 0; }
  static int ErrorColumn(int error) { return queued(error) ? queued(error)->column : 0; }
  static int ErrorDelete(int error) { return e().deleteError(error); }
  static int ErrorClear() {
    e().clearErrors();
    return 1;
  }
  // The location must be valid text but is dropped. The message is queued through fail, and the
  // call still returns 1.
  static int ErrorRaise(int errorCode, const C* message, const C* location) {
    return withTexts(message, location, [&](const std::string& m, const std::string&) {
      e().fail(errorCode, m);
      return 1;
    });
  }

  // Services this runtime does not offer, and fixed answers.
  static int AddVirtualDataFileSystem(void*, unsigned char) { return notSupported(); }
  static int RemoveVirtualDataFileSystem(void*) { return notSupported(); }
  // This is a fixed answer of 0.
  static int NewCasesUse64Bit() { return 0; }
  // This hands out the event-bus object as declared above.
  static void* GetTovrel() { return eventBus(); }
  // The version is 3.STANDIN_MINOR_VERSION.0.1. As with dates, null outputs are skipped.
  static int GetVersionNumber(int* major, int* minor, int* release, int* build) {
    int* outputs[4] = {major, minor, release, build};
    const int values[4] = {3, STANDIN_MINOR_VERSION, 0, 1};
    for (int k = 0; k < 4; ++k) {
      if (outputs[k] != nullptr) *outputs[k] = values[k];
    }
    return 1;
  }
  // The logger calls do nothing, except that the file name must be valid text.
  static int LoggerInitWriteToConsole() { return 1; }
  static int LoggerInitFromConfigfile(const C* file) {
    return withText(file, [](const std::string&) { return 1; });
  }

  // The model tree.
  static int MeRootCount(int* count) { return e().meRootCount(count); }
  static int MeOpenRoot(int position, int* node) { return e().meOpenRoot(position, node); }
  static int MeCreateRuntimeLibrary(const C*, const C*, int*) { return notSupported(); }
  static int MeOpenNode(const C* name, int, int* node) {
    return withText(name, [&](const std::string& n) { return e().meOpenNode(n, node); });
  }
  static int MeNodeExists(const C* name, int, int* result) {
    return withText(name, [&](const std::string& n) { return e().meNodeExists(n, result); });
  }
  static int MeCreateNode(const C*, int, int, int, int*) { return notSupported(); }
  // Closing a node only checks that it exists, and compiling below does the same.
  static int MeCloseNode(int node) { return e().meCheckNode(node); }
  static int MeDestroyNode(int) { return notSupported(); }
  static int MeName(int node, SR* name) {
    return toRecord(name, [&](std::string& s) { return e().meName(node, s); });
  }
  static int MeRelativeName(int node, int relativeTo, SR* name) {
    return toRecord(name, [&](std::string& s) { return e().meRelativeName(node, relativeTo, s); });
  }
  static int MeType(int node, int* type) { return e().meType(node, type); }
  // These name and type conversions are static and need no engine state. A null name gives 0.
  static int MeTypeFromVelmoType(uint16_t identifierType) { return Engine::typeFromIdentifierType(identifierType); }
  static int MeTypeFromName(const char* name) { return name != nullptr ? Engine::typeFromName(name) : 0; }
  // The attribute number is returned unchanged when the engine has a name for it, and 0 otherwise.
  static int MeAttrFromVelmoAttr(uint16_t attribute) { return Engine::attributeNameOf(attribute) != nullptr ? attribute : 0; }
  static int MeAttrFromName(const char* name) { return name != nullptr ? Engine::attributeFromName(name) : 0; }
  static int MeTypeName(int type, SR* name) {
    return toRecord(name, [&](std::string& s) { return e().meTypeName(type, s); });
  }
  static int MeAllowedChildTypes(int node, int* types, int capacity, int* count) {
    return e().meAllowedChildTypes(node, types, capacity, count);
  }
  static int MeGetAttribute(int node, int attribute, SR* value) {
    return toRecord(value, [&](std::string& s) { return e().meGetAttribute(node, attribute, s); });
  }
  static int MeSetAttribute(int node, int attribute, const C* value) {
    return withText(value, [&](const std::string& v) { return e().meSetAttribute(node, attribute, v); });
  }
  static int MeAttributes(int type, int* attributes, int capacity, int* count) {
    return e().meAttributes(type, attributes, capacity, count);
  }
  static int MeAttributeName(int attribute, SR* name) {
    return toRecord(name, [&](std::string& s) { return e().meAttributeName(attribute, s); });
  }
  static int MeNodeRename(int node, const C* name) {
    return withText(name, [&](const std::string& n) { return e().meNodeRename(node, n); });
  }
  static int MeNodeMoves(int, int, int) { return notSupported(); }
  static int MeNodeChangeType(int, int) { return notSupported(); }
  static int MeNodeAllowedTypes(int node, int* types, int capacity, int* count) {
    return e().meNodeAllowedTypes(node, types, capacity, count);
  }
  static int MeParent(int node, int* parent) { return e().meParent(node, parent); }
  static int MeFirst(int node, int* child) { return e().meFirst(node, child); }
  static int MeNext(int node, int* sibling) { return e().meNext(node, sibling); }
  static int MeImportNode(int, const C*, const C*) { return notSupported(); }
  static int MeExportNode(int, const C*, const C*) { return notSupported(); }
  static int MeCompile(int node) { return e().meCheckNode(node); }
  static int MeCompileIgnoreWarnings(int node, int) { return e().meCheckNode(node); }
  static int MeIsRunnable(int node, int* result) { return e().meIsRunnable(node, result); }
  // After the node check the answer is a fixed 0, so no node is ever read-only.
  static int MeIsReadOnly(int node, int* result) { return zeroAfter(e().meCheckNode(node), result); }
  static int MeSetAnnotation(int node, const C* key, const C* value) {
    return withTexts(key, value, [&](const std::string& k, const std::string& v) { return e().meSetAnnotation(node, k, v); });
  }

  // Data-change listeners.
  static void InstallDataChangeListener(VelmoDataChangeListener* listener) { e().listeners.push_back(listener); }
  static void UninstallDataChangeListener(VelmoDataChangeListener* listener) { std::erase(e().listeners, listener); }
};

}  // namespace velmo_standin
