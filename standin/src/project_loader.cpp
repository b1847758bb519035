// Reads a project file (format in the folder's README) into a Project.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "model.h"
#include "set_ops.h"

namespace velmo_standin {

namespace {

using nlohmann::json;

// The file's "format" value must equal this text exactly, or the file is rejected.
constexpr const char* kFormat = "velmo-standin-project/1";

struct NodeKind {
  const char* name;
  int type;
};
// Maps a child node's "type" text to a node type. A text that is not listed leaves the type at 0,
// which addChildren refuses, and model and library nodes come only from addRoot.
constexpr NodeKind kNodeKinds[] = {
    {"section", node_type::Section},        {"set", node_type::Set},
    {"index", node_type::Index},            {"parameter", node_type::Parameter},
    {"elementParameter", node_type::ElementParameter}, {"stringParameter", node_type::StringParameter},
    {"variable", node_type::Variable},      {"procedure", node_type::Procedure}};

// Thrown inside the loader for a model problem; becomes code 104.
struct ModelError {
  std::string text;
};

// Ends the load with a model problem; loadProject catches it and puts the file's path in front.
[[noreturn]] void modelError(std::string text) { throw ModelError{std::move(text)}; }

// Builds one Project from the parsed tree: first the node tree of every root, then identifiers and
// procedures in passes by node type. The declaration of each node is kept indexed like p.nodes for
// the later passes.
class Loader {
 public:
  explicit Loader(Project& project) : p(project) {}

  // The model is root 0 and the libraries follow in file order. The passes must run in this order:
  // indices take their range from built sets, parameters their index sets from built indices, and
  // procedures resolve parameters and variables.
  void load(const json& file) {
    if (!file.is_object()) modelError("the file must hold a JSON object");
    if (!file.contains("format") || file["format"] != kFormat)
      modelError(std::string("\"format\" must be \"") + kFormat + "\"");
    if (!file.contains("model") || !file["model"].is_object()) modelError("\"model\" must be an object");
    addRoot(file["model"], node_type::Model, "");
    if (file.contains("libraries")) {
      const json& libs = file["libraries"];
      if (!libs.is_array()) modelError("\"libraries\" must be a list");
      for (const json& lib : libs) {
        if (!lib.is_object()) modelError("each library must be an object");
        const std::string prefix = text(lib, "prefix", "library");
        // A prefix joins its node names with "::", and find treats any name holding "::" as
        // already qualified, so a prefix must be nonempty and must not contain "::".
        if (prefix.empty() || prefix.find("::") != std::string::npos) modelError("invalid library prefix '" + prefix + "'");
        for (const std::string& known : p.prefixes) {
          if (known == prefix) modelError("duplicate library prefix '" + prefix + "'");
        }
        addRoot(lib, node_type::Library, prefix);
      }
    }
    for (size_t n = 0; n < p.nodes.size(); ++n) {
      // A set already built as some other set's superset returns at once on this call, because of
      // its state.
      if (p.nodes[n].type == node_type::Set) buildSet(static_cast<int>(n));
    }
    for (size_t n = 0; n < p.nodes.size(); ++n) {
      if (p.nodes[n].type == node_type::Index) buildIndex(static_cast<int>(n));
    }
    for (size_t n = 0; n < p.nodes.size(); ++n) {
      const int t = p.nodes[n].type;
      if (t == node_type::Parameter || t == node_type::ElementParameter || t == node_type::StringParameter ||
          t == node_type::Variable)
        buildParameter(static_cast<int>(n));
    }
    for (size_t n = 0; n < p.nodes.size(); ++n) {
      if (p.nodes[n].type == node_type::Procedure) buildProcedure(static_cast<int>(n));
    }
  }

 private:
  Project& p;
  std::vector<const json*> decl;  // each node's declaration (null for index nodes made by a set)
  std::vector<int> setRange;      // index nodes made by a set: that set's node
  std::vector<int> state;         // set building: 0 new, 1 in progress, 2 done

