/*
 * Implements the runtime's single Engine, reached through engine(); its entry points return 1 on
 * success, or else the code that fail records in last_error and the error queue. An opened project
 * gets a block of global node numbers and becomes current. Handles are numbered from kFirstHandle
 * over a vector that only grows, and each holds a project pointer that release or projectClose
 * sets to null. Set changes go through the root set's names and cascade into subsets and stored
 * values, procedures run synchronously through runAction, and model-tree calls map global node
 * numbers back to a project's nodes.
 */
#include "engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "hooks.h"
#include "set_ops.h"

namespace velmo_standin {

namespace {

// Puts single quotes around the name for error texts and leaves the name itself unchanged.
std::string quoted(std::string_view name) {
  std::string out(1, '\'');
  out.append(name);
  out += '\'';
  return out;
}

// std::to_chars gives the shortest text that reads back as the same double: 0.5 becomes "0.5" and
// 3.0 becomes "3".
std::string numberText(double x) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}

// Joins with a bare comma and no spaces. An empty list gives "".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "," : "") + parts[k];
  return out;
}

// Strips spaces, tabs, CR and LF from both ends, then one pair of enclosing double quotes, but
// only when both are there. Whitespace inside the quotes stays. The result is a view into the
// caller's text.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// The same values as walk_position::Begin and End. meOpenRoot accepts them as positions that open
// no node.
constexpr int kWalkBegin = 41830374;
constexpr int kWalkEnd = 41830386;

// A node type code, its name and the attribute codes that nodes of that type carry. The attribute
// list is what meAttributes reports and what attributeOf checks against.
struct TypeInfo {
  int type;
  const char* name;
  std::vector<int> attributes;
};

// Built once, on the first call. typeFromName takes the first entry that matches, in this order.
const std::vector<TypeInfo>& typeTable() {
  using namespace attr;
  static const std::vector<TypeInfo> table = {
      {node_type::Set, "Set", {Text, Comment, SubsetOf, Index, CalendarBegin, CalendarEnd, attr::TimeUnit}},
      {node_type::Index, "Index", {Text, Comment, Range}},
      {node_type::Parameter, "Parameter", {Text, Comment, IndexDomain, Default, Unit}},
      {node_type::ElementParameter, "ElementParameter", {Text, Comment, IndexDomain, Default, Range}},
      {node_type::StringParameter, "StringParameter", {Text, Comment, IndexDomain, Default}},
      {node_type::Variable, "Variable", {Text, Comment, IndexDomain, Default, Unit}},
      {node_type::Procedure, "Procedure", {Text, Comment, Arguments, Action}},
      {node_type::Model, "Model", {Text, Comment}},
      {node_type::Library, "Library", {Text, Comment, Prefix}},
      {node_type::Section, "Section", {Text, Comment}},
  };
  return table;
}

const TypeInfo* typeInfo(int type) {
  for (const TypeInfo& t : typeTable()) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

struct AttributeInfo {
  int code;
  const char* name;
};
// Maps attribute codes to names. attributeNameOf and attributeFromName search it linearly in both
// directions.
constexpr AttributeInfo kAttributes[] = {
    {attr::Text, "Text"},         {attr::Comment, "Comment"},      {attr::IndexDomain, "IndexDomain"},
    {attr::Default, "Default"},   {attr::Unit, "Unit"},            {attr::SubsetOf, "SubsetOf"},
    {attr::Index, "Index"},       {attr::CalendarBegin, "CalendarBegin"}, {attr::CalendarEnd, "CalendarEnd"},
    {attr::TimeUnit, "TimeUnit"}, {attr::Arguments, "Arguments"},  {attr::Action, "Action"},
    {attr::Prefix, "Prefix"},     {attr::Range, "Range"}};

// Strings of different lengths never match. Each char goes through unsigned char before tolower,
// because passing a negative char to tolower is undefined.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Copies at most capacity codes, and count receives the number copied, not the total, so a small
// capacity silently truncates. A capacity of 0 with a null array is accepted and reports 0.
int writeCodes(const std::vector<int>& codes, int* out, int capacity, int* count) {
  if (capacity < 0 || (capacity > 0 && out == nullptr)) {
    return engine().fail(code::BadArgument, "Invalid capacity or null output array");
  }
  const int n = std::min<int>(capacity, static_cast<int>(codes.size()));
  std::copy_n(codes.begin(), n, out);
  if (count != nullptr) *count = n;
  return 1;
}

}  // namespace

// A function-local static, built on the first call. Every entry point shares this one instance and
// its state.
Engine& engine() {
  static Engine instance;
  return instance;
}

// ---------------------------------------------------------------- errors

int Engine::fail(int code, std::string text, const char* category) {
  // The file, line and column of the entry keep their defaults. Only the project loader in
  // projectOpen fills them.
  ErrorEntry e;
  e.code = code;
  e.text = std::move(text);
  e.category = category;
  return fail(e);
}

// The queue keeps at most kMaxQueuedErrors entries, and when it overflows the oldest goes, so
// every queue number shifts down by one. Returning the code lets callers write return fail(...).
int Engine::fail(const ErrorEntry& entry) {
  last_error = entry;
  errors.push_back(entry);
  if (errors.size() > kMaxQueuedErrors) errors.pop_front();
  return entry.code;
}

const ErrorEntry* Engine::queuedError(int number) const {
  // Numbers are 1-based, and 1 is the oldest entry still queued. Zero and out-of-range numbers
  // give nullptr.
  return number >= 1 && size_t(number) <= errors.size() ? &errors[number - 1] : nullptr;
}

int Engine::deleteError(int number) {
  if (queuedError(number) == nullptr) return fail(code::BadArgument, "No queued error " + std::to_string(number));
  // Erasing shifts every later entry down one number.
  errors.erase(errors.begin() + (number - 1));
  return 1;
}

void Engine::clearErrors() {
  errors.clear();
  // Also resets last_error, so a status read afterwards does not show a stale code.
  last_error = ErrorEntry{};
}

// When no hook is armed this returns at once. Otherwise a failure that hooks hands out for target
// is recorded through fail, and the caller then returns last_error.code.
bool Engine::injected(std::string_view target) {
  if (!hooks().anyArmed()) return false;
  int failCode = 0;
  std::string text;
  if (!hooks().takeFailure(target, false, failCode, text)) return false;
  fail(failCode, std::move(text));
  return true;
}

// -------------------------------------------------------------- projects

Project* Engine::currentProject() {
  // Records NoProject but still returns the null pointer. Callers test for null and return
  // last_error.code.
  if (current == nullptr) fail(code::NoProject, "No project is open", "project");
  return current;
}

int Engine::projectOpen(std::string_view commandLine, int* project) {
  if (project == nullptr) return fail(code::BadArgument, "ProjectOpen: the project output is null", "project");
  *project = 0;
  // Injection matches the raw command line, before trimming.
  if (injected(commandLine)) return last_error.code;
  const std::string path(trimmed(commandLine));
  if (path.empty()) return fail(code::BadArgument, "The project command line is empty", "project");
  LoadError error;
  std::unique_ptr<Project> p = loadProject(path, error);
  if (p == nullptr) {
    // The loader's code, text and position go into the entry, with the trimmed path as its file.
    ErrorEntry e;
    e.code = error.code;
    e.text = error.text;
    e.category = "project";
    e.file = path;
    e.line = error.line;
    e.column = error.column;
    return fail(e);
  }
  // Ids and node bases come from counters that only grow, so a closed project's id and node
  // numbers are never handed out again.
  p->id = nextProjectId++;
  p->commandLine = std::string(commandLine);
  // Global node number = nodeBase + local index. If nextNodeBase were 1 and the project had 50
  // nodes, its nodes would be 1..50 and the next project would start at 51.
  p->nodeBase = nextNodeBase;
  nextNodeBase += static_cast<int>(p->nodes.size());
  *project = p->id;
  current = p.get();
  projects.push_back(std::move(p));
  return 1;
}

