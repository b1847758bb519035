// The in-memory model of one open project: the node tree, sets, identifiers
// with their data, and procedures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar.h"
#include "codes.h"
#include "element_name_index.h"
#include "members.h"
#include "sparse_store.h"

namespace velmo_standin {

inline constexpr int kMaxDimension = 32;
// Beyond the 32 a model normally declares, so that callers' handling of
// long argument lists can be tried. ProcedureHandleCreate writes one type per
// argument into an array whose size it is not told: callers give room for this many.
inline constexpr int kMaxArguments = 1024;

struct Calendar {
  int64_t begin = 0;  // start of slot 1, seconds since 1970
  TimeUnit unit = TimeUnit::Day;
  int64_t step = 86400;
  int slots = 0;
  std::string beginText, endText;  // as the project file gave them
};

struct Set {
  int ident = -1;     // the set's identifier
  int superset = -1;  // -1 for a root set
  int root = -1;      // the root set (itself for a root set)
  std::vector<int> subsets;
  std::vector<int> indices;  // index identifiers made for this set
  Members members;           // by element number of the root set
  ElementNameIndex names;    // root sets only
  std::unique_ptr<Calendar> calendar;  // root calendars only

  bool has(int32_t e) const { return members.has(e); }
};

struct Identifier {
  std::string name;  // relative name
  int node = -1;
  int type = 0;
  int storage = storage::Double;
  int set = -1;                // sets: the set; indices: the range set (-1: empty range)
  std::vector<int> indices;    // declaration: index identifiers
  std::vector<int> rangeSets;  // per index position: the set of its elements
  int elementRange = -1;       // element parameters: their range set
  double defaultNumber = 0;
  std::string defaultText;
  SparseStore<double> numbers;
  SparseStore<std::string> texts;
  int version = 1;

  bool setLike() const { return type == ident_type::RootSet || type == ident_type::Subset || type == ident_type::Index; }
  int dimension() const { return setLike() ? 1 : static_cast<int>(indices.size()); }
};

// A number given literally or by an argument of the run.
struct Operand {
  int argument = -1;  // -1: use `literal`
  double literal = 0;
};

struct Procedure {
  std::string name;
  int node = -1;
  std::vector<std::string> argumentNames;
  std::vector<int> argumentTypes;
  enum class Kind { Store, Scale, Product, Fail } kind = Kind::Store;
  std::vector<int> targets;  // store: one per argument; scale, product: one
  std::vector<int> factors;  // product: identifiers
  std::vector<std::vector<int>> factorPositions;  // product: target position of each factor index
  Operand factor;            // scale
  double divisor = 1;        // product
  int failCode = 0;
  std::string failText;
  bool hasResult = false;
  Operand result;
};

struct Node {
  std::string name;          // own name
  std::string relativeName;  // prefix::name in a library
  int type = 0;
  int parent = -1;
  std::vector<int> children;
  int root = 0;  // root position
  int ident = -1;
  int procedure = -1;
  std::string text, comment, unit;
  std::vector<std::pair<std::string, std::string>> annotations;
};

struct Project {
  int id = 0;
  std::string commandLine;
  std::string path;
  int nodeBase = 0;  // number of node 0
  std::vector<Node> nodes;
  std::vector<int> roots;             // node of each root position
  std::vector<std::string> prefixes;  // per root position ("" for the model)
  std::unordered_map<std::string, int> nodeByName;  // relative name -> node
  std::vector<std::unique_ptr<Identifier>> idents;
  std::vector<Set> sets;
  std::vector<Procedure> procedures;
};

// What loadProject reads: a regular file of at most kMaxProjectBytes,
// nested (objects and lists) at most kMaxProjectNesting levels deep.
inline constexpr size_t kMaxProjectBytes = size_t(64) << 20;
inline constexpr int kMaxProjectNesting = 256;

// The project file at `path` as a project, or an error code with its text
// (and the JSON error's line and column when there is one).
struct LoadError {
  int code = 0;
  std::string text;
  int line = 0, column = 0;
};
std::unique_ptr<Project> loadProject(const std::string& path, LoadError& error);

}  // namespace velmo_standin
