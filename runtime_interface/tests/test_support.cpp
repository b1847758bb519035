#include "test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velmo_platform/platform_internal.h"
#include "velmo_runtime_interface/velmo_interface.h"

std::vector<std::string>& unloadLog() {
  // Never destroyed: libraries still report while the process exits.
  static auto* log = new std::vector<std::string>;
  return *log;
}

extern "C" __attribute__((visibility("default"))) void velmo_test_unload_log(const char* role) {
  unloadLog().emplace_back(role);
}

std::string thrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const velmoifc_2_21::MethodNotSupportedException& e) {
    return std::string("MNS:") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

namespace {

// Every test starts without a library search directory, as a process of
// its own would, whether ctest runs the tests one by one or all together.
class FreshSearchDirectory : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { velmo_platform::resetLibrarySearchDirectory(); }
};

[[maybe_unused]] const bool kRegistered =
    (testing::UnitTest::GetInstance()->listeners().Append(new FreshSearchDirectory), true);

}  // namespace