int Engine::projectClose(int id) {
  const auto it = std::find_if(projects.begin(), projects.end(), [&](const auto& p) {
    // Id 0 means the current project.
    return id == 0 ? p.get() == current : p->id == id;
  });
  if (it == projects.end()) {
    return id == 0 ? fail(code::NoProject, "No project is open", "project")
                   : fail(code::UnknownProject, "Unknown project " + std::to_string(id), "project");
  }
  if (injected((*it)->commandLine)) return last_error.code;
  Project* closing = it->get();
  // Handles are detached before the project is destroyed. Their slots stay in the vector, so
  // identifierHandle and procedureHandle reject them from then on.
  for (Handle& h : handles) {
    if (h.project == closing) h.project = nullptr;
  }
  projects.erase(it);
  // The most recently opened project that remains becomes current.
  if (current == closing) current = projects.empty() ? nullptr : projects.back().get();
  return 1;
}

int Engine::projectSwitch(std::string_view commandLine) {
  // Compares the untrimmed command line exactly. The newest project is searched first, so a
  // command line opened twice switches to the later one.
  for (auto it = projects.rbegin(); it != projects.rend(); ++it) {
    if ((*it)->commandLine == commandLine) {
      current = it->get();
      return 1;
    }
  }
  return fail(code::UnknownProject, "No open project was opened as '" + std::string(commandLine) + "'", "project");
}

// --------------------------------------------------------------- handles

int Engine::newHandle(Project& project, bool procedure, int target, int flags) {
  Handle h;
  h.project = &project;
  h.procedure = procedure;
  h.target = target;
  h.flags = flags;
  // An identifier handle starts unrestricted: every position has no domain set (-1), none is
  // sliced, and all are free in order.
  if (!procedure) {
    const Identifier& id = *project.idents[target];
    h.full = h.sliced = id.dimension();
    for (int k = 0; k < h.full; ++k) {
      h.domain[k] = -1;
      h.freePositions[k] = k;
    }
  }
  handles.push_back(h);
  // The handle number is the slot index offset by kFirstHandle. Slots are never removed, so
  // numbers stay stable.
  return kFirstHandle + static_cast<int>(handles.size()) - 1;
}

// A handle on the set's identifier with no domain, slicing or flags. attributeDomain and the
// subset and range queries create one on each call.
int Engine::setHandle(Project& project, int set) { return newHandle(project, false, project.sets[set].ident, 0); }

Handle* Engine::identifierHandle(int handle) {
  // Widened to long long, so subtracting kFirstHandle from any int cannot overflow.
  const long long i = static_cast<long long>(handle) - kFirstHandle;
  // Rejects numbers out of range, released or closed handles (null project) and procedure handles.
  // Injection is checked only once the handle is valid.
  if (i < 0 || size_t(i) >= handles.size() || handles[i].project == nullptr || handles[i].procedure) {
    fail(code::InvalidHandle, "Invalid identifier handle " + std::to_string(handle), "identifier");
    return nullptr;
  }
  Handle& h = handles[i];
  if (injected(identName(h))) return nullptr;
  return &h;
}

Handle* Engine::procedureHandle(int handle) {
  const long long i = static_cast<long long>(handle) - kFirstHandle;
  // The mirror of identifierHandle for procedure handles; injection matches the procedure's name.
  if (i < 0 || size_t(i) >= handles.size() || handles[i].project == nullptr || !handles[i].procedure) {
    fail(code::InvalidProcedure, "Invalid procedure handle " + std::to_string(handle), "procedure");
    return nullptr;
  }
  Handle& h = handles[i];
  if (injected(h.project->procedures[h.target].name)) return nullptr;
  return &h;
}

Set* Engine::setOfHandle(int handle, Handle** out) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return nullptr;
  const Identifier& id = *identifierOf(*h);
  // Only set-like identifiers pass. *out receives the handle so callers can reach its project.
  if (!id.setLike()) {
    fail(code::WrongIdentifier, quoted(id.name) + " is not a set", "set");
    return nullptr;
  }
  if (out != nullptr) *out = h;
  return &h->project->sets[id.set];
}

int Engine::handleCreate(std::string_view name, const int* domain, const int* slicing, const int* permutation,
                         int flags, int* handle) {
  // The null output is reported before anything else, and *handle stays 0 through every later
  // failure.
  if (handle == nullptr) return fail(code::BadArgument, "IdentifierHandleCreate: the handle output is null", "identifier");
  *handle = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  const auto it = p->nodeByName.find(std::string(name));
  if (it == p->nodeByName.end()) return fail(code::UnknownIdentifier, "Unknown identifier " + quoted(name), "identifier");
  const Node& n = p->nodes[it->second];
  if (n.ident < 0) {
    return fail(code::NoData, quoted(name) + " is a " + typeName(n.type) + " node and has no data", "identifier");
  }
  const Identifier& id = *p->idents[n.ident];
  // An index without a range set has no elements to give data for.
  if (id.type == ident_type::Index && id.set < 0) {
    return fail(code::NoData, quoted(name) + " is an index with an empty range and has no data", "identifier");
  }
  const int dim = id.dimension();
  if (permutation != nullptr) {
    for (int k = 0; k < dim; ++k) {
      if (permutation[k] != k) return fail(code::NotSupported, "Permuted handles are not supported by this runtime");
    }
  }
  // Built aside and copied onto the real handle only after every check has passed, so a failure
  // leaves no half-made handle behind.
  Handle made;
  int free = 0;
  for (int k = 0; k < dim; ++k) {
    // A set-like identifier's positions all use its own set. Other identifiers use the declared
    // range set of each position.
    const int positionSet = id.setLike() ? id.set : id.rangeSets[k];
    made.domain[k] = -1;
    if (domain != nullptr && domain[k] != 0) {
      Handle* dh = nullptr;
      Set* s = setOfHandle(domain[k], &dh);
      if (s == nullptr) return last_error.code;
      // Pointer arithmetic gives the set's index only when the domain handle belongs to this
      // project. A foreign handle gets -1 and fails the next check.
      const int set = dh->project == p ? static_cast<int>(s - p->sets.data()) : -1;
      // The domain set must share the position set's root, so the element numbers in both mean the
      // same thing.
      if (set < 0 || s->root != p->sets[positionSet].root) {
        return fail(code::BadArgument, "Domain handle " + std::to_string(domain[k]) + " does not fit position " +
                                           std::to_string(k + 1) + " of " + quoted(name), "identifier");
      }
      made.domain[k] = set;
    }
    made.slicing[k] = slicing != nullptr ? slicing[k] : 0;
    // A nonzero slicing entry fixes that position to one element, which must be in the position's
    // set.
    if (made.slicing[k] != 0) {
      if (id.setLike()) return fail(code::BadArgument, "Set and index handles cannot be sliced", "identifier");
      if (!p->sets[positionSet].has(made.slicing[k])) {
        return fail(code::OutsideDomain, "Slicing element " + std::to_string(made.slicing[k]) + " is outside the domain of " +
                                             quoted(name), "identifier");
      }
    } else {
      // Free positions are kept in declaration order. For slicing {0, 7, 0}, freePositions becomes
      // {0, 2} and sliced becomes 2.
      made.freePositions[free++] = k;
    }
    made.restricted = made.restricted || made.domain[k] >= 0 || made.slicing[k] != 0;
  }
  *handle = newHandle(*p, false, n.ident, flags);
  // newHandle appends, so back() is the new handle. The reference is taken after the push, so it
  // stays valid.
  Handle& h = handles.back();
  std::copy_n(made.slicing, dim, h.slicing);
  std::copy_n(made.domain, dim, h.domain);
  std::copy_n(made.freePositions, free, h.freePositions);
  h.sliced = free;
  h.restricted = made.restricted;
  return 1;
}