  // Reads a required text member of any JSON object. `what` names the place for the error message,
  // because there may be no node yet.
  static std::string text(const json& j, const char* key, const std::string& what) {
    if (!j.contains(key) || !j[key].is_string()) modelError(what + ": \"" + key + "\" must be a text");
    return j[key].get<std::string>();
  }

  // Empty when the key is absent; a value that is present but not a text is an error. Only nodes
  // that have a declaration may use this.
  std::string optionalText(int node, const char* key) {
    const json& j = *decl[node];
    if (!j.contains(key)) return {};
    if (!j[key].is_string()) modelError(where(node) + "\"" + key + "\" must be a text");
    return j[key].get<std::string>();
  }

  std::string where(int node) const { return "node '" + p.nodes[node].relativeName + "': "; }

  // Appends a node together with its entries in decl, setRange and state, so all four stay indexed
  // alike. In a library with prefix "lib", a node "S" is registered as "lib::S", while model nodes
  // and the library node itself keep their plain names. A relative name already taken is refused.
  int addNode(std::string name, int type, int parent, int root, const json* declaration) {
    if (name.empty() || name.find("::") != std::string::npos) modelError("invalid node name '" + name + "'");
    Node node;
    node.relativeName = root != 0 && type != node_type::Library ? p.prefixes[root] + "::" + name : name;
    node.name = std::move(name);
    node.type = type;
    node.parent = parent;
    node.root = root;
    const int id = static_cast<int>(p.nodes.size());
    if (!p.nodeByName.emplace(node.relativeName, id).second) modelError("duplicate node name '" + node.relativeName + "'");
    p.nodes.push_back(std::move(node));
    decl.push_back(declaration);
    setRange.push_back(-1);
    state.push_back(0);
    // Children are listed in the order they were added, which is file order.
    if (parent >= 0) p.nodes[parent].children.push_back(id);
    // Index nodes made by a set have no declaration, so they get no text or comment.
    if (declaration != nullptr) {
      p.nodes[id].text = optionalText(id, "text");
      p.nodes[id].comment = optionalText(id, "comment");
    }
    return id;
  }

  // The prefix is pushed before addNode reads p.prefixes[root] to qualify names. The root's
  // position in p.roots then matches its prefix.
  void addRoot(const json& j, int type, const std::string& prefix) {
    const int root = static_cast<int>(p.roots.size());
    p.prefixes.push_back(prefix);
    const int node = addNode(text(j, "name", type == node_type::Model ? "model" : "library"), type, -1, root, &j);
    p.roots.push_back(node);
    addChildren(node, root);
  }

  // Recurses only into sections. A set's "index" names become index nodes under the set, made
  // right after it, and setRange ties them back to the set.
  void addChildren(int parent, int root) {
    const json& j = *decl[parent];
    if (!j.contains("nodes")) return;
    if (!j["nodes"].is_array()) modelError(where(parent) + "\"nodes\" must be a list");
    for (const json& child : j["nodes"]) {
      if (!child.is_object()) modelError(where(parent) + "each node must be an object");
      const std::string name = text(child, "name", "node under '" + p.nodes[parent].relativeName + "'");
      const std::string kind = text(child, "type", "node '" + name + "'");
      int type = 0;
      for (const NodeKind& k : kNodeKinds) {
        if (kind == k.name) type = k.type;
      }
      if (type == 0) modelError("node '" + name + "': unknown type '" + kind + "'");
      const int node = addNode(name, type, parent, root, &child);
      if (type == node_type::Section) addChildren(node, root);
      if (type == node_type::Set && child.contains("index")) {
        for (const std::string& index : nameList(node, "index")) {
          const int made = addNode(index, node_type::Index, node, root, nullptr);
          setRange[made] = node;
        }
      }
    }
  }

  // Takes one name or a list of names, so "index": "i" and "index": ["i"] read alike. Callers
  // check first that the key is present.
  std::vector<std::string> nameList(int node, const char* key) {
    const json& v = (*decl[node])[key];
    std::vector<std::string> names;
    if (v.is_string()) names.push_back(v.get<std::string>());
    else if (v.is_array()) {
      for (const json& n : v) {
        if (!n.is_string()) modelError(where(node) + "\"" + key + "\" must hold names");
        names.push_back(n.get<std::string>());
      }
    } else {
      modelError(where(node) + "\"" + key + "\" must be a name or a list of names");
    }
    return names;
  }

