// VelmoAPI: the object a Python program holds to drive the runtime. It owns
// a wide interface to the runtime, the project it opened, the identifier
// table filled by the model walk, and counts of the handles it created.
#pragma once

#include "python_types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmo_bridge/identifier_info.h"
#include "velmo_bridge/index_domains.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/value_handler.h"
#include "velmo_bridge/velmo_exceptions.h"
#include "velmo_runtime_interface/runtime_locator.h"

namespace velmo_bridge {

namespace py = pybind11;
using velmoifc_2_21::WideInterface;

class VelmoAPI {
 public:
  // An empty directory attaches to a runtime already in the process, with
  // its project already open: nothing is opened, and nothing closed later.
  VelmoAPI(const std::string& directory, const std::u16string& command_line, py::object owner, bool flag);
  ~VelmoAPI();
  VelmoAPI(const VelmoAPI&) = delete;
  VelmoAPI& operator=(const VelmoAPI&) = delete;

  // Throws unless status is 1, with the runtime's own code and text.
  void handle_error(int32_t status);
  void closeProject();

  // The owner object of the most recent construction, None after a
  // destruction; null (a TypeError in Python) before any construction.
  static py::object get_current_velmo_api();
  // Drops the owner object while the interpreter still runs (at its exit),
  // so that an owner holding its own VelmoAPI is destroyed like any other.
  static void releaseCurrentOwner();

  void installInterface(const std::string& directory);
  int32_t openProject(const std::u16string& command_line);
  int32_t deleteIdentifierHandle(int32_t handle);
  int32_t deleteProcedureHandle(int32_t handle);

  // Model walk and identifier table.
  int32_t walk_model(int32_t root);
  void walk_model_recursive(int32_t node, all_model_identifiers_map& table);
  identifier_info& get_identifier_info(const std::u16string& name);
  int32_t create_identifier(const std::u16string& name);
  std::pair<int32_t, std::vector<int32_t>> create_procedure(const std::u16string& name);
  int32_t data_version(const std::u16string& name);
  int32_t identifier_empty(int32_t handle);
  int32_t get_identifier_cardinality(int32_t handle);
  std::vector<std::u16string> get_exposed_identifiers(const std::u16string& name);
  std::u16string get_attribute(int32_t node, int32_t attribute);
  int32_t add_attribute(int32_t node, const std::u16string& text, int32_t attribute);

  int32_t run_procedure(const std::u16string& name, const py::kwargs& arguments);

  // Single values at a tuple (empty: the scalar form) and a set's elements.
  ValueVariant get_value(const std::u16string& name, const std::vector<int32_t>& tuple);
  void add_value(const std::u16string& name, const std::vector<int32_t>& tuple, const ValueVariant& value,
                 const py::dict& options);
  py::list get_set_values(const std::u16string& name);
  std::vector<int32_t> add_set_values(const std::u16string& name, const std::vector<std::u16string>& names);

  // Whole identifiers as dicts and Arrow tables (table_exchange/). `names`
  // of get_values_dataframe_arrow is accepted and not read.
  py::dict get_values(const std::u16string& name);
  py::object get_values_dataframe_arrow(const std::u16string& name, const std::vector<std::u16string>& names);
  void add_values_dataframe_arrow(const std::u16string& name, py::object table, py::dict options);
  void multi_add_values_dataframe_arrow(py::object table, py::dict options);
  void add_values(const std::u16string& name, py::dict values, py::dict options);

  // One runtime call each, status through handle_error. handleName,
  // nodeName, nodeTypeName, attributeName, nodeAttributes, openNode,
  // lookupElement and nextTupleValue have no caller in the module but its
  // tests: it keeps them as part of its surface.
  std::u16string handleName(int32_t handle);
  std::u16string relativeName(int32_t node, int32_t relativeTo);
  std::u16string nodeName(int32_t node);
  std::u16string nodeTypeName(int32_t type);
  std::u16string attributeName(int32_t attribute);
  // The name of the set's element at a 1-based ordinal, whatever its length.
  std::u16string elementNameAt(int32_t set, int32_t ordinal);
  std::vector<int32_t> nodeAttributes(int32_t type);
  int32_t handleFlags(int32_t handle);
  int32_t valueCard(int32_t handle);
  int32_t handleType(int32_t handle);
  int32_t handleStorage(int32_t handle);
  int32_t openNode(int32_t mode, const std::u16string& name);
  int32_t openRoot(int32_t position);
  int32_t rootCount();
  int32_t nodeType(int32_t node);
  int32_t firstChild(int32_t node);
  int32_t nextSibling(int32_t node);
  int32_t openWalkBeginRoot();
  int32_t openWalkEndRoot();
  // The element of a name in a set (looked up only, never created).
  int32_t lookupElement(int32_t set, const std::u16string& name);
  // The next value of the handle's reading, with its tuple.
  struct TupleValue {
    WideInterface::ValueRecord value{};
    std::array<int32_t, kTupleRoom> tuple{};
  };
  TupleValue nextTupleValue(int32_t handle);
  int32_t resetHandle(int32_t handle);

  // The account the handle lists keep of this object (index_domains.h):
  // implicit, so that the object itself is passed where one is asked.
  operator HandleAccount() { return HandleAccount(runtime_interface.get(), data_handle_count, extra_handle_flag); }

  std::shared_ptr<WideInterface> runtime_interface;
  int32_t project_handle = 0;
  set_mappings mappings_by_set;
  all_model_identifiers_map all_model_identifiers;
  int32_t data_handle_count = 0;
  int32_t procedure_handle_count = 0;
  bool extra_handle_flag = false;
  bool attached = false;

 private:
  // Calls `op` with a zeroed int output, passes the status on, returns the output.
  template <class Op>
  int32_t readInt(Op op) {
    int32_t out = 0;
    handle_error(op(&out));
    return out;
  }
  // Calls `op` with a 256-unit name record, passes the status on, returns the name.
  template <class Op>
  std::u16string readName(Op op);
  // Calls `op` with a record of `units`, and once more with the length the
  // runtime reports when the text did not fit; both statuses are passed on.
  template <class Op>
  std::u16string readWholeText(int32_t units, Op op) {
    std::u16string buffer(static_cast<size_t>(units), u'\0');
    WideInterface::StringRecord record{units, buffer.data()};
    handle_error(op(&record));
    if (record.length > units) {
      buffer.assign(static_cast<size_t>(record.length), u'\0');
      record = WideInterface::StringRecord{record.length, buffer.data()};
      handle_error(op(&record));
    }
    return recordText(buffer.data(), buffer.size(), record.length);
  }
};

}  // namespace velmo_bridge

VELMO_BOUND_TYPE(velmo_bridge::VelmoAPI)