int Engine::release(Handle* h) {
  // A null pointer means the lookup already failed, so that lookup's code is passed on.
  if (h == nullptr) return last_error.code;
  // Only marks the slot dead. The number stays reserved and is rejected from then on.
  h->project = nullptr;
  return 1;
}

int Engine::handleDelete(int handle) { return release(identifierHandle(handle)); }

// Checks only that the handle is valid, including any injected failure.
int Engine::touch(int handle) { return identifierHandle(handle) != nullptr ? 1 : last_error.code; }

int Engine::dataVersionOf(Handle& h) {
  const Identifier& id = *identifierOf(h);
  // A set-like identifier reports the version of the identifier that owns its set, so an index
  // follows the version of its range set.
  return id.setLike() ? h.project->idents[h.project->sets[id.set].ident]->version : id.version;
}

int Engine::dataVersion(int handle, int* version) {
  return answer(identifierHandle(handle), version, [&](Handle& h) { return dataVersionOf(h); });
}

// full holds one element per declared position. A tuple is hidden when a sliced position holds
// another element or a restricted position holds an element outside the domain set.
bool Engine::visible(const Handle& h, const int32_t* full) const {
  for (int k = 0; k < h.full; ++k) {
    if (h.slicing[k] != 0 && full[k] != h.slicing[k]) return false;
    if (h.domain[k] >= 0 && !h.project->sets[h.domain[k]].has(full[k])) return false;
  }
  return true;
}

void Engine::addRecursive(Project& p, int set, int32_t element) {
  // Climbs from set to the root through superset links. Where the element is already a member, the
  // loop skips that set but keeps climbing, and every set that gains the element has its
  // identifier's version bumped.
  for (int s = set; s >= 0; s = p.sets[s].superset) {
    if (p.sets[s].has(element)) continue;
    insertMember(p.sets[s], element);
    bump(*p.idents[p.sets[s].ident]);
  }
}

// drop flags element numbers, and every set that isWithin reports as inside set loses those
// members.
void Engine::removeElements(Project& p, int set, const std::vector<uint8_t>& drop) {
  std::vector<uint8_t> affected(p.sets.size(), 0);
  for (size_t s = 0; s < p.sets.size(); ++s) affected[s] = isWithin(p.sets, static_cast<int>(s), set);
  for (size_t s = 0; s < p.sets.size(); ++s) {
    if (affected[s] && removeMembers(p.sets[s], drop)) bump(*p.idents[p.sets[s].ident]);
  }
  Set& root = p.sets[set];
  // Only a root set frees names: each dropped element's entry leaves byName and its name is
  // cleared, while its number keeps its slot.
  if (root.superset < 0) {
    for (size_t e = 1; e < drop.size() && e < root.names.size(); ++e) {
      if (!drop[e] || root.names[e].empty()) continue;
      root.byName.erase(root.names[e]);
      root.names[e].clear();
    }
  }
  // Takes a double, so it can test both tuple entries and stored element-parameter values. Numbers
  // below 1 or past the end of drop count as not dropped.
  const auto dropped = [&](double e) { return e >= 1 && size_t(e) < drop.size() && drop[size_t(e)] != 0; };
  for (auto& ident : p.idents) {
    if (ident->setLike()) continue;
    std::vector<int> positions;
    // Records only the positions whose range set was affected. rangeHit also removes numeric
    // values that are element numbers of a dropped element.
    for (size_t k = 0; k < ident->rangeSets.size(); ++k) {
      if (affected[ident->rangeSets[k]]) positions.push_back(static_cast<int>(k));
    }
    const bool rangeHit = ident->elementRange >= 0 && affected[ident->elementRange];
    if (positions.empty() && !rangeHit) continue;
    const auto tupleHit = [&](const int32_t* t) {
      for (int k : positions) {
        if (dropped(t[k])) return true;
      }
      return false;
    };
    size_t removed = 0;
    if (ident->storage == storage::String) {
      removed = ident->texts.eraseIf([&](const int32_t* t, const std::string&) { return tupleHit(t); });
    } else {
      removed = ident->numbers.eraseIf([&](const int32_t* t, double v) { return tupleHit(t) || (rangeHit && dropped(v)); });
    }
    if (removed != 0) bump(*ident);
  }
}

int Engine::identifierEmpty(int handle) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  Project& p = *h->project;
  Identifier& id = *identifierOf(*h);
  // An index holds no elements of its own: its range set has to be emptied instead.
  if (id.type == ident_type::Index) {
    return fail(code::WrongIdentifier, "Cannot empty index " + quoted(id.name) + ": empty its range set", "identifier");
  }
  if (id.setLike()) {
    Set& s = p.sets[id.set];
    if (s.calendar != nullptr) return fail(code::FixedElements, "Cannot empty calendar " + quoted(id.name), "set");
    std::vector<uint8_t> drop(s.member.size(), 0);
    // An unrestricted handle drops every element of the set. A handle with a domain drops only the
    // elements that are also in domain[0].
    for (int32_t e : s.elements) drop[e] = h->domain[0] < 0 || p.sets[h->domain[0]].has(e);
    removeElements(p, id.set, drop);
    bump(id);
    return 1;
  }
  // An unrestricted handle clears both stores outright. A restricted one erases only the tuples
  // that visible lets through.
  if (!h->restricted) {
    id.numbers.clear();
    id.texts.clear();
  } else {
    id.numbers.eraseIf([&](const int32_t* t, double) { return visible(*h, t); });
    id.texts.eraseIf([&](const int32_t* t, const std::string&) { return visible(*h, t); });
  }
  bump(id);
  return 1;
}

int Engine::attributeName(int handle, std::string& name) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  name = identName(*h);
  return 1;
}

int Engine::attributeType(int handle, int* type) {
  return answer(identifierHandle(handle), type, [&](Handle& h) { return identifierOf(h)->type; });
}

int Engine::attributeStorage(int handle, int* storageCode) {
  return answer(identifierHandle(handle), storageCode, [&](Handle& h) { return identifierOf(h)->storage; });
}

// full is the declared dimension. sliced counts the positions that slicing leaves free.
int Engine::attributeDimension(int handle, int* full, int* sliced) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (full != nullptr) *full = h->full;
  if (sliced != nullptr) *sliced = h->sliced;
  return 1;
}

int Engine::attributeDomain(int handle, DomainKind kind, int* out) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  // Every kind writes one new handle per position, so out needs h->full entries, and repeated
  // calls keep making handles.
  if (out == nullptr && h->full > 0) return fail(code::BadArgument, "The domain output is null");
  Project& p = *h->project;
  const Identifier& id = *identifierOf(*h);
  for (int k = 0; k < h->full; ++k) {
    // For set-like identifiers this is already the root, so Declaration gives a handle on the root
    // set as well.
    const int positionSet = id.setLike() ? p.sets[id.set].root : id.rangeSets[k];
    switch (kind) {
      case DomainKind::Root:
        out[k] = setHandle(p, p.sets[positionSet].root);
        break;
      case DomainKind::Declaration:
        // For other identifiers, Declaration gives a handle on the declared index identifier of
        // that position, not on a set.
        out[k] = id.setLike() ? setHandle(p, positionSet) : newHandle(p, false, id.indices[k], 0);
        break;
      case DomainKind::Call:
        // Call reports the domain set given at handleCreate, and the declared set where none was
        // given.
        out[k] = setHandle(p, h->domain[k] >= 0 ? h->domain[k] : positionSet);
        break;
    }
  }
  return 1;
}