  // A name as written in the file, seen from the root that declares it.
  int find(const std::string& name, int fromRoot, int wantType, int node, const char* what) {
    auto it = p.nodeByName.end();
    // Seen from a library, an unqualified name tries prefix::name first, so a library node hides a
    // model node of the same name. A qualified name, or any name seen from the model, is looked up
    // as written.
    if (name.find("::") == std::string::npos && fromRoot != 0) it = p.nodeByName.find(p.prefixes[fromRoot] + "::" + name);
    if (it == p.nodeByName.end()) it = p.nodeByName.find(name);
    // A node found with another type counts as unknown, for example an index named where a set is
    // wanted.
    if (it == p.nodeByName.end() || p.nodes[it->second].type != wantType)
      modelError(where(node) + "unknown " + what + " '" + name + "'");
    return it->second;
  }

  // Links the node to its identifier by position in p.idents. The returned reference survives
  // later additions because each identifier is held through a unique_ptr.
  Identifier& newIdentifier(int node, int type, int storageCode) {
    auto id = std::make_unique<Identifier>();
    id->name = p.nodes[node].relativeName;
    id->node = node;
    id->type = type;
    id->storage = storageCode;
    p.nodes[node].ident = static_cast<int>(p.idents.size());
    p.idents.push_back(std::move(id));
    return *p.idents.back();
  }

  // Valid only after buildSet has run for this set node.
  int setOf(int setNode) { return p.idents[p.nodes[setNode].ident]->set; }

  // State 1 marks a set under construction, so a subsetOf chain that loops is reported instead of
  // recursing forever. For example, A subsetOf B with B subsetOf A meets A again while it is still
  // in state 1.
  void buildSet(int node) {
    if (state[node] == 2) return;
    if (state[node] == 1) modelError(where(node) + "its subset chain loops");
    state[node] = 1;
    const json& j = *decl[node];
    int superset = -1;
    if (j.contains("subsetOf")) {
      const int superNode = find(text(j, "subsetOf", where(node)), p.nodes[node].root, node_type::Set, node, "set");
      // The superset is built first, which may append to p.sets. That happens before this set's
      // entry is added and before s is taken, since a later emplace_back could invalidate s.
      buildSet(superNode);
      superset = setOf(superNode);
    }
    const int id = static_cast<int>(p.sets.size());
    p.sets.emplace_back();
    Identifier& ident = newIdentifier(node, superset < 0 ? ident_type::RootSet : ident_type::Subset, storage::Int);
    ident.set = id;
    Set& s = p.sets[id];
    s.ident = p.nodes[node].ident;
    s.superset = superset;
    // Element numbers belong to the root set, and a subset's members use its root's numbers.
    s.root = superset < 0 ? id : p.sets[superset].root;
    if (superset >= 0) p.sets[superset].subsets.push_back(id);
    if (j.contains("calendar")) {
      if (superset >= 0) modelError(where(node) + "a subset cannot be a calendar");
      if (j.contains("elements")) modelError(where(node) + "a calendar has no \"elements\"");
      buildCalendar(node, j["calendar"], s);
    } else if (j.contains("elements")) {
      for (const std::string& name : nameList(node, "elements")) {
        Set& root = p.sets[s.root];
        // A root set creates its elements by name. A subset can only pick, by name, elements that
        // are members of its direct superset.
        if (superset < 0) {
          if (root.names.find(name) != 0) modelError(where(node) + "duplicate element '" + name + "'");
          newElement(root, name);
          continue;
        }
        const int32_t e = root.names.find(name);
        if (e == 0 || !p.sets[superset].has(e))
          modelError(where(node) + "element '" + name + "' is not in '" + p.idents[p.sets[superset].ident]->name + "'");
        p.sets[id].members.insert(e);
      }
    }
    state[node] = 2;
  }

