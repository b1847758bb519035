// The read against the stand-in runtime: a read never ends short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_session.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {
namespace {

// The fixture and its table helpers (table_session.h).
using namespace testing_support;

class TableRead : public TableSession {};

TEST_F(TableRead, AReadThatFailsInAMiddleBatchRaises) {
  addElements(u"K", "k", 2500);
  const std::vector<std::string> ks = names("k", 2500);
  Texts cells(ks.begin(), ks.end());
  write({{"k", texts(cells)}, {"w", numbers<arrow::DoubleBuilder, double>(std::vector<double>(2500, 1.5))}});
  EXPECT_EQ(read(u"w", {u"k"}), 2500);
  hooks->failAfter("VelmoValueNextMultiW", 1, 1, 17, "lost");
  EXPECT_THROW(read(u"w", {u"k"}), VelmoException);
  hooks->failNext("VelmoSetElementToNameW", 1, 17, "no name");
  EXPECT_THROW(read(u"w", {u"k"}), VelmoException);
  EXPECT_EQ(read(u"w", {u"k"}), 2500);
}

}  // namespace
}  // namespace velmo_bridge