int Engine::attributeSlicing(int handle, int* slicing) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (slicing == nullptr && h->full > 0) return fail(code::BadArgument, "AttributeSlicing: the output is null");
  // A 0 entry marks a free position.
  std::copy_n(h->slicing, h->full, slicing);
  return 1;
}

int Engine::attributePermutation(int handle, int* permutation) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (permutation == nullptr && h->full > 0) return fail(code::BadArgument, "AttributePermutation: the output is null");
  for (int k = 0; k < h->full; ++k) permutation[k] = k;
  return 1;
}

int Engine::attributeFlagsSet(int handle, int flags) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  h->flags = flags;
  return 1;
}

int Engine::attributeFlagsGet(int handle, int* flags) {
  return answer(identifierHandle(handle), flags, [](Handle& h) { return h.flags; });
}

int Engine::attributeElementRange(int handle, int* rangeHandle) {
  // Zeroed first. A missing element range is reported before a null output.
  if (rangeHandle != nullptr) *rangeHandle = 0;
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  if (id.elementRange < 0) return fail(code::NoElementRange, quoted(id.name) + " has no element range", "identifier");
  if (rangeHandle == nullptr) return fail(code::BadArgument, "AttributeElementRange: the output is null");
  *rangeHandle = setHandle(*h->project, id.elementRange);
  return 1;
}

int Engine::attributeSubsetOf(int handle, int* superset) {
  // Zeroed first. Asking a root set reports WrongIdentifier before the null output is checked.
  if (superset != nullptr) *superset = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(handle, &h);
  if (s == nullptr) return last_error.code;
  if (s->superset < 0) {
    return fail(code::WrongIdentifier, quoted(h->project->idents[s->ident]->name) + " is a root set", "set");
  }
  if (superset == nullptr) return fail(code::BadArgument, "AttributeSubsetOf: the output is null");
  *superset = setHandle(*h->project, s->superset);
  return 1;
}

int Engine::unitGet(int handle, std::string& unit) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  // The unit lives on the node, so meSetAttribute with Unit changes the same text.
  unit = h->project->nodes[identifierOf(*h)->node].unit;
  return 1;
}

int Engine::unitSet(int handle, std::string_view unit) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  // Only parameters and variables carry a unit, as in typeTable.
  if (id.type != ident_type::Parameter && id.type != ident_type::Variable) {
    return fail(code::WrongIdentifier, quoted(id.name) + " has no unit", "identifier");
  }
  h->project->nodes[id.node].unit = std::string(unit);
  return 1;
}

int Engine::setCalendarConvention(int handle, std::string_view convention) {
  Handle* h = nullptr;
  Set* s = setOfHandle(handle, &h);
  if (s == nullptr) return last_error.code;
  if (h->project->sets[s->root].calendar == nullptr) {
    return fail(code::NotCalendar, quoted(identName(*h)) + " is not a calendar", "set");
  }
  // Kept on this handle only. Nothing in this file checks the convention text or uses it.
  h->hasConvention = true;
  h->convention = std::string(convention);
  return 1;
}

int Engine::attributeDefault(int handle, double* number, std::string* text, bool* isText) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  *isText = id.storage == storage::String;
  if (*isText) *text = id.defaultText;
  else *number = id.defaultNumber;
  return 1;
}

// -------------------------------------------------------------- values

int Engine::valueCard(int handle, int* count) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (count == nullptr) return fail(code::BadArgument, "ValueCard: the output is null");
  Identifier& id = *identifierOf(*h);
  size_t n = 0;
  if (id.setLike()) {
    const Set& s = h->project->sets[id.set];
    if (!h->restricted) n = s.elements.size();
    else n = std::count_if(s.elements.begin(), s.elements.end(), [&](int32_t e) { return visible(*h, &e); });
  } else {
    // The store is normalised before its size and keys are read. A restricted handle counts only
    // the keys that visible accepts.
    const auto countIn = [&](auto& store) {
      store.normalise();
      if (!h->restricted) return store.size();
      size_t c = 0;
      for (size_t i = 0; i < store.size(); ++i) c += visible(*h, store.key(i));
      return c;
    };
    n = id.storage == storage::String ? countIn(id.texts) : countIn(id.numbers);
  }
  *count = static_cast<int>(n);
  return 1;
}

int Engine::valueReset(int handle) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  // Restarts the value cursor of this handle. Other handles on the same identifier keep their own
  // cursors.
  h->started = false;
  h->cursor = 0;
  return 1;
}

// For {3, 7} this gives "(3, 7)".
std::string Engine::tupleText(const int32_t* tuple, int n) const {
  std::string out = "(";
  for (int k = 0; k < n; ++k) out += (k ? ", " : "") + std::to_string(tuple[k]);
  return out + ")";
}

// Merges the caller's tuple of free positions with the fixed elements: slicing {0, 7, 0} and tuple
// {2, 5} give {2, 7, 5}.
void Engine::expandTuple(const Handle& h, const int* tuple, int32_t* full) const {
  int free = 0;
  for (int k = 0; k < h.full; ++k) full[k] = h.slicing[k] != 0 ? h.slicing[k] : tuple[free++];
}

// Returns 0 when the tuple fits. Each element must be in the position's set (the root set for
// set-like identifiers) and in the handle's domain set, if one was given.
int Engine::outsideDomain(Handle& h, const int32_t* full) {
  const Identifier& id = *identifierOf(h);
  const Project& p = *h.project;
  for (int k = 0; k < h.full; ++k) {
    const Set& s = id.setLike() ? p.sets[p.sets[id.set].root] : p.sets[id.rangeSets[k]];
    if (!s.has(full[k]) || (h.domain[k] >= 0 && !p.sets[h.domain[k]].has(full[k]))) {
      return fail(code::OutsideDomain, "Tuple " + tupleText(full, h.full) + " is outside the domain of " + quoted(id.name),
                  "value");
    }
  }
  return 0;
}

// Storing the default erases the entry, so the store holds only values that differ from the
// default. With default 0, assigning 0 removes the tuple.
int Engine::assignNumber(Identifier& ident, const int32_t* full, double x) {
  if (x == ident.defaultNumber) ident.numbers.erase(full);
  else ident.numbers.assign(full, x);
  return 1;
}

// ------------------------------------------------------------------ sets

int Engine::notInSet(int element, const std::string& set) {
  return fail(code::InvalidElement, "Element " + std::to_string(element) + " is not in set " + quoted(set), "set");
}

// Names live in the root set. A name the root has but the subset lacks still fails with
// UnknownElement.
int Engine::findElement(const Project& p, const Set& s, std::string_view name, int32_t* element) {
  const Set& root = p.sets[s.root];
  const auto it = root.byName.find(std::string(name));
  if (it == root.byName.end() || !s.has(it->second)) {
    return fail(code::UnknownElement, "Element " + quoted(name) + " is not in set " + quoted(p.idents[s.ident]->name), "set");
  }
  *element = it->second;
  return 1;
}

