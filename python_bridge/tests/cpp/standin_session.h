// The bridge's C++ tests against the stand-in runtime: a fixture that opens
// a fresh project on the interface the bridge uses (published as the
// current interface), the runtime's test hooks, and small helpers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmo_bridge/runtime_access.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/runtime_locator.h"

namespace velmo_bridge::testing_support {

inline std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The stand-in's test hooks, reached in the library the interface loaded.
class Hooks {
 public:
  Hooks() {
    const std::string path = std::string(STANDIN_DIR_314) + "/libvelmo3.so";
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library_ == nullptr) ADD_FAILURE() << "the stand-in runtime is not loaded: " << path;
  }
  ~Hooks() {
    if (library_ != nullptr) dlclose(library_);
  }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // The next `times` calls of the entry point (on `target` only, when given)
  // fail with `code` and `text`.
  void failNext(const char* entry, int times, int code, const char* text = nullptr, const char* target = nullptr) {
    ASSERT_EQ(get<int (*)(const char*, int, int, const char*, const char*)>("StandinFailNext")(entry, times, code,
                                                                                              text, target),
              1)
        << entry;
  }
  // The first `pass` calls run, the next `times` fail (times < 0: every later one).
  void failAfter(const char* entry, int pass, int times, int code, const char* text = nullptr) {
    ASSERT_EQ(get<int (*)(const char*, int, int, int, const char*, const char*)>("StandinFailAfter")(
                  entry, pass, times, code, text, nullptr),
              1)
        << entry;
  }
  int calls(const char* entry) { return get<int (*)(const char*)>("StandinCallCount")(entry); }
  // The counts passed (or delivered) by every call of a multi-value entry.
  std::vector<int> batches(const char* entry) {
    auto counts = get<int (*)(const char*, int*, int)>("StandinMultiCallCounts");
    std::vector<int> out(static_cast<size_t>(std::max(counts(entry, nullptr, 0), 0)));
    counts(entry, out.data(), static_cast<int>(out.size()));
    return out;
  }
  void reset() { get<void (*)()>("StandinReset")(); }

 private:
  template <class Fn>
  Fn get(const char* name) {
    void* symbol = library_ != nullptr ? dlsym(library_, name) : nullptr;
    if (symbol == nullptr) throw std::runtime_error(std::string("no hook ") + name);
    return reinterpret_cast<Fn>(symbol);
  }
  void* library_ = nullptr;
};

// Every test opens the project anew (fresh data, hooks reset) and closes it.
class StandinSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    publishCurrentInterface(velmoifc_2_21::getRuntimeInterface(true, STANDIN_DIR_314));
    ASSERT_NE(currentInterface(), nullptr);
  }
  static void TearDownTestSuite() { releaseCurrentInterface(); }

  void SetUp() override {
    hooks = std::make_unique<Hooks>();
    hooks->reset();
    ASSERT_EQ(runtime().ProjectOpen(wide(VALUES_PROJECT).c_str(), &project_), 1);
  }
  void TearDown() override {
    runtime().ProjectClose(project_, 0);
    hooks->reset();
    hooks.reset();
  }

  static WideInterface& runtime() { return *currentInterface(); }

  int32_t handle(const std::u16string& name) {
    int32_t h = 0;
    const int32_t flags = velmoifc_2_21::DefaultHandleFlags;
    EXPECT_EQ(runtime().IdentifierHandleCreate(name.c_str(), nullptr, nullptr, flags, &h), 1)
        << "no handle of " << std::string(name.begin(), name.end());
    return h;
  }
  // Adds `count` elements named <prefix>0, <prefix>1, ... to a root set.
  void addElements(const std::u16string& set, const std::string& prefix, int count) {
    const int32_t h = handle(set);
    for (int k = 0; k < count; ++k) {
      int32_t element = 0, created = 0;
      ASSERT_EQ(runtime().SetElementNumber(h, wide(prefix + std::to_string(k)).c_str(), 1, &element, &created), 1);
    }
    runtime().IdentifierHandleDelete(h);
  }
  int32_t card(const std::u16string& name) {
    const int32_t h = handle(name);
    int32_t n = -1;
    runtime().ValueCard(h, &n);
    runtime().IdentifierHandleDelete(h);
    return n;
  }

  std::unique_ptr<Hooks> hooks;

 private:
  int32_t project_ = 0;
};

}  // namespace velmo_bridge::testing_support