  // Both ends are kept as written and in seconds, and the slot count includes both ends. A span of
  // 172800 seconds with a step of 86400 gives 3 slots, while a span of 100000 gives 2. Each slot
  // becomes an element in time order.
  void buildCalendar(int node, const json& c, Set& s) {
    if (!c.is_object()) modelError(where(node) + "\"calendar\" must be an object");
    auto cal = std::make_unique<Calendar>();
    cal->beginText = text(c, "begin", where(node) + "calendar");
    cal->endText = text(c, "end", where(node) + "calendar");
    const auto begin = parseMoment(cal->beginText);
    const auto end = parseMoment(cal->endText);
    if (!begin || !end) modelError(where(node) + "calendar dates must read YYYY-MM-DD[ HH:MM[:SS]]");
    const auto unit = parseUnit(text(c, "unit", where(node) + "calendar"));
    if (!unit) modelError(where(node) + "calendar unit must be day, hour, minute or second");
    cal->unit = *unit;
    cal->step = unitSeconds(*unit);
    cal->begin = toSeconds(*begin);
    const int64_t span = toSeconds(*end) - cal->begin;
    if (span < 0) modelError(where(node) + "calendar ends before it begins");
    const int64_t slots = span / cal->step + 1;
    // The limit is checked on the 64-bit count before it is narrowed to int.
    if (slots > 1000000) modelError(where(node) + "a calendar has at most 1000000 slots");
    cal->slots = static_cast<int>(slots);
    for (int k = 0; k < cal->slots; ++k) newElement(s, slotName(fromSeconds(cal->begin + k * cal->step), *unit));
    s.calendar = std::move(cal);
  }

  void buildIndex(int node) {
    Identifier& ident = newIdentifier(node, ident_type::Index, storage::Int);
    // An index made by a set takes that set as its range. decl is read only when setRange gives
    // nothing, because set-made index nodes have a null declaration. With neither, set stays -1,
    // and buildParameter refuses any identifier that uses such an index.
    int rangeNode = setRange[node];
    if (rangeNode < 0 && decl[node]->contains("range"))
      rangeNode = find(text(*decl[node], "range", where(node)), p.nodes[node].root, node_type::Set, node, "set");
    if (rangeNode >= 0) {
      ident.set = setOf(rangeNode);
      p.sets[ident.set].indices.push_back(p.nodes[node].ident);
    }
  }

