#include "velmo_api.h"

#include <iostream>
#include <utility>

#include "velmo_bridge/index_domains.h"
#include "velmo_bridge/runtime_access.h"
#include "velmo_platform/platform.h"

namespace velmo_bridge {

namespace {

// The owner object of the most recent construction. The cell holds a strong
// reference, released at interpreter exit (releaseCurrentOwner) while Python
// still runs. At unload it is released only while the interpreter still
// runs: after finalisation no Python object may be touched, so it is left.
class OwnerCell {
 public:
  ~OwnerCell() {
    if (object_ == nullptr || !Py_IsInitialized()) return;
    const PyGILState_STATE gil = PyGILState_Ensure();
    Py_CLEAR(object_);
    PyGILState_Release(gil);
  }

  // The previous value is dropped before the new one is stored: dropping it
  // may run arbitrary Python code, among it the destructor of the VelmoAPI
  // it held, which stores None here; the new value must come after that.
  void replace(py::object value) {
    while (object_ != nullptr) {
      PyObject* previous = std::exchange(object_, nullptr);
      Py_DECREF(previous);
    }
    object_ = value.release().ptr();
  }

  py::object get() const { return py::reinterpret_borrow<py::object>(object_); }

 private:
  PyObject* object_ = nullptr;
};

// Releases the current interface at unload (the cell lives in
// runtime_access.cpp and never goes away by itself).
struct CurrentInterfaceRelease {
  ~CurrentInterfaceRelease() { releaseCurrentInterface(); }
};

// Both cells are process-wide. Declared in this order, they are released at
// unload in the reverse one: the interface first (unloading the runtime when
// it was the last holder), then the owner object.
OwnerCell current_api_object;
CurrentInterfaceRelease current_interface_release;

std::string runtimeNotFoundMessage(const std::string& directory) {
  using velmo_platform::kRuntime313FileName;
  using velmo_platform::kRuntime314FileName;
  const std::string where = directory.empty()
                                ? std::string("in the process or on the library search path (empty directory)")
                                : "in directory '" + directory + "'";
  return "[VelmoAPI] No usable Velmo runtime found " + where + ": tried " + kRuntime314FileName + ", then " +
         kRuntime313FileName + "; only " + kRuntime314FileName + " (the current generation) is supported";
}

}  // namespace

VelmoAPI::VelmoAPI(const std::string& directory, const std::u16string& command_line, py::object owner, bool flag)
    : extra_handle_flag(flag) {
  installInterface(directory);
  if (!directory.empty()) {
    openProject(command_line);
  } else {
    attached = true;
  }
  current_api_object.replace(std::move(owner));
}

VelmoAPI::~VelmoAPI() {
  try {
    for (auto& [name, entry] : all_model_identifiers) {
      if (entry.data_handle != -1) {
        try {
          deleteIdentifierHandle(entry.data_handle);
        } catch (const VelmoException& e) {
          std::cerr << "Error deleting handle: " << e.what() << '\n';
        }
      }
      if (entry.procedure_handle != -1) {
        try {
          deleteProcedureHandle(entry.procedure_handle);
        } catch (const VelmoException& e) {
          std::cerr << "Error deleting procedure handle: " << e.what() << '\n';
        }
      }
    }
    if (!attached) {
      closeProject();
      runtime_interface.reset();
    }
  } catch (...) {
    std::cerr << "Error deleting handles\n";
  }
  if (data_handle_count != 0) std::cerr << "Warning: " << data_handle_count << " data handles were not deleted\n";
  if (procedure_handle_count != 0) {
    std::cerr << "Warning: " << procedure_handle_count << " procedure handles were not deleted\n";
  }
  std::cerr.flush();
  current_api_object.replace(py::none());
}

void VelmoAPI::handle_error(int32_t status) { raiseForStatus(*runtime_interface, status); }

void VelmoAPI::closeProject() {
  const int32_t status = runtime_interface->ProjectClose(project_handle, 0);
  try {
    handle_error(status);
  } catch (...) {
    std::cerr << "Could not close velmo project properly\n";
  }
  project_handle = 0;
}

py::object VelmoAPI::get_current_velmo_api() { return current_api_object.get(); }

void VelmoAPI::releaseCurrentOwner() { current_api_object.replace(py::none()); }

void VelmoAPI::installInterface(const std::string& directory) {
  std::shared_ptr<WideInterface> found = velmoifc_2_21::getRuntimeInterface(true, directory.c_str());
  if (!found) throw VelmoPyException(BridgeErrorCode::Bridge, runtimeNotFoundMessage(directory));
  runtime_interface = std::move(found);
  publishCurrentInterface(runtime_interface);
}

int32_t VelmoAPI::openProject(const std::u16string& command_line) {
  const int32_t status = runtime_interface->ProjectOpen(command_line.c_str(), &project_handle);
  handle_error(status);
  return status;
}

int32_t VelmoAPI::deleteIdentifierHandle(int32_t handle) {
  const int32_t status = runtime_interface->IdentifierHandleDelete(handle);
  handle_error(status);
  --data_handle_count;
  return status;
}

int32_t VelmoAPI::deleteProcedureHandle(int32_t handle) {
  const int32_t status = runtime_interface->ProcedureHandleDelete(handle);
  handle_error(status);
  --procedure_handle_count;
  return status;
}

}  // namespace velmo_bridge
