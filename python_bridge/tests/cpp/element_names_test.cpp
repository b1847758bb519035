// Element names kept by element number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmo_bridge/element_names.h"

namespace velmo_bridge {
namespace {

// Names kept by element number: on either side of a page's edge, past the
// directly indexed numbers, and an empty name kept apart from none.
TEST(ElementNamesKept, AreFoundByNumberWhereverTheyLie) {
  ElementNames names;
  const std::vector<int32_t> elements = {1, 4095, 4096, 4097, 70000, (1 << 24) - 1, 1 << 24, 2147483647, -7};
  for (const int32_t element : elements) names.keep(element, "name-" + std::to_string(element));
  names.keep(12, "");
  for (const int32_t element : elements) EXPECT_EQ(names.find(element), "name-" + std::to_string(element)) << element;
  EXPECT_NE(names.find(12).data(), nullptr) << "an empty name is kept";
  EXPECT_TRUE(names.find(12).empty());
  for (const int32_t element : {0, 2, 4094, 8191, 70001, 5000000, 1 << 25}) {
    EXPECT_EQ(names.find(element).data(), nullptr) << element;
  }
}

}  // namespace
}  // namespace velmo_bridge