int Engine::elementNumberIn(Project& p, Set& s, std::string_view name, int mode, int32_t* element, int* created) {
  // Mode 0 only looks a name up. Mode 1 looks it up and creates the element when it is missing.
  if (mode == 0) return findElement(p, s, name, element);
  if (mode != 1) return fail(code::BadArgument, "SetElementNumber: mode must be 0 or 1", "set");
  Set& root = p.sets[s.root];
  // An existing name returns its element even when s lacks it. Membership in s is not added here.
  if (const auto it = root.byName.find(std::string(name)); it != root.byName.end()) {
    *element = it->second;
    return 1;
  }
  if (root.calendar != nullptr) {
    return fail(code::FixedElements,
                "Cannot add element " + quoted(name) + " to calendar " + quoted(p.idents[root.ident]->name), "set");
  }
  // Empty names are refused only when an element would be created.
  if (name.empty()) return fail(code::BadArgument, "Element names cannot be empty", "set");
  *element = newElement(root, std::string(name));
  bump(*p.idents[root.ident]);
  if (created != nullptr) *created = 1;
  return 1;
}

int Engine::setElementNumber(int set, std::string_view name, int mode, int* element, int* created) {
  if (element != nullptr) *element = 0;
  if (created != nullptr) *created = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  if (element == nullptr) return fail(code::BadArgument, "SetElementNumber: the element output is null", "set");
  return elementNumberIn(*h->project, *s, name, mode, element, created);
}

int Engine::setAddElement(int set, std::string_view name, int* element) {
  if (element != nullptr) *element = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  Project& p = *h->project;
  int32_t e = 0;
  if (const int status = elementNumberIn(p, *s, name, 1, &e, nullptr); status != 1) return status;
  // Adds the element to s and to each of its supersets in turn.
  addRecursive(p, static_cast<int>(s - p.sets.data()), e);
  if (element != nullptr) *element = e;
  return 1;
}

int Engine::setAddElements(int set, int count, const int* elements, bool recursive) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  if (count < 0 || (count > 0 && elements == nullptr)) return fail(code::BadArgument, "Invalid element count or array", "set");
  Project& p = *h->project;
  const int id = static_cast<int>(s - p.sets.data());
  const Set& root = p.sets[s->root];
  // Elements must already exist in the root. The loop stops at the first bad element, and the
  // elements before it stay added.
  for (int i = 0; i < count; ++i) {
    const int32_t e = elements[i];
    if (!root.has(e)) {
      return notInSet(e, p.idents[root.ident]->name);
    }
    if (recursive) {
      addRecursive(p, id, e);
      continue;
    }
    // Without recursive, the element must already be in the direct superset.
    if (s->superset >= 0 && !p.sets[s->superset].has(e)) {
      return fail(code::FixedElements, "Element " + quoted(root.names[e]) + " is not in " +
                                           quoted(p.idents[p.sets[s->superset].ident]->name) + ", the superset of " +
                                           quoted(p.idents[s->ident]->name), "set");
    }
    if (!s->has(e)) {
      insertMember(*s, e);
      bump(*p.idents[s->ident]);
    }
  }
  return 1;
}

int Engine::setDeleteElements(int set, int count, const int* elements) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  if (count < 0 || (count > 0 && elements == nullptr)) return fail(code::BadArgument, "Invalid element count or array", "set");
  Project& p = *h->project;
  if (s->calendar != nullptr) {
    return fail(code::FixedElements, "Cannot delete elements of calendar " + quoted(p.idents[s->ident]->name), "set");
  }
  std::vector<uint8_t> drop(s->member.size(), 0);
  // Every element is checked before any is removed, so one bad element leaves the set untouched. A
  // count of 0 changes nothing.
  for (int i = 0; i < count; ++i) {
    if (!s->has(elements[i])) {
      return notInSet(elements[i], p.idents[s->ident]->name);
    }
    drop[elements[i]] = 1;
  }
  if (count > 0) removeElements(p, static_cast<int>(s - p.sets.data()), drop);
  return 1;
}

int Engine::setRenameElement(int set, int element, std::string_view name) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  Project& p = *h->project;
  Set& root = p.sets[s->root];
  if (root.calendar != nullptr) {
    return fail(code::FixedElements, "Cannot rename elements of calendar " + quoted(p.idents[root.ident]->name), "set");
  }
  if (!s->has(element)) {
    return notInSet(element, p.idents[s->ident]->name);
  }
  if (name.empty()) return fail(code::BadArgument, "Element names cannot be empty", "set");
  const std::string newName(name);
  if (const auto it = root.byName.find(newName); it != root.byName.end()) {
    // Renaming an element to its current name succeeds without change.
    if (it->second == element) return 1;
    return fail(code::DuplicateName,
                "Element " + quoted(name) + " already exists in set " + quoted(p.idents[root.ident]->name), "set");
  }
  // The old name's map entry is dropped before the new one goes in, so byName and names stay in
  // step.
  root.byName.erase(root.names[element]);
  root.names[element] = newName;
  root.byName.emplace(newName, element);
  bump(*p.idents[root.ident]);
  return 1;
}

int Engine::setElementToOrdinal(int set, int element, int* ordinal) {
  if (ordinal != nullptr) *ordinal = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  const int32_t o = ordinalOf(*s, element);
  // ordinalOf gives 0 for an element that is not a member. Ordinals are 1-based positions in
  // elements.
  if (o == 0) {
    return notInSet(element, h->project->idents[s->ident]->name);
  }
  if (ordinal == nullptr) return fail(code::BadArgument, "SetElementToOrdinal: the output is null", "set");
  *ordinal = o;
  return 1;
}

int Engine::setElementToName(int set, int element, std::string& name) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  const Set& root = h->project->sets[s->root];
  // Checks membership in the root, not in s, so a subset handle can name any element of its root.
  if (!root.has(element)) {
    return notInSet(element, h->project->idents[root.ident]->name);
  }
  name = root.names[element];
  return 1;
}

int Engine::setOrdinalToElement(int set, int ordinal, int* element) {
  if (element != nullptr) *element = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  // Valid ordinals run from 1 to the set's size. Ordinal k is elements[k - 1].
  if (ordinal < 1 || size_t(ordinal) > s->elements.size()) {
    return fail(code::BadOrdinal, "Ordinal " + std::to_string(ordinal) + " is out of range 1.." +
                                      std::to_string(s->elements.size()) + " of set " +
                                      quoted(h->project->idents[s->ident]->name), "set");
  }
  if (element == nullptr) return fail(code::BadArgument, "SetOrdinalToElement: the output is null", "set");
  *element = s->elements[ordinal - 1];
  return 1;
}

int Engine::setNameToElement(int set, std::string_view name, int* element) {
  if (element != nullptr) *element = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  int32_t e = 0;
  if (const int status = findElement(*h->project, *s, name, &e); status != 1) return status;
  if (element == nullptr) return fail(code::BadArgument, "The element output is null", "set");
  *element = e;
  return 1;
}

int Engine::setIsCalendar(int set) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  // Returns 1 or 0 rather than a status. An invalid handle gives 0 but leaves its error recorded.
  return s != nullptr && h->project->sets[s->root].calendar != nullptr ? 1 : 0;
}

int Engine::setElementToDate(int set, int element, DateTime& date) {
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  const Calendar* cal = h->project->sets[s->root].calendar.get();
  if (cal == nullptr) return fail(code::NotCalendar, quoted(identName(*h)) + " is not a calendar", "set");
  if (!s->has(element)) {
    return notInSet(element, identName(*h));
  }
  // Element e is slot e, which starts at begin + (e - 1) * step seconds. With an hourly step of
  // 3600, element 3 starts 7200 seconds after begin.
  date = fromSeconds(cal->begin + int64_t(element - 1) * cal->step);
  return 1;
}

