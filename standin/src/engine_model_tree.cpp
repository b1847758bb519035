// The model tree: roots, nodes, node types and node attributes.
#include "engine.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace velmo_standin {

namespace {

// Formats x in std::to_chars' shortest round-trip form into a 32-byte buffer, and the string ends
// where to_chars stopped writing.
std::string numberText(double x) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}

// Joins the parts with commas and no spaces: {"a","b"} gives "a,b", and an empty vector gives an
// empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "," : "") + parts[k];
  return out;
}

// One row of the node-type table holds a type code, its display name and the attribute codes a
// node of that type carries, in the order meAttributes reports them.
struct TypeInfo {
  int type;
  const char* name;
  std::vector<int> attributes;
};

// The table is built once, on the first call, and shared by typeInfo, typeFromName and the Engine
// lookups.
const std::vector<TypeInfo>& typeTable() {
  using namespace attr;
  // Each row's attribute list limits what attributeOf accepts for that type: any code not listed
  // fails with AttributeNotOfType.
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

// Searches the table linearly by type code and returns nullptr for a code not in it, which callers
// turn into UnknownNodeType.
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
// Maps each attribute code to its name; attributeNameOf and attributeFromName search it linearly,
// so the first matching row wins.
constexpr AttributeInfo kAttributes[] = {
    {attr::Text, "Text"},         {attr::Comment, "Comment"},      {attr::IndexDomain, "IndexDomain"},
    {attr::Default, "Default"},   {attr::Unit, "Unit"},            {attr::SubsetOf, "SubsetOf"},
    {attr::Index, "Index"},       {attr::CalendarBegin, "CalendarBegin"}, {attr::CalendarEnd, "CalendarEnd"},
    {attr::TimeUnit, "TimeUnit"}, {attr::Arguments, "Arguments"},  {attr::Action, "Action"},
    {attr::Prefix, "Prefix"},     {attr::Range, "Range"}};

// Lengths must match, then each byte is compared after tolower on its unsigned value, so "set"
// matches "Set" but "Se" does not.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Copies at most capacity codes and reports how many were copied, not how many exist: a Set has 7
// attributes, so capacity 3 writes the first 3 and sets count to 3.
int writeCodes(const std::vector<int>& codes, int* out, int capacity, int* count) {
  // A null out is accepted only when capacity is 0, so nothing is written.
  if (capacity < 0 || (capacity > 0 && out == nullptr)) {
    return engine().fail(code::BadArgument, "Invalid capacity or null output array");
  }
  const int n = std::min<int>(capacity, static_cast<int>(codes.size()));
  std::copy_n(codes.begin(), n, out);
  if (count != nullptr) *count = n;
  return 1;
}

}  // namespace

// Node numbers are global, and each project owns [nodeBase, nodeBase + nodes.size()). With
// nodeBase 100 and 5 nodes, numbers 100..104 belong to it, and 103 is local index 3. The optional
// project and local outputs are filled only on success.
Node* Engine::node(int number, Project** project, int* local, int errorCode) {
  for (const auto& p : projects) {
    if (number >= p->nodeBase && number < p->nodeBase + static_cast<int>(p->nodes.size())) {
      Node& n = p->nodes[number - p->nodeBase];
      // A node whose relative name is injected yields nullptr without reaching the fail below, and
      // callers then return last_error.code.
      if (injected(n.relativeName)) return nullptr;
      if (project != nullptr) *project = p.get();
      if (local != nullptr) *local = number - p->nodeBase;
      return &n;
    }
  }
  // When errorCode is NodeTypeUnknown, as meType passes, the message says the type cannot be
  // determined; any other code uses the unknown-node message.
  fail(errorCode, errorCode == code::NodeTypeUnknown ? "Cannot determine the type of node " + std::to_string(number)
                                                     : "Unknown node " + std::to_string(number), "model");
  return nullptr;
}

// Returns 1 for a valid node, or else the code node() left in last_error.
int Engine::meCheckNode(int number) { return node(number) != nullptr ? 1 : last_error.code; }

int Engine::meRootCount(int* count) {
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (count == nullptr) return fail(code::BadArgument, "MeRootCount: the output is null", "model");
  *count = static_cast<int>(p->roots.size());
  return 1;
}

