// The runtime's behaviour over UTF-8 text: projects, handles, the model
// tree, sets, values and procedures. The entry layer (api.h) converts text
// and records; the value operations that touch records are templates over
// the text unit (engine_values.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hooks.h"
#include "model.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace velmo_standin {

template <class C>
using StringRecord = velmoifc_2_21::StringRecordT<C>;
template <class C>
using ValueRecord = velmoifc_2_21::ValueRecordT<C>;

// A name in single quotes, as error texts show names.
inline std::string quoted(std::string_view name) {
  std::string out(1, '\'');
  out.append(name);
  out += '\'';
  return out;
}

struct ErrorEntry {
  int code = 0;
  std::string text;
  std::string category;
  std::string file;
  int line = 0, column = 0;
};

inline constexpr int kFirstHandle = 1001;

// One identifier or procedure handle.
struct Handle {
  Project* project = nullptr;
  bool procedure = false;
  int target = -1;  // identifier or procedure index in the project
  // The set a set-like identifier's handle works on (a project's sets stay
  // where its loading put them); null for any other.
  Set* set = nullptr;
  int flags = 0;
  int full = 0, sliced = 0;
  bool restricted = false;  // some position is sliced or limited to a domain set
  int32_t slicing[kMaxDimension] = {};
  int domain[kMaxDimension] = {};  // set index, -1 none
  int freePositions[kMaxDimension] = {};
  bool hasConvention = false;
  std::string convention;
  // Reading: the position after the last delivered entry (of a set: the
  // element number after it), valid while the data version is
  // `cursorVersion`; otherwise found again from `last`.
  bool started = false;
  size_t cursor = 0;
  int cursorVersion = -1;
  int32_t last[kMaxDimension] = {};
};

struct ArgumentValue {
  double number = 0;
  std::string text;
};

class Engine {
 public:
  // Errors.
  int fail(int code, std::string text, const char* category = "api");
  int fail(const ErrorEntry& entry);
  const ErrorEntry& lastError() const { return last_error; }
  const std::deque<ErrorEntry>& errorQueue() const { return errors; }
  const ErrorEntry* queuedError(int number) const;
  int deleteError(int number);
  void clearErrors();
  // From a catch block at an entry point: records the exception in flight
  // as the current call's failure; its code.
  int failOnException() noexcept;

  // Projects.
  int projectOpen(std::string_view commandLine, int* project);
  int projectClose(int project);
  int projectSwitch(std::string_view commandLine);
  bool anyProject() const { return current != nullptr; }

  // Identifier handles.
  int handleCreate(std::string_view name, const int* domain, const int* slicing, const int* permutation, int flags,
                   int* handle);
  int handleDelete(int handle);
  int identifierEmpty(int handle);
  int dataVersion(int handle, int* version);
  int touch(int handle);  // checks the handle only
  // The handle records held (live handles; a test hook reads it).
  int handleRecords() const { return static_cast<int>(handles.size()); }
  int attributeName(int handle, std::string& name);
  int attributeType(int handle, int* type);
  int attributeStorage(int handle, int* storageCode);
  int attributeDimension(int handle, int* full, int* sliced);
  enum class DomainKind { Root, Declaration, Call };
  int attributeDomain(int handle, DomainKind kind, int* handles);
  int attributeSlicing(int handle, int* slicing);
  int attributePermutation(int handle, int* permutation);
  int attributeFlagsSet(int handle, int flags);
  int attributeFlagsGet(int handle, int* flags);
  int attributeElementRange(int handle, int* rangeHandle);
  int attributeSubsetOf(int handle, int* superset);
  int unitGet(int handle, std::string& unit);
  int unitSet(int handle, std::string_view unit);
  int setCalendarConvention(int handle, std::string_view convention);
  // The default of a numeric identifier, or (isText) of a string one.
  int attributeDefault(int handle, double* number, std::string* text, bool* isText);

  // Values (records: engine_values.h).
  int valueCard(int handle, int* count);
  int valueReset(int handle);
  template <class C>
  int valueNextMulti(int handle, int* count, int* tuples, ValueRecord<C>* values, bool search);
  template <class C>
  int valueRetrieve(int handle, const int* tuple, ValueRecord<C>* value);
  template <class C>
  int valueAssignMulti(int handle, int count, const int* tuples, const ValueRecord<C>* values, bool single);