int Engine::setDateToElement(int set, const DateTime& date, int* element) {
  if (element != nullptr) *element = 0;
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  if (s == nullptr) return last_error.code;
  const Calendar* cal = h->project->sets[s->root].calendar.get();
  if (cal == nullptr) return fail(code::NotCalendar, quoted(identName(*h)) + " is not a calendar", "set");
  if (!isValid(date)) return fail(code::BadDate, "Invalid date " + formatMoment(date), "set");
  const int64_t t = toSeconds(date) - cal->begin;
  // The slot is the one containing the moment, counted from 1, and moments before begin give 0.
  // With a daily step of 86400, a moment 90000 seconds after begin gives 90000 / 86400 + 1 = 2.
  const int64_t slot = t >= 0 ? t / cal->step + 1 : 0;
  // The slot must lie inside the calendar and also be a member of s, which may be a subset of the
  // calendar.
  if (slot < 1 || slot > cal->slots || !s->has(static_cast<int32_t>(slot))) {
    return fail(code::OutsideCalendar, formatMoment(date) + " is outside calendar " + quoted(identName(*h)), "set");
  }
  if (element == nullptr) return fail(code::BadArgument, "SetDateToElement: the output is null", "set");
  *element = static_cast<int32_t>(slot);
  return 1;
}

// ------------------------------------------------------------ procedures

int Engine::procedureHandleCreate(std::string_view name, int* handle, int* count, int* types) {
  if (handle != nullptr) *handle = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  const auto it = p->nodeByName.find(std::string(name));
  // An unknown name is reported before a null handle output.
  if (it == p->nodeByName.end() || p->nodes[it->second].procedure < 0) {
    return fail(code::UnknownProcedure, "Unknown procedure " + quoted(name), "procedure");
  }
  if (handle == nullptr) return fail(code::BadArgument, "ProcedureHandleCreate: the handle output is null", "procedure");
  const int proc = p->nodes[it->second].procedure;
  const std::vector<int>& declared = p->procedures[proc].argumentTypes;
  if (count != nullptr) *count = static_cast<int>(declared.size());
  // Copies every declared type, so types needs room for all of them, as reported in count.
  if (types != nullptr) std::copy(declared.begin(), declared.end(), types);
  *handle = newHandle(*p, true, proc, 0);
  return 1;
}

int Engine::procedureHandleDelete(int handle) { return release(procedureHandle(handle)); }

int Engine::procedureSignature(int handle, const int* types, const std::vector<int>** declared) {
  Handle* h = procedureHandle(handle);
  if (h == nullptr) return last_error.code;
  const Procedure& proc = h->project->procedures[h->target];
  if (types != nullptr) {
    for (size_t k = 0; k < proc.argumentTypes.size(); ++k) {
      // Compares only the kind in the low four bits. Flags and Optional are ignored, and types
      // needs one entry per declared argument.
      if ((types[k] & 0x0F) != (proc.argumentTypes[k] & 0x0F)) {
        return fail(code::ArgumentMismatch, "Procedure " + quoted(proc.name) + " expects argument " + std::to_string(k + 1) +
                                                " of type " + std::to_string(proc.argumentTypes[k] & 0x0F) + ", got " +
                                                std::to_string(types[k] & 0x0F), "procedure");
      }
    }
  }
  *declared = &proc.argumentTypes;
  return 1;
}

int Engine::procedureRun(int handle, const std::vector<ArgumentValue>& arguments, int* result) {
  Handle* h = procedureHandle(handle);
  if (h == nullptr) return last_error.code;
  // Clears any pending interrupt before the run starts. *result is written only on success.
  interruptPending = false;
  int value = 0;
  const int status = runAction(*h->project, h->project->procedures[h->target], arguments, &value);
  if (status == 1 && result != nullptr) *result = value;
  return status;
}

int Engine::runAction(Project& p, const Procedure& proc, const std::vector<ArgumentValue>& args, int* result) {
  // An operand reads argument o.argument when that is 0 or more, and its literal otherwise.
  const auto operand = [&](const Operand& o) { return o.argument >= 0 ? args[o.argument].number : o.literal; };
  const auto fitted = [](const Identifier& t, double x) {
    // Int targets round half away from zero (2.5 becomes 3). Bool targets map any nonzero value to
    // 1.
    if (t.storage == storage::Int) return static_cast<double>(std::llround(x));
    if (t.storage == storage::Bool) return x != 0 ? 1.0 : 0.0;
    return x;
  };
  size_t written = 0;
  switch (proc.kind) {
    case Procedure::Kind::Fail:
      return fail(proc.failCode, proc.failText, "procedure");
    case Procedure::Kind::Store:
      // Target k takes argument k, stored at the empty tuple passed as nullptr.
      for (size_t k = 0; k < proc.targets.size(); ++k) {
        Identifier& t = *p.idents[proc.targets[k]];
        if (t.storage == storage::String) {
          if (args[k].text == t.defaultText) t.texts.erase(nullptr);
          else t.texts.assign(nullptr, args[k].text);
        } else {
          assignNumber(t, nullptr, fitted(t, args[k].number));
        }
        bump(t);
      }
      written = proc.targets.size();
      break;
    case Procedure::Kind::Scale: {
      Identifier& t = *p.idents[proc.targets[0]];
      const double factor = operand(proc.factor);
      t.numbers.normalise();
      // written counts the values scaled, before the erase below removes those that became equal
      // to the default.
      written = t.numbers.size();
      for (size_t i = 0; i < t.numbers.size(); ++i) t.numbers.value(i) = fitted(t, t.numbers.value(i) * factor);
      t.numbers.eraseIf([&](const int32_t*, double v) { return v == t.defaultNumber; });
      bump(t);
      break;
    }
    case Procedure::Kind::Product: {
      Identifier& t = *p.idents[proc.targets[0]];
      const int dim = t.dimension();
      double cells = 1;
      for (int k = 0; k < dim; ++k) cells *= static_cast<double>(p.sets[t.rangeSets[k]].elements.size());
      // The size check comes before the target is cleared, so a rejected product leaves the target
      // unchanged.
      if (cells > 5e7) return fail(code::BadArgument, "The domain of " + quoted(t.name) + " is too large", "procedure");
      for (int f : proc.factors) p.idents[f]->numbers.normalise();
      t.numbers.clear();
      int32_t tuple[kMaxDimension];
      int32_t projected[kMaxDimension];
      size_t at[kMaxDimension] = {};
      // An empty range set skips the loop and leaves the target empty. A scalar target has cells =
      // 1 and gets exactly one pass with an empty tuple.
      bool more = cells > 0;
      while (more) {
        for (int k = 0; k < dim; ++k) tuple[k] = p.sets[t.rangeSets[k]].elements[at[k]];
        double x = 1;
        for (size_t f = 0; f < proc.factors.size(); ++f) {
          const Identifier& factor = *p.idents[proc.factors[f]];
          const auto& positions = proc.factorPositions[f];
          for (size_t q = 0; q < positions.size(); ++q) projected[q] = tuple[positions[q]];
          const double* v = factor.numbers.find(projected);
          // A tuple missing from a factor counts as that factor's default.
          x *= v != nullptr ? *v : factor.defaultNumber;
        }
        x = fitted(t, x / proc.divisor);
        if (x != t.defaultNumber) {
          t.numbers.assign(tuple, x);
          ++written;
        }
        // Next tuple, the last position fastest.
        more = false;
        // Works like an odometer: the last position advances first, and wrapping resets it and
        // carries into the position before.
        for (int k = dim - 1; k >= 0; --k) {
          if (++at[k] < p.sets[t.rangeSets[k]].elements.size()) {
            more = true;
            break;
          }
          at[k] = 0;
        }
      }
      bump(t);
      break;
    }
  }
  *result = proc.hasResult ? static_cast<int>(std::llround(operand(proc.result))) : static_cast<int>(written);
  return 1;
}

