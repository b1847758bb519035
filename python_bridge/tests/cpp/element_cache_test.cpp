// Entries by element number.
#include <gtest/gtest.h>

#include <cstdint>

#include "velmo_bridge/element_cache.h"

namespace velmo_bridge {
namespace {

// Covers small, negative and maximal element numbers, and both sides of 1 << 22.
TEST(ElementCache, KeepsEntriesOfSmallAndLargeElementNumbers) {
  ElementCache<int> cache;
  // Each element stores element / 2 + 1, so 5 stores 3 and 2147483647 stores 1073741824.
  for (const int32_t element : {0, 5, 1 << 22, (1 << 22) - 1, 2147483647, -3}) cache.at(element) = element / 2 + 1;
  for (const int32_t element : {0, 5, 1 << 22, (1 << 22) - 1, 2147483647, -3}) EXPECT_EQ(cache.at(element), element / 2 + 1);
  // Element 6 was never written and reads 0.
  EXPECT_EQ(cache.at(6), 0);
}

}  // namespace
}  // namespace velmo_bridge