  // Sets (set handles; an index handle stands for its range set).
  int setElementNumber(int set, std::string_view name, int mode, int* element, int* created);
  int setAddElement(int set, std::string_view name, int* element);
  int setAddElements(int set, int count, const int* elements, bool recursive);
  int setDeleteElements(int set, int count, const int* elements);
  int setRenameElement(int set, int element, std::string_view name);
  int setElementToOrdinal(int set, int element, int* ordinal);
  // `name` views the set's own name of the element.
  int setElementToName(int set, int element, std::string_view& name);
  int setOrdinalToElement(int set, int ordinal, int* element);
  int setNameToElement(int set, std::string_view name, int* element);
  int setIsCalendar(int set);
  int setElementToDate(int set, int element, DateTime& date);
  int setDateToElement(int set, const DateTime& date, int* element);

  // Procedures.
  int procedureHandleCreate(std::string_view name, int* handle, int* count, int* types);
  int procedureHandleDelete(int handle);
  // The declared argument types, after checking the caller's (null: none).
  int procedureSignature(int handle, const int* types, const std::vector<int>** declared);
  int procedureRun(int handle, const std::vector<ArgumentValue>& arguments, int* result);
  int asyncCreate(int status, int result, int* request);
  int asyncStatus(int request, int* runStatus, int* result);
  int asyncDelete(int request);

  // Model tree.
  int meRootCount(int* count);
  int meOpenRoot(int position, int* node);
  int meOpenNode(std::string_view name, int* node);
  int meNodeExists(std::string_view name, int* result);
  int meCheckNode(int node);
  int meName(int node, std::string& name);
  int meRelativeName(int node, int relativeTo, std::string& name);
  int meType(int node, int* type);
  static const char* typeName(int type);
  static int typeFromName(std::string_view name);
  static const char* attributeNameOf(int attribute);
  static int attributeFromName(std::string_view name);
  static int typeFromIdentifierType(int identifierType);
  int meTypeName(int type, std::string& name);
  int meAttributes(int type, int* attributes, int capacity, int* count);
  int meAttributeName(int attribute, std::string& name);
  int meGetAttribute(int node, int attribute, std::string& text);
  int meSetAttribute(int node, int attribute, std::string_view text);
  int meNodeRename(int node, std::string_view name);
  int meParent(int node, int* parent);
  int meFirst(int node, int* child);
  int meNext(int node, int* sibling);
  int meAllowedChildTypes(int node, int* types, int capacity, int* count);
  int meNodeAllowedTypes(int node, int* types, int capacity, int* count);
  int meIsRunnable(int node, int* result);
  int meSetAnnotation(int node, std::string_view key, std::string_view value);

  // Control, interrupts, listeners.
  bool control = false;
  bool interruptPending = false;
  void* interruptCallback = nullptr;
  std::vector<const void*> listeners;

 private:
  struct Request {
    bool live = false;
    int status = 1;
    int result = 0;
  };

  // Resolvers: null (with the error set) when the handle or node is not
  // valid, or when a test hook fails the call for its target.
  // Calls come in runs on one valid handle with no hook armed: that case
  // costs a compare or two here, the others go out of line.
  Handle* identifierHandle(int handle) {
    Handle* record = handleRecord(handle);
    if (record == nullptr || record->procedure || hooks().anyArmed()) return checkedIdentifierHandle(record, handle);
    return record;
  }
  Handle* procedureHandle(int handle);
  Identifier* identifierOf(Handle& h) { return h.project->idents[h.target].get(); }
  // The set a set-like handle works on (an index's range set), or null.
  Set* setOfHandle(int handle, Handle** out = nullptr) {
    Handle* h = identifierHandle(handle);
    if (h == nullptr) return nullptr;
    if (h->set == nullptr) return notASet(*identifierOf(*h));
    if (out != nullptr) *out = h;
    return h->set;
  }
  // A set-like handle resolved: its project, the set it works on and that
  // set's number in the project.
  struct SetAt {
    Handle& handle;
    Project& project;
    Set& set;
    int number;
    const std::string& name() const { return project.idents[set.ident]->name; }
    const Calendar* calendar() const { return project.sets[set.root].calendar.get(); }
  };
  // f(SetAt&) on the set a handle works on; the lookup's error otherwise.
  template <class F>
  int onSet(int handle, F&& f) {
    Handle* h = nullptr;
    Set* s = setOfHandle(handle, &h);
    if (s == nullptr) return last_error.code;
    SetAt at{*h, *h->project, *s, static_cast<int>(s - h->project->sets.data())};
    return f(at);
  }
  Handle* checkedIdentifierHandle(Handle* record, int handle);
  Set* notASet(const Identifier& id);
  Node* node(int number, Project** project = nullptr, int* local = nullptr, int errorCode = code::UnknownNode);
  Project* currentProject();
  bool injected(std::string_view target);

