// The write against the stand-in runtime: it refuses what it can before it
// empties anything, and raises the runtime's failures with what became of
// the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_session.h"
#include "velmo_bridge/velmo_exceptions.h"
#include "velmo_test_support/case_names.h"

namespace velmo_bridge {
namespace {

// The fixture and its table helpers (table_session.h).
using namespace testing_support;

class TableWrite : public TableSession {};

// Each case writes a two-column table, i and then `column`, over the session's set I.
struct RefusalCase {
  const char* name;
  std::string column;                     // of identifier n (integer storage) or flag (bool), over i
  std::shared_ptr<arrow::Array> indices;  // of i
  std::shared_ptr<arrow::Array> values;
  ExtendType extend;
  const char* message;  // "" for none: the write goes through
  // The module's own refusal, VelmoPyException(100); else the text
  // conversion's std::runtime_error (RuntimeError in Python).
  bool bridge = true;
};

class Refusals : public TableSession, public ::testing::WithParamInterface<RefusalCase> {};

// `before` holds the identifier's values ahead of the write, so a refusal can be shown to have
// left them as they were.
TEST_P(Refusals, ComeBeforeAnythingIsEmptied) {
  const RefusalCase& c = GetParam();
  const int32_t before = card(wide(c.column));
  std::string message;
  try {
    // When the write goes through, `message` stays "", which a case with no message expects.
    write({{"i", c.indices}, {c.column, c.values}}, c.extend);
  } catch (const VelmoPyException& e) {
    EXPECT_TRUE(c.bridge);
    EXPECT_EQ(e.error_code, 100);
    message = e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.bridge);
    message = e.what();
  }
  EXPECT_EQ(message, c.message);
  // Only a refusal is checked for side effects: it must come before any emptying or batch
  // assignment.
  if (*c.message != '\0') {
    EXPECT_EQ(hooks->calls("VelmoIdentifierEmpty"), 0);
    EXPECT_EQ(hooks->calls("VelmoValueAssignMultiW"), 0);
    EXPECT_EQ(card(wide(c.column)), before);
    EXPECT_EQ(card(u"I"), 3);
  }
}

// "RowLeftOut" has a null index cell and "RowFiltered" a missing element under Filter. In both the
// value "x", which would fail integer conversion, is never read.
INSTANTIATE_TEST_SUITE_P(
    Cells, Refusals,
    ::testing::Values(
        RefusalCase{"TextNoInteger", "n", texts({"a", "b"}), texts({"1", "2.5"}), ExtendType::Extend,
                    "String value '2.5' contains invalid characters for conversion to int (write: column 'n', row 1, "
                    "identifier 'n')",
                    false},
        RefusalCase{"BeyondInt32", "n", texts({"a", "b"}), numbers<arrow::Int64Builder, int64_t>({1, 3000000000}),
                    ExtendType::Extend,
                    "[getValueFromRow] Value 3000000000 on row 1 does not fit the integers of identifier 'n' (write: "
                    "column 'n', row 1, identifier 'n')"},
        RefusalCase{"TwoIntoBool", "flag", texts({"a", "b"}), numbers<arrow::Int64Builder, int64_t>({1, 2}),
                    ExtendType::Extend,
                    "[getValueFromRow] Value 2 on row 1 does not fit bool identifier 'flag', which holds 0 and 1 "
                    "(write: column 'flag', row 1, identifier 'flag')"},
        RefusalCase{"BoolIndex", "n", numbers<arrow::BooleanBuilder, bool>({true}), texts({"1"}), ExtendType::Extend,
                    "[getElementFromRow] Unexpected transfer-type 3 while reading element from row 0 (write: column "
                    "'i', row 0, identifier 'i')"},
        RefusalCase{"MissingUnderError", "n", texts({"a", "zz"}), texts({"1", "2"}), ExtendType::Error,
                    "Element 'zz' not found in set with index i (write: column 'i', row 1, identifier 'i')"},
        // A row left out raises nothing, whatever its value cell holds.
        RefusalCase{"RowLeftOut", "n", texts({std::nullopt, "a"}), texts({"x", "4"}), ExtendType::Extend, ""},
        RefusalCase{"RowFiltered", "n", texts({"zz", "a"}), texts({"x", "4"}), ExtendType::Filter, ""}),
    velmo_test::ByName());

// 2500 rows go out in batches. The first batch of 1024 is assigned before the hook fails the next,
// so 2500 - 1024 = 1476 rows are reported refused.
TEST_F(TableWrite, ARefusedBatchSaysHowManyRowsWereRefused) {
  const std::vector<std::string> ks = names("k", 2500);
  Texts cells(ks.begin(), ks.end());
  hooks->failAfter("VelmoValueAssignMultiW", 1, 1, 17, "no room");
  try {
    write({{"k", texts(cells)}, {"w", numbers<arrow::DoubleBuilder, double>(std::vector<double>(2500, 1.5))}});
    FAIL() << "no failure raised";
  } catch (const VelmoException& e) {
    EXPECT_EQ(e.error_code, 17);
    EXPECT_EQ(std::string(e.what()),
              "Error code: 17, message: no room (write: identifier 'w'; 1476 rows refused, 1024 written before)");
  }
  // The values of the batch that succeeded stay in w.
  EXPECT_EQ(card(u"w"), 1024);
  EXPECT_EQ(hooks->batches("VelmoValueAssignMultiW"), (std::vector<int>{1024}));
}

// When emptying fails, no batch is assigned and n keeps its 2 values.
TEST_F(TableWrite, AFailedEmptyingWritesNothing) {
  hooks->failNext("VelmoIdentifierEmpty", 1, 17, "not now");
  EXPECT_THROW(write({{"i", texts({"a"})}, {"n", texts({"3"})}}), VelmoException);
  EXPECT_EQ(hooks->calls("VelmoValueAssignMultiW"), 0);
  EXPECT_EQ(card(u"n"), 2);
}

// Adding the new elements of k fails before any value of w is assigned. The message names k and
// reports all 4 rows of w as refused, with 0 written.
TEST_F(TableWrite, AFailedElementAdditionRaises) {
  hooks->failAfter("VelmoSetElementNumberW", 2, 1, 17, "full");
  try {
    write({{"k", texts({"x", "y", "z", "u"})}, {"w", numbers<arrow::DoubleBuilder, double>({1, 2, 3, 4})}});
    FAIL() << "no failure raised";
  } catch (const VelmoException& e) {
    EXPECT_EQ(e.error_code, 17);
    EXPECT_NE(std::string(e.what()).find("identifier 'k'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("4 rows for identifier 'w' refused, 0 written before"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(card(u"w"), 0);
}

TEST_F(TableWrite, ASetColumnUnderSkipIsLeftAlone) {
  const int32_t set = handle(u"I");
  int32_t version = 0;
  runtime().IdentifierDataVersion(set, &version);
  write({{"i", texts({"a"})}, {"I", texts({"zz"})}, {"n", texts({"9"})}}, ExtendType::Extend, false);
  int32_t after = 0;
  runtime().IdentifierDataVersion(set, &after);
  EXPECT_EQ(after, version);
  EXPECT_EQ(card(u"I"), 3);
  EXPECT_EQ(card(u"n"), 1);
  runtime().IdentifierHandleDelete(set);
}

}  // namespace
}  // namespace velmo_bridge