// out is zeroed first, so every failure path leaves 0 in it.
int Engine::meOpenRoot(int position, int* out) {
  if (out != nullptr) *out = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (out == nullptr) return fail(code::BadArgument, "MeOpenRoot: the output is null", "model");
  // The Begin and End walk positions succeed without opening anything and leave *out at 0.
  if (position == walk_position::Begin || position == walk_position::End) return 1;
  // position indexes roots, so with 3 roots only 0..2 are valid.
  if (position < 0 || size_t(position) >= p->roots.size()) {
    return fail(code::BadRootPosition, "Invalid root position " + std::to_string(position) + " (" +
                                           std::to_string(p->roots.size()) + " roots)", "model");
  }
  if (injected(p->nodes[p->roots[position]].relativeName)) return last_error.code;
  *out = p->nodeBase + p->roots[position];
  return 1;
}

// The name must match a nodeByName key exactly. The unknown-name check comes before the
// null-output check, so an unknown name reports UnknownNodeName even when out is null.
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

// Returns the short own name when relativeTo is a node under the same root as number. Otherwise,
// including when relativeTo is 0, it returns the full relative name. An invalid relativeTo fails.
int Engine::meRelativeName(int number, int relativeTo, std::string& name) {
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  const std::string full = n->relativeName;
  const std::string own = n->name;
  const int root = n->root;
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
  // Passing NodeTypeUnknown makes an unknown number fail with "Cannot determine the type of node
  // N".
  return answer(node(number, nullptr, nullptr, code::NodeTypeUnknown), type, [](Node& n) { return n.type; });
}

// Returns null for a code not in the type table, which meTypeName turns into UnknownNodeType.
const char* Engine::typeName(int type) {
  const TypeInfo* t = typeInfo(type);
  return t != nullptr ? t->name : nullptr;
}

// Matches names without regard to case: "variable" gives node_type::Variable, and 0 means no type
// matched.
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

// Matches names without regard to case, like typeFromName, and 0 means no attribute matched.
int Engine::attributeFromName(std::string_view name) {
  for (const AttributeInfo& a : kAttributes) {
    if (equalNoCase(name, a.name)) return a.code;
  }
  return 0;
}

// RootSet and Subset identifiers both become Set nodes, and any identifier kind not listed maps to
// 0.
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
  // count is reset to 0 first, so an unknown type reports zero codes.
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

