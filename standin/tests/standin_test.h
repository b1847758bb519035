// Loads a built runtime and calls its entry points by name, the entry's
// type taken from the argument types at the call (pass exact types:
// int, int*, const char16_t*, ...).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codes.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace standin_test {

// The runtime's codes by this runtime's names; handles are made with the
// flags the module uses.
namespace code = velmo_standin::code;
namespace node_type = velmo_standin::node_type;
namespace ident_type = velmo_standin::ident_type;
namespace storage = velmo_standin::storage;
namespace attr = velmo_standin::attr;
namespace arg_kind = velmo_standin::arg_kind;
namespace walk_position = velmo_standin::walk_position;
using velmoifc_2_21::DefaultHandleFlags;
using velmoifc_2_21::ExtraHandleFlag;

using SR = velmoifc_2_21::StringRecordT<char16_t>;
using VR = velmoifc_2_21::ValueRecordT<char16_t>;
using SRA = velmoifc_2_21::StringRecordT<char>;
using VRA = velmoifc_2_21::ValueRecordT<char>;

inline const std::string kDir314 = VELMO_STANDIN_DIR_314;
inline const std::string kDir313Uni = VELMO_STANDIN_DIR_313UNI;
inline const std::string kDir313Asc = VELMO_STANDIN_DIR_313ASC;
inline const std::string kDir314Sparse = VELMO_STANDIN_DIR_314_SPARSE;
inline const std::string kTransport = VELMO_STANDIN_TRANSPORT_PROJECT;

inline int* const kNoInts = nullptr;

class Runtime {
 public:
  explicit Runtime(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) {
      ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
    }
  }
  ~Runtime() {
    if (handle != nullptr) dlclose(handle);
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void* symbol(const char* name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }

  template <class R = int, class... A>
  R call(const char* name, A... args) const {
    void* entry = symbol(name);
    if (entry == nullptr) {
      ADD_FAILURE() << name << " is not exported";
      if constexpr (!std::is_void_v<R>) return R{};
      else return;
    }
    return reinterpret_cast<R (*)(A...)>(entry)(args...);
  }

  // Runs a call that writes an output record of `units` room; the text and
  // the record's returned length.
  template <class C = char16_t, class F>
  std::pair<std::basic_string<C>, int> record(F&& fill, int units = 256) const {
    std::vector<C> buffer(size_t(std::max(units, 1)), C{});
    velmoifc_2_21::StringRecordT<C> r{units, buffer.data()};
    const int status = fill(&r);
    EXPECT_EQ(status, 1) << lastErrorText();
    return {std::basic_string<C>(buffer.data()), r.length};
  }

  std::pair<int, std::u16string> lastError(const char* entry = "VelmoAPILastErrorW") const {
    int code = 0;
    std::vector<char16_t> buffer(4096, u'\0');
    call(entry, &code, buffer.data());
    return {code, std::u16string(buffer.data())};
  }
  std::string lastErrorText() const;

 private:
  void* handle;
};

std::string utf8(const std::u16string& text);

// The current-generation runtime with the example project open, and the
// hooks reset.
class Transport : public ::testing::Test {
 protected:
  static Runtime& rt();
  void SetUp() override;
  void TearDown() override;

  int project = 0;
  int handle(const std::u16string& name, const int* domain = nullptr, const int* slicing = nullptr) const;
  int node(const std::u16string& name) const;
  int element(int set, const std::u16string& name) const;
  // Fails the test unless the call failed with `code`; gives the error text.
  std::u16string expectFailure(int status, int code) const;
  // Every value of a handle through ValueNextMulti: flattened tuples and the cells.
  std::pair<std::vector<int>, std::vector<VR>> readAll(int h, int tupleLength, int batch = 1024) const;
  double number(int h, std::vector<int> tuple) const;
  void assign(int h, std::vector<int> tuple, double value) const;
  int card(int h) const;
};

}  // namespace standin_test
