// Names for parameterised cases, so that every run lists the same test
// names (gtest otherwise shows a parameter it cannot print as its bytes).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velmo_test {

// Names each case by its `name` field, for INSTANTIATE_TEST_SUITE_P.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace velmo_test