int Engine::asyncCreate(int status, int value, int* request) {
  if (request == nullptr) return fail(code::BadArgument, "ProcedureAsyncRunCreate: the request output is null", "procedure");
  // Runs nothing: it records an already finished request with the given status and value. Request
  // numbers are 1-based slots that are never reused.
  requests.push_back({true, status, value});
  *request = static_cast<int>(requests.size());
  return 1;
}

int Engine::asyncStatus(int request, int* runStatus, int* value) {
  if (request < 1 || size_t(request) > requests.size() || !requests[request - 1].live) {
    return fail(code::InvalidRequest, "Invalid run request " + std::to_string(request), "procedure");
  }
  const Request& r = requests[request - 1];
  // Reports 3 when the stored status is 1 and 4 otherwise. The value is the result on success and
  // the stored status otherwise.
  if (runStatus != nullptr) *runStatus = r.status == 1 ? 3 : 4;
  if (value != nullptr) *value = r.status == 1 ? r.result : r.status;
  return 1;
}

int Engine::asyncDelete(int request) {
  if (request < 1 || size_t(request) > requests.size() || !requests[request - 1].live) {
    return fail(code::InvalidRequest, "Invalid run request " + std::to_string(request), "procedure");
  }
  // Only marked dead, so the number is never reused and later calls reject it.
  requests[request - 1].live = false;
  return 1;
}

// ------------------------------------------------------------ model tree

Node* Engine::node(int number, Project** project, int* local, int errorCode) {
  for (const auto& p : projects) {
    // Finds the project whose block of numbers holds number. Number 0 and the numbers of closed
    // projects match none.
    if (number >= p->nodeBase && number < p->nodeBase + static_cast<int>(p->nodes.size())) {
      Node& n = p->nodes[number - p->nodeBase];
      if (injected(n.relativeName)) return nullptr;
      if (project != nullptr) *project = p.get();
      if (local != nullptr) *local = number - p->nodeBase;
      return &n;
    }
  }
  // errorCode picks the error: meType passes NodeTypeUnknown, while other callers get UnknownNode
  // by default.
  fail(errorCode, errorCode == code::NodeTypeUnknown ? "Cannot determine the type of node " + std::to_string(number)
                                                     : "Unknown node " + std::to_string(number), "model");
  return nullptr;
}

int Engine::meCheckNode(int number) { return node(number) != nullptr ? 1 : last_error.code; }

int Engine::meRootCount(int* count) {
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (count == nullptr) return fail(code::BadArgument, "MeRootCount: the output is null", "model");
  *count = static_cast<int>(p->roots.size());
  return 1;
}

int Engine::meOpenRoot(int position, int* out) {
  if (out != nullptr) *out = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (out == nullptr) return fail(code::BadArgument, "MeOpenRoot: the output is null", "model");
  // A walk position succeeds with *out left at 0.
  if (position == kWalkBegin || position == kWalkEnd) return 1;
  if (position < 0 || size_t(position) >= p->roots.size()) {
    return fail(code::BadRootPosition, "Invalid root position " + std::to_string(position) + " (" +
                                           std::to_string(p->roots.size()) + " roots)", "model");
  }
  // Root positions give global node numbers, so the result works with node() and the other tree
  // calls.
  if (injected(p->nodes[p->roots[position]].relativeName)) return last_error.code;
  *out = p->nodeBase + p->roots[position];
  return 1;
}

int Engine::meOpenNode(std::string_view name, int* out) {
  if (out != nullptr) *out = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  const auto it = p->nodeByName.find(std::string(name));
  if (it == p->nodeByName.end()) return fail(code::UnknownNodeName, "Unknown node " + quoted(name), "model");
  if (out == nullptr) return fail(code::BadArgument, "MeOpenNode: the output is null", "model");
  *out = p->nodeBase + it->second;
  return 1;
}

int Engine::meNodeExists(std::string_view name, int* result) {
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  if (result == nullptr) return fail(code::BadArgument, "MeNodeExists: the output is null", "model");
  *result = p->nodeByName.count(std::string(name)) != 0 ? 1 : 0;
  return 1;
}

int Engine::meName(int number, std::string& name) {
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  name = n->name;
  return 1;
}

int Engine::meRelativeName(int number, int relativeTo, std::string& name) {
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  const std::string full = n->relativeName;
  const std::string own = n->name;
  const int root = n->root;
  // A relativeTo of 0 always gives the full relative name. A node under the same root gets only
  // its own name.
  if (relativeTo != 0) {
    Node* r = node(relativeTo);
    if (r == nullptr) return last_error.code;
    if (r->root == root) {
      name = own;
      return 1;
    }
  }
  name = full;
  return 1;
}

int Engine::meType(int number, int* type) {
  return answer(node(number, nullptr, nullptr, code::NodeTypeUnknown), type, [](Node& n) { return n.type; });
}

const char* Engine::typeName(int type) {
  const TypeInfo* t = typeInfo(type);
  return t != nullptr ? t->name : nullptr;
}

// Case-insensitive. 0 for an unknown name.
int Engine::typeFromName(std::string_view name) {
  for (const TypeInfo& t : typeTable()) {
    if (equalNoCase(name, t.name)) return t.type;
  }
  return 0;
}

const char* Engine::attributeNameOf(int attribute) {
  for (const AttributeInfo& a : kAttributes) {
    if (a.code == attribute) return a.name;
  }
  return nullptr;
}

int Engine::attributeFromName(std::string_view name) {
  for (const AttributeInfo& a : kAttributes) {
    if (equalNoCase(name, a.name)) return a.code;
  }
  return 0;
}

// Both root sets and subsets are Set nodes. Identifier types not listed give 0.
int Engine::typeFromIdentifierType(int identifierType) {
  switch (identifierType) {
    case ident_type::RootSet:
    case ident_type::Subset: return node_type::Set;
    case ident_type::Index: return node_type::Index;
    case ident_type::Parameter: return node_type::Parameter;
    case ident_type::ElementParameter: return node_type::ElementParameter;
    case ident_type::StringParameter: return node_type::StringParameter;
    case ident_type::Variable: return node_type::Variable;
  }
  return 0;
}

int Engine::meTypeName(int type, std::string& name) {
  const char* n = typeName(type);
  if (n == nullptr) return fail(code::UnknownNodeType, "Unknown node type " + std::to_string(type), "model");
  name = n;
  return 1;
}

int Engine::meAttributes(int type, int* attributes, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  const TypeInfo* t = typeInfo(type);
  if (t == nullptr) return fail(code::UnknownNodeType, "Unknown node type " + std::to_string(type), "model");
  return writeCodes(t->attributes, attributes, capacity, count);
}

int Engine::meAttributeName(int attribute, std::string& name) {
  const char* n = attributeNameOf(attribute);
  if (n == nullptr) return fail(code::UnknownAttribute, "Unknown attribute " + std::to_string(attribute), "model");
  name = n;
  return 1;
}