  // Element parameters store element numbers as integers and string parameters store texts. Only
  // plain parameters and variables read "storage", which defaults to double.
  void buildParameter(int node) {
    const json& j = *decl[node];
    const int type = p.nodes[node].type;
    const int root = p.nodes[node].root;
    int storageCode = storage::Double;
    int identType = type == node_type::Variable ? ident_type::Variable : ident_type::Parameter;
    if (type == node_type::ElementParameter) {
      storageCode = storage::Int;
      identType = ident_type::ElementParameter;
    } else if (type == node_type::StringParameter) {
      storageCode = storage::String;
      identType = ident_type::StringParameter;
    } else if (j.contains("storage")) {
      const std::string s = text(j, "storage", where(node));
      if (s == "integer") storageCode = storage::Int;
      else if (s == "bool") storageCode = storage::Bool;
      else if (s != "double") modelError(where(node) + "storage must be double, integer or bool");
    }
    Identifier& ident = newIdentifier(node, identType, storageCode);
    p.nodes[node].unit = optionalText(node, "unit");
    // Indices must be distinct and must have a range. Each position records its range set, which
    // the data rows check element names against.
    if (j.contains("index")) {
      for (const std::string& name : nameList(node, "index")) {
        const int indexNode = find(name, root, node_type::Index, node, "index");
        const int index = p.nodes[indexNode].ident;
        for (int known : ident.indices) {
          if (known == index) modelError(where(node) + "index '" + name + "' appears twice");
        }
        if (p.idents[index]->set < 0) modelError(where(node) + "index '" + name + "' has an empty range");
        ident.indices.push_back(index);
        ident.rangeSets.push_back(p.idents[index]->set);
      }
    }
    // This is checked before any row is read into tuple, which has room for only kMaxDimension
    // positions.
    if (ident.indices.size() > size_t(kMaxDimension)) modelError(where(node) + "at most 32 indices");
    ident.numbers = SparseStore<double>(ident.dimension());
    ident.texts = SparseStore<std::string>(ident.dimension());
    // The range must be set before "default" and "value" are read, because number resolves element
    // names against elementRange.
    if (type == node_type::ElementParameter) {
      ident.elementRange = setOf(find(text(j, "range", where(node)), root, node_type::Set, node, "set"));
    }
    // The default is read before any value, because store keeps only values that differ from it.
    if (j.contains("default")) {
      if (storageCode == storage::String) ident.defaultText = text(j, "default", where(node));
      else ident.defaultNumber = number(ident, j["default"], where(node) + "default: ");
    }
    if (j.contains("value")) {
      if (!ident.indices.empty()) modelError(where(node) + "\"value\" is for scalars; use \"data\"");
      store(ident, nullptr, j["value"], where(node));
    }
    if (j.contains("data")) {
      if (ident.indices.empty()) modelError(where(node) + "\"data\" is for indexed identifiers; use \"value\"");
      if (!j["data"].is_array()) modelError(where(node) + "\"data\" must be a list of rows");
      int32_t tuple[kMaxDimension];
      int row = 0;
      for (const json& r : j["data"]) {
        ++row;
        const std::string at = where(node) + "row " + std::to_string(row) + ": ";
        // A row gives one element name per index, in index order, then the value. With indices (i,
        // j), a row reads ["a", "b", 2.5].
        if (!r.is_array() || r.size() != ident.indices.size() + 1)
          modelError(at + "a row holds " + std::to_string(ident.indices.size()) + " element names and a value");
        for (size_t k = 0; k < ident.indices.size(); ++k) {
          tuple[k] = element(ident.rangeSets[k], r[k], at);
        }
        store(ident, tuple, r[ident.indices.size()], at);
      }
    }
  }

  // The name is looked up in the root set's index, and the element must then be a member of this
  // set itself. So a root element outside a subset is refused.
  int32_t element(int set, const json& name, const std::string& at) {
    const Set& s = p.sets[set];
    const Set& root = p.sets[s.root];
    if (!name.is_string()) modelError(at + "element names must be texts");
    const int32_t e = root.names.find(name.get<std::string>());
    if (e == 0 || !s.has(e))
      modelError(at + "element '" + name.get<std::string>() + "' is not in set '" + p.idents[s.ident]->name + "'");
    return e;
  }