// Checks that the code is a known attribute and that it is listed for the node's type before
// reading anything. text is cleared only after both checks pass, so a failure leaves it unchanged.
// meSetAttribute also calls this only to validate.
int Engine::attributeOf(Project& p, const Node& n, int attribute, std::string& text) {
  const char* attrName = attributeNameOf(attribute);
  if (attrName == nullptr) return fail(code::UnknownAttribute, "Unknown attribute " + std::to_string(attribute), "model");
  const auto& allowed = typeInfo(n.type)->attributes;
  if (std::find(allowed.begin(), allowed.end(), attribute) == allowed.end()) {
    return fail(code::AttributeNotOfType, "Attribute " + std::to_string(attribute) + " does not belong to node " +
                                              quoted(n.relativeName) + " (" + typeName(n.type) + ")", "model");
  }
  // ident -1 means the node has no identifier, and id is then null.
  const Identifier* id = n.ident >= 0 ? p.idents[n.ident].get() : nullptr;
  // A negative set number gives an empty name.
  const auto setName = [&](int set) { return set >= 0 ? p.idents[p.sets[set].ident]->name : std::string(); };
  // Gives the identifiers' names joined with commas, e.g. "i,j".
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
      // String identifiers report their default text. Element parameters treat defaultNumber as an
      // index into the member names of their range set's root, so 3 gives names[3] and 0 gives "".
      // Other identifiers format the number, so 2.5 gives "2.5".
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
      // All three calendar attributes stay empty when the set has no calendar.
      if (const Calendar* c = p.sets[id->set].calendar.get()) {
        text = attribute == attr::CalendarBegin ? c->beginText : attribute == attr::CalendarEnd ? c->endText : unitName(c->unit);
      }
      break;
    case attr::Arguments: text = join(p.procedures[n.procedure].argumentNames); break;
    case attr::Action: {
      // The array is indexed by the numeric value of Procedure::Kind, so its order follows that
      // enum.
      static constexpr const char* kKinds[] = {"store", "scale", "product", "fail"};
      text = kKinds[static_cast<int>(p.procedures[n.procedure].kind)];
      break;
    }
    // prefixes is indexed by root number.
    case attr::Prefix: text = p.prefixes[n.root]; break;
    // An Index reports its own set, and any other identifier reports its element range.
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

// Reuses attributeOf to validate the node and attribute and discards the text. Only Text, Comment
// and Unit can be written; any other valid attribute fails with AttributeReadOnly.
int Engine::meSetAttribute(int number, int attribute, std::string_view text) {
  Project* p = nullptr;
  Node* n = node(number, &p);
  if (n == nullptr) return last_error.code;
  std::string unused;
  if (const int status = attributeOf(*p, *n, attribute, unused); status != 1) return status;
  switch (attribute) {
    case attr::Text: n->text = std::string(text); return 1;
    case attr::Comment: n->comment = std::string(text); return 1;
    case attr::Unit: n->unit = std::string(text); return 1;
  }
  return fail(code::AttributeReadOnly, "Attribute " + quoted(attributeNameOf(attribute)) + " of node " +
                                           quoted(n->relativeName) + " cannot be changed", "model");
}

// Renames a non-root node so that nodeByName, the node, its identifier and its procedure all carry
// the new relative name.
int Engine::meNodeRename(int number, std::string_view name) {
  Project* p = nullptr;
  int local = 0;
  Node* n = node(number, &p, &local);
  if (n == nullptr) return last_error.code;
  if (n->parent < 0) return fail(code::BadArgument, "Root nodes cannot be renamed", "model");
  // "::" separates a prefix from a name, so a plain name may not contain it.
  if (name.empty() || name.find("::") != std::string_view::npos) {
    return fail(code::BadArgument, "Invalid node name " + quoted(name), "model");
  }
  // Nodes under root 0 keep the bare name, and others get their root's prefix: prefix "lib" and
  // name "x" give "lib::x".
  const std::string relative = n->root != 0 ? p->prefixes[n->root] + "::" + std::string(name) : std::string(name);
  // Renaming to the current name succeeds with no change; the duplicate check below would
  // otherwise find the node itself.
  if (relative == n->relativeName) return 1;
  if (p->nodeByName.count(relative) != 0) return fail(code::DuplicateName, "Node " + quoted(relative) + " already exists", "model");
  // The old key is erased before the new one is inserted, and the node keeps its local index.
  p->nodeByName.erase(n->relativeName);
  p->nodeByName.emplace(relative, local);
  n->name = std::string(name);
  n->relativeName = relative;
  if (n->ident >= 0) p->idents[n->ident]->name = relative;
  if (n->procedure >= 0) p->procedures[n->procedure].name = relative;
  return 1;
}

int Engine::meParent(int number, int* parent) {
  Project* p = nullptr;
  // A root has a negative parent and reports 0.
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

// Finds the node in its parent's child list and reports the next entry, or 0 for the last child.
int Engine::meNext(int number, int* sibling) {
  if (sibling != nullptr) *sibling = 0;
  Project* p = nullptr;
  int local = 0;
  Node* n = node(number, &p, &local);
  if (n == nullptr) return last_error.code;
  if (sibling == nullptr) return fail(code::BadArgument, "MeNext: the output is null", "model");
  // A root has no parent list to search, so *sibling stays 0.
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
  // Model, Library and Section accept every listed container child, a Set accepts only Index, and
  // any other type accepts nothing.
  const bool container = n->type == node_type::Model || n->type == node_type::Library || n->type == node_type::Section;
  return writeCodes(container ? kContainer : n->type == node_type::Set ? kSet : kNone, types, capacity, count);
}

int Engine::meNodeAllowedTypes(int number, int* types, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
  // The only type reported for an existing node is its own.
  return writeCodes({n->type}, types, capacity, count);
}

int Engine::meIsRunnable(int number, int* result) {
  return answer(node(number), result, [](Node& n) { return n.type == node_type::Procedure ? 1 : 0; });
}

// annotations is a list of key/value pairs searched linearly. An existing key gets its value
// replaced, and a new key is appended, so insertion order is kept.
int Engine::meSetAnnotation(int number, std::string_view key, std::string_view value) {
  Node* n = node(number);
  if (n == nullptr) return last_error.code;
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