  // The status of a resolved handle or node (null: its error) with
  // value(*target) written to *out.
  template <class Target, class F>
  int answer(Target* target, int* out, F value) {
    if (target == nullptr) return last_error.code;
    if (out == nullptr) return fail(code::BadArgument, "An output argument is null");
    *out = value(*target);
    return 1;
  }

  // A new handle (its number into *number), or null when the numbers are
  // used up. Numbers are never reused.
  Handle* newHandle(Project& project, bool procedure, int target, int flags, int* number);
  int release(int handle, Handle* h);  // deletes a resolved handle and its record
  int setHandle(Project& project, int set, int* number);  // a new handle of a set's identifier; a status
  int attributeOf(Project& project, const Node& n, int attribute, std::string& text);
  int notInSet(int element, const std::string& set);
  int findElement(const Project& p, const Set& s, std::string_view name, int32_t* element);
  int elementNumberIn(Project& p, Set& s, std::string_view name, int mode, int32_t* element, int* created);
  void bump(Identifier& ident) { ++ident.version; }
  int dataVersionOf(Handle& h);
  // Removes elements from a set and its subsets (deleting them from the
  // root set when s is one) and drops the values that depended on them.
  void removeElements(Project& p, int set, std::span<const int32_t> dropped);
  // Makes the element a member of the set and of its supersets (inline: a
  // batch of additions calls it for every element).
  void addRecursive(Project& p, int set, int32_t element) {
    for (int s = set; s >= 0; s = p.sets[s].superset) {
      if (p.sets[s].members.insert(element)) bump(*p.idents[p.sets[s].ident]);
    }
  }
  std::string tupleText(const int32_t* tuple, int n) const;
  const std::string& identName(Handle& h) { return identifierOf(h)->name; }
  int outsideDomain(Handle& h, const int32_t* full);
  void expandTuple(const Handle& h, const int* tuple, int32_t* full) const;
  bool visible(const Handle& h, const int32_t* full) const;
  int runAction(Project& p, const Procedure& proc, const std::vector<ArgumentValue>& args, int* result);
  int assignNumber(Identifier& ident, const int32_t* full, double x);

  std::vector<std::unique_ptr<Project>> projects;  // open, in opening order
  Project* current = nullptr;
  int nextProjectId = 1;
  int nextNodeBase = 1;
  // Live handles by number; a deleted handle's record goes with it.
  std::unordered_map<int, Handle> handles;
  // The record last looked up (calls come in runs on one handle); records
  // stay put until erased, and every erasure forgets it.
  int lastHandleNumber = 0;
  Handle* lastHandle = nullptr;
  Handle* handleRecord(int number) {
    if (lastHandle != nullptr && number == lastHandleNumber) return lastHandle;
    const auto it = handles.find(number);
    if (it == handles.end()) return nullptr;
    lastHandleNumber = number;
    lastHandle = &it->second;
    return lastHandle;
  }
  int nextHandle = kFirstHandle;
  std::vector<Request> requests;
  ErrorEntry last_error;
  std::deque<ErrorEntry> errors;
  // Scratch for the multi-value paths, kept between calls.
  std::string textScratch;
  // Scratch of removeElements: the elements removed, marked by number, and
  // the sets within the one they are removed from.
  std::vector<int32_t> dropList;
  std::vector<uint64_t> dropMarks;
  std::vector<uint8_t> affectedSets;
};

inline constexpr size_t kMaxQueuedErrors = 64;

// One engine per process, made on first use.
[[gnu::always_inline]] inline Engine& engine() {
  static Engine instance;
  return instance;
}

}  // namespace velmo_standin