int Engine::attributeOf(Project& p, const Node& n, int attribute, std::string& text) {
  const char* attrName = attributeNameOf(attribute);
  if (attrName == nullptr) return fail(code::UnknownAttribute, "Unknown attribute " + std::to_string(attribute), "model");
  // typeInfo is not checked for null here: node() returned the node, and its type is expected to
  // be in typeTable.
  const auto& allowed = typeInfo(n.type)->attributes;
  if (std::find(allowed.begin(), allowed.end(), attribute) == allowed.end()) {
    return fail(code::AttributeNotOfType, "Attribute " + std::to_string(attribute) + " does not belong to node " +
                                              quoted(n.relativeName) + " (" + typeName(n.type) + ")", "model");
  }
  const Identifier* id = n.ident >= 0 ? p.idents[n.ident].get() : nullptr;
  const auto setName = [&](int set) { return set >= 0 ? p.idents[p.sets[set].ident]->name : std::string(); };
  const auto names = [&](const std::vector<int>& idents) {
    std::vector<std::string> parts;
    for (int i : idents) parts.push_back(p.idents[i]->name);
    return join(parts);
  };
  text.clear();
  switch (attribute) {
    case attr::Text: text = n.text; break;
    case attr::Comment: text = n.comment; break;
    case attr::Unit: text = n.unit; break;
    case attr::IndexDomain: text = names(id->indices); break;
    case attr::Default:
      if (id->storage == storage::String) text = id->defaultText;
      else if (id->type == ident_type::ElementParameter)
        text = id->defaultNumber != 0 ? p.sets[p.sets[id->elementRange].root].names[size_t(id->defaultNumber)] : "";
      else text = numberText(id->defaultNumber);
      break;
    case attr::SubsetOf: text = setName(p.sets[id->set].superset); break;
    case attr::Index: text = names(p.sets[id->set].indices); break;
    case attr::CalendarBegin:
    case attr::CalendarEnd:
    case attr::TimeUnit:
      // These read as "" when the set is not a calendar.
      if (const Calendar* c = p.sets[id->set].calendar.get()) {
        text = attribute == attr::CalendarBegin ? c->beginText : attribute == attr::CalendarEnd ? c->endText : unitName(c->unit);
      }
      break;
    case attr::Arguments: text = join(p.procedures[n.procedure].argumentNames); break;
    case attr::Action: {
      static constexpr const char* kKinds[] = {"store", "scale", "product", "fail"};
      // The kind's enum value indexes "store", "scale", "product", "fail".
      text = kKinds[static_cast<int>(p.procedures[n.procedure].kind)];
      break;
    }
    case attr::Prefix: text = p.prefixes[n.root]; break;
    // An index shows its range set, and other identifiers their element range. -1 gives "".
    case attr::Range: text = setName(id->type == ident_type::Index ? id->set : id->elementRange); break;
  }
  return 1;
}

int Engine::meGetAttribute(int number, int attribute, std::string& text) {
  Project* p = nullptr;
  Node* n = node(number, &p);
  if (n == nullptr) return last_error.code;
  return attributeOf(*p, *n, attribute, text);
}

int Engine::meSetAttribute(int number, int attribute, std::string_view text) {
  Project* p = nullptr;
  Node* n = node(number, &p);
  if (n == nullptr) return last_error.code;
  std::string unused;
  // attributeOf is called only to check that the attribute is known and belongs to the node's
  // type, and its text is thrown away.
  if (const int status = attributeOf(*p, *n, attribute, unused); status != 1) return status;
  // Only Text, Comment and Unit can be written. Every other valid attribute gives
  // AttributeReadOnly.
  switch (attribute) {
    case attr::Text: n->text = std::string(text); return 1;
    case attr::Comment: n->comment = std::string(text); return 1;
    case attr::Unit: n->unit = std::string(text); return 1;
  }
  return fail(code::AttributeReadOnly, "Attribute " + quoted(attributeNameOf(attribute)) + " of node " +
                                           quoted(n->relativeName) + " cannot be changed", "model");
}

int Engine::meNodeRename(int number, std::string_view name) {
  Project* p = nullptr;
  int local = 0;
  Node* n = node(number, &p, &local);
  if (n == nullptr) return last_error.code;
  if (n->parent < 0) return fail(code::BadArgument, "Root nodes cannot be renamed", "model");
  if (name.empty() || name.find("::") != std::string_view::npos) {
    return fail(code::BadArgument, "Invalid node name " + quoted(name), "model");
  }
  // A node under a root other than 0 gets that root's prefix and "::" before its name.
  const std::string relative = n->root != 0 ? p->prefixes[n->root] + "::" + std::string(name) : std::string(name);
  if (relative == n->relativeName) return 1;
  // Renaming to the current relative name succeeds without change. A name held by another node is
  // refused.
  if (p->nodeByName.count(relative) != 0) return fail(code::DuplicateName, "Node " + quoted(relative) + " already exists", "model");
  p->nodeByName.erase(n->relativeName);
  p->nodeByName.emplace(relative, local);
  n->name = std::string(name);
  n->relativeName = relative;
  // The identifier and procedure take the new relative name too, so later messages use it.
  if (n->ident >= 0) p->idents[n->ident]->name = relative;
  if (n->procedure >= 0) p->procedures[n->procedure].name = relative;
  return 1;
}

int Engine::meParent(int number, int* parent) {
  Project* p = nullptr;
  // A root node reports parent 0.
  return answer(node(number, &p), parent, [&](Node& n) { return n.parent >= 0 ? p->nodeBase + n.parent : 0; });
}

int Engine::meFirst(int number, int* child) {
  if (child != nullptr) *child = 0;
  Project* p = nullptr;
  Node* n = node(number, &p);
  if (n == nullptr) return last_error.code;
  if (child == nullptr) return fail(code::BadArgument, "MeFirst: the output is null", "model");
  *child = n->children.empty() ? 0 : p->nodeBase + n->children.front();
  return 1;
}

int Engine::meNext(int number, int* sibling) {
  if (sibling != nullptr) *sibling = 0;
  Project* p = nullptr;
  int local = 0;
  Node* n = node(number, &p, &local);
  if (n == nullptr) return last_error.code;
  if (sibling == nullptr) return fail(code::BadArgument, "MeNext: the output is null", "model");
  // A root node has no siblings and reports 0, as does a last child.
  if (n->parent < 0) return 1;
  const std::vector<int>& siblings = p->nodes[n->parent].children;
  const auto it = std::find(siblings.begin(), siblings.end(), local);
  if (it + 1 < siblings.end()) *sibling = p->nodeBase + *(it + 1);
  return 1;
}

int Engine::meAllowedChildTypes(int number, int* types, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  static const std::vector<int> kContainer = {node_type::Section,          node_type::Set,
                                              node_type::Index,            node_type::Parameter,
                                              node_type::ElementParameter, node_type::StringParameter,
                                              node_type::Variable,         node_type::Procedure};
  static const std::vector<int> kSet = {node_type::Index};
  static const std::vector<int> kNone;
  // Models, libraries and sections can hold sections, identifiers and procedures. A set can hold
  // only indexes. Every other type can hold nothing.
  const bool container = n->type == node_type::Model || n->type == node_type::Library || n->type == node_type::Section;
  return writeCodes(container ? kContainer : n->type == node_type::Set ? kSet : kNone, types, capacity, count);
}

int Engine::meNodeAllowedTypes(int number, int* types, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  // A node allows only its own type.
  return writeCodes({n->type}, types, capacity, count);
}

int Engine::meIsRunnable(int number, int* result) {
  return answer(node(number), result, [](Node& n) { return n.type == node_type::Procedure ? 1 : 0; });
}

int Engine::meSetAnnotation(int number, std::string_view key, std::string_view value) {
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  // An existing key gets its value replaced in place. A new key is appended, so keys keep the
  // order they were first set.
  for (auto& [k, v] : n->annotations) {
    if (k == key) {
      v = std::string(value);
      return 1;
    }
  }
  n->annotations.emplace_back(std::string(key), std::string(value));
  return 1;
}

}  // namespace velmo_standin