  // An element parameter's value is its element number, returned as a double. A bool accepts true,
  // false, 0 or 1. An integer must be whole with magnitude at most 2147483647, so 3.0 passes and
  // 3.5 does not.
  double number(const Identifier& ident, const json& v, const std::string& at) {
    if (ident.type == ident_type::ElementParameter) return element(ident.elementRange, v, at);
    if (ident.storage == storage::Bool && v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (!v.is_number()) modelError(at + "a number is needed");
    const double x = v.get<double>();
    if (ident.storage == storage::Bool && x != 0 && x != 1) modelError(at + "a bool value is 0 or 1");
    if (ident.storage == storage::Int && (x != std::floor(x) || std::fabs(x) > 2147483647.0))
      modelError(at + "an integer value must be whole");
    return x;
  }

  // A null tuple addresses the scalar. A value equal to the default is erased rather than
  // assigned, so the stores hold only values that differ from it.
  void store(Identifier& ident, const int32_t* tuple, const json& v, const std::string& at) {
    if (ident.storage == storage::String) {
      if (!v.is_string()) modelError(at + "a text is needed");
      if (v.get<std::string>() != ident.defaultText) ident.texts.assign(tuple, v.get<std::string>());
      else ident.texts.erase(tuple);
      return;
    }
    const double x = number(ident, v, at);
    if (x != ident.defaultNumber) ident.numbers.assign(tuple, x);
    else ident.numbers.erase(tuple);
  }

  // Reads the arguments into parallel name and type lists, then one action chosen by "kind". The
  // procedure's number is set on the node only after every check has passed.
  void buildProcedure(int node) {
    const json& j = *decl[node];
    const int root = p.nodes[node].root;
    Procedure proc;
    proc.name = p.nodes[node].relativeName;
    proc.node = node;
    bool optionalSeen = false;
    if (j.contains("arguments")) {
      if (!j["arguments"].is_array()) modelError(where(node) + "\"arguments\" must be a list");
      for (const json& a : j["arguments"]) {
        if (!a.is_object()) modelError(where(node) + "each argument must be an object");
        const std::string name = text(a, "name", where(node) + "argument");
        const std::string kind = text(a, "type", where(node) + "argument '" + name + "'");
        // A type code combines the kind with flag bits and the optional bit; masking with
        // arg_kind::KindMask recovers the kind.
        int code = kind == "double" ? arg_kind::Double : kind == "integer" ? arg_kind::Int : kind == "string" ? arg_kind::String : 0;
        if (code == 0) modelError(where(node) + "argument '" + name + "': type must be double, integer or string");
        if (a.contains("flags")) {
          if (!a["flags"].is_number_integer() || (a["flags"].get<int>() & ~arg_kind::Flags) != 0)
            modelError(where(node) + "argument '" + name + "': flags are bits 0x10 to 0x70");
          code |= a["flags"].get<int>();
        }
        const bool optional = a.contains("optional") && a["optional"].is_boolean() && a["optional"].get<bool>();
        if (optional) code |= arg_kind::Optional;
        // Once one argument is optional, every later one must be too. So double, optional integer,
        // double is refused.
        if (optionalSeen && !optional) modelError(where(node) + "optional arguments come last");
        optionalSeen = optionalSeen || optional;
        proc.argumentNames.push_back(name);
        proc.argumentTypes.push_back(code);
      }
    }
    if (proc.argumentTypes.size() > size_t(kMaxArguments)) {
      modelError(where(node) + "at most " + std::to_string(kMaxArguments) + " arguments");
    }
    if (!j.contains("action") || !j["action"].is_object()) modelError(where(node) + "\"action\" must be an object");
    const json& a = j["action"];
    const std::string kind = text(a, "kind", where(node) + "action");
    // Uses the same lookup order as find, prefix first from a library. It accepts only nodes that
    // have an identifier that is not set-like, so sections, procedures, sets and indices are
    // refused.
    const auto identifier = [&](const std::string& name) {
      const auto it = p.nodeByName.find(name.find("::") == std::string::npos && root != 0 ? p.prefixes[root] + "::" + name : name);
      const auto jt = it != p.nodeByName.end() ? it : p.nodeByName.find(name);
      if (jt == p.nodeByName.end() || p.nodes[jt->second].ident < 0 || p.idents[p.nodes[jt->second].ident]->setLike())
        modelError(where(node) + "unknown parameter or variable '" + name + "'");
      return p.nodes[jt->second].ident;
    };
    if (kind == "store") {
      proc.kind = Procedure::Kind::Store;
      for (const std::string& t : nameList(node, "action", "targets")) proc.targets.push_back(identifier(t));
      // Argument k is stored into target k, so the two lists must be the same length. Each target
      // must be a scalar, and must hold text exactly when its argument is a text.
      if (proc.targets.size() != proc.argumentTypes.size()) modelError(where(node) + "one target per argument");
      for (size_t k = 0; k < proc.targets.size(); ++k) {
        const Identifier& t = *p.idents[proc.targets[k]];
        const bool textArg = (proc.argumentTypes[k] & arg_kind::KindMask) == arg_kind::String;
        if (!t.indices.empty() || textArg != (t.storage == storage::String) || t.type == ident_type::ElementParameter)
          modelError(where(node) + "target '" + t.name + "' must be a scalar of the argument's kind");
      }
    } else if (kind == "scale") {
      proc.kind = Procedure::Kind::Scale;
      proc.targets.push_back(numericTarget(node, identifier(text(a, "target", where(node)))));
      proc.factor = operand(proc, a, "factor");
    } else if (kind == "product") {
      proc.kind = Procedure::Kind::Product;
      const int target = numericTarget(node, identifier(text(a, "target", where(node))));
      proc.targets.push_back(target);
      // positions records where each of the factor's indices sits in the target's index list. A
      // target on (i, j) and a factor on (j) give positions {1}, and a factor index the target
      // lacks is refused.
      for (const std::string& f : nameList(node, "action", "factors")) {
        const int factor = numericTarget(node, identifier(f));
        std::vector<int> positions;
        for (int index : p.idents[factor]->indices) {
          const auto& ti = p.idents[target]->indices;
          const auto at = std::find(ti.begin(), ti.end(), index);
          if (at == ti.end()) modelError(where(node) + "factor '" + f + "' has an index the target lacks");
          positions.push_back(static_cast<int>(at - ti.begin()));
        }
        proc.factors.push_back(factor);
        proc.factorPositions.push_back(std::move(positions));
      }
      if (a.contains("divisor")) {
        // A divisor of 0 is refused here; without "divisor" it stays 1.
        if (!a["divisor"].is_number() || a["divisor"].get<double>() == 0) modelError(where(node) + "\"divisor\" must be a number other than 0");
        proc.divisor = a["divisor"].get<double>();
      }
    } else if (kind == "fail") {
      proc.kind = Procedure::Kind::Fail;
      if (!a.contains("code") || !a["code"].is_number_integer() || a["code"].get<int>() == 1)
        modelError(where(node) + "a fail action needs a whole \"code\" other than 1");
      proc.failCode = a["code"].get<int>();
      proc.failText = text(a, "text", where(node) + "action");
    } else {
      modelError(where(node) + "action kind must be store, scale, product or fail");
    }
    // Any kind of action may also give a result, either a literal or a numeric argument.
    if (a.contains("result")) {
      proc.hasResult = true;
      proc.result = operand(proc, a, "result");
    }
    p.nodes[node].procedure = static_cast<int>(p.procedures.size());
    p.procedures.push_back(std::move(proc));
  }

  // Reads a list one level down, such as action.targets. Unlike the two-argument form, it does not
  // accept a single name.
  std::vector<std::string> nameList(int node, const char* object, const char* key) {
    const json& v = (*decl[node])[object];
    if (!v.contains(key) || !v[key].is_array()) modelError(where(node) + "\"" + key + "\" must be a list of names");
    std::vector<std::string> names;
    for (const json& n : v[key]) {
      if (!n.is_string()) modelError(where(node) + "\"" + key + "\" must be a list of names");
      names.push_back(n.get<std::string>());
    }
    return names;
  }

  // Returns the identifier unchanged when it holds numbers; text storage and element parameters
  // are refused.
  int numericTarget(int node, int ident) {
    const Identifier& t = *p.idents[ident];
    if (t.storage == storage::String || t.type == ident_type::ElementParameter)
      modelError(where(node) + "'" + t.name + "' must hold numbers");
    return ident;
  }

  // Gives a literal number, or the position of the first argument with that name whose kind is not
  // text. Anything else ends the load.
  static Operand operand(const Procedure& proc, const json& a, const char* key) {
    Operand o;
    if (!a.contains(key)) modelError("procedure '" + proc.name + "': the action needs \"" + key + "\"");
    const json& v = a[key];
    if (v.is_number()) {
      o.literal = v.get<double>();
      return o;
    }
    if (v.is_string()) {
      for (size_t k = 0; k < proc.argumentNames.size(); ++k) {
        if (proc.argumentNames[k] == v.get<std::string>() && (proc.argumentTypes[k] & arg_kind::KindMask) != arg_kind::String) {
          o.argument = static_cast<int>(k);
          return o;
        }
      }
    }
    modelError("procedure '" + proc.name + "': \"" + key + "\" must be a number or a numeric argument");
  }
};

// Line and column (1-based) of a byte position in the text.
void lineAndColumn(const std::string& text, size_t byte, int& line, int& column) {
  line = 1;
  column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

// The library's text of a JSON error without its "[json.exception...] "
// tag and, for a parse error, without the position (reported apart).
std::string reasonOf(const json::exception& e) {
  // For a parse error, the text after the first ": " that follows "parse error" is kept, which
  // drops both the tag and the position. Other errors lose only a leading tag, and any other text
  // is returned unchanged.
  std::string reason = e.what();
  if (const size_t at = reason.find("parse error"); at != std::string::npos) {
    if (const size_t colon = reason.find(": ", at); colon != std::string::npos) return reason.substr(colon + 2);
  }
  if (const size_t tag = reason.find("] "); reason.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) {
    return reason.substr(tag + 2);
  }
  return reason;
}

// The content of a regular file of at most kMaxProjectBytes; false with the
// reason otherwise. Opened without blocking (a FIFO would wait for a
// writer) and checked on the open file, so nothing can be swapped in between.
bool readRegularFile(const std::string& path, std::string& content, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  const std::string tooLarge = "larger than " + std::to_string(kMaxProjectBytes) + " bytes";
  if (static_cast<uint64_t>(info.st_size) > kMaxProjectBytes) {
    reason = tooLarge;
    return false;
  }
  // Read one byte more than allowed, to see a file that grew since fstat.
  content.resize(static_cast<size_t>(info.st_size) + 1);
  size_t have = 0;
  for (;;) {
    // When the buffer fills, a file already above kMaxProjectBytes is too large; otherwise the
    // buffer doubles, up to kMaxProjectBytes + 1. A 10-byte file gets 11 bytes of room, reads 10,
    // then reads 0 and stops.
    if (have == content.size()) {
      if (content.size() > kMaxProjectBytes) {
        reason = tooLarge;
        return false;
      }
      content.resize(std::min(content.size() * 2, kMaxProjectBytes + 1));
    }
    const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // Drops the spare room that was never filled.
  content.resize(have);
  return true;
}

// Whether objects and lists nest deeper than kMaxProjectNesting, counted on
// the text before parsing: the loader recurses along the nesting.
bool nestedTooDeep(const std::string& text) {
  // Brackets inside strings are skipped, and a backslash skips the character after it, so an
  // escaped quote does not end the string. Extra closers can take depth below 0; such text is left
  // for the parser to refuse.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxProjectNesting) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

// Checks run in order: reading the file, counting nesting, parsing, then the model. Each failure
// fills error and returns null, and line and column are set only for a parse error.
std::unique_ptr<Project> loadProject(const std::string& path, LoadError& error) {
  std::string text;
  if (std::string reason; !readRegularFile(path, text, reason)) {
    error.code = code::ProjectUnreadable;
    error.text = "Cannot open project file '" + path + "': " + reason;
    return nullptr;
  }
  if (nestedTooDeep(text)) {
    error.code = code::ProjectInvalid;
    error.text = "Project file '" + path + "': more than " + std::to_string(kMaxProjectNesting) +
                 " levels of nesting";
    return nullptr;
  }
  json file;
  try {
    file = json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser counts from 1 and points at the last byte it read.
    lineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0, error.line, error.column);
    error.code = code::ProjectNotJson;
    error.text = "Project file '" + path + "', line " + std::to_string(error.line) + ", column " +
                 std::to_string(error.column) + ": invalid JSON (" + reasonOf(e) + ")";
    return nullptr;
  } catch (const json::exception& e) {
    // A number beyond the range of a double, and the like: no position.
    error.code = code::ProjectNotJson;
    error.text = "Project file '" + path + "': invalid JSON (" + reasonOf(e) + ")";
    return nullptr;
  }
  auto project = std::make_unique<Project>();
  project->path = path;
  try {
    // A JSON library error raised while the loader reads the tree is also reported as an invalid
    // project, with the library's full text.
    Loader(*project).load(file);
  } catch (const ModelError& e) {
    error.code = code::ProjectInvalid;
    error.text = "Project file '" + path + "': " + e.text;
    return nullptr;
  } catch (const json::exception& e) {
    error.code = code::ProjectInvalid;
    error.text = "Project file '" + path + "': " + e.what();
    return nullptr;
  }
  return project;
}

}  // namespace velmo_standin
