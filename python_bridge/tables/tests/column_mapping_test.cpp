// The column mapping against the stand-in runtime: what each kind of
// identifier makes of a column, the index and value lists, the refusals,
// and the reading side's transfer types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_session.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"
#include "velmo_test_support/case_names.h"

namespace velmo_bridge {
namespace {

using testing_support::StandinSession;
namespace tc = colvane::type_codes;

// The fixture maps options through createColumnMapping and keeps every output as a field, so each
// test makes one map call and then inspects the domain, the mappings and the two position lists.
class ColumnMappings : public StandinSession {
 protected:
  // Each name serves as both the table's column name and the identifier it maps to, under Extend,
  // with the last flag false; so the table's column order is exactly the order of `names`.
  std::vector<ColumnOptions> optionsFor(const std::vector<std::u16string>& names, bool validate = true) {
    std::vector<ColumnOptions> options;
    for (const std::u16string& name : names) options.push_back({name, name, ExtendType::Extend, validate, false});
    return options;
  }
  void map(const std::vector<ColumnOptions>& options) {
    // `count` goes to the HandleAccount by reference, and the tests expect it back at 0 once
    // mapping returns, whether it succeeded or refused.
    createColumnMapping(HandleAccount(currentInterface(), count, false), options, domain, mappings, index_list,
                        value_list, TransferCall{.method = "add_values_dataframe_arrow"});
  }
  std::string refusal(const std::vector<std::u16string>& names, bool validate = true) {
    return refusalOf(optionsFor(names, validate));
  }
  // Returns the text of the module's own refusal, which must carry error code 100, or "" when the
  // mapping goes through; any other exception, such as the runtime's VelmoException, passes on to
  // the test.
  std::string refusalOf(const std::vector<ColumnOptions>& options) {
    try {
      map(options);
    } catch (const VelmoPyException& e) {
      EXPECT_EQ(e.error_code, 100);
      return e.what();
    }
    return "";
  }

  // The running handle count that the HandleAccount of each map call keeps.
  int32_t count = 0;
  // Filled by the map call with the index domain the value identifiers share, in domain order.
  std::vector<std::u16string> domain;
  std::vector<ColumnMapping> mappings;
  // Column positions: index_list holds the index columns in domain order, value_list the value
  // columns in table order.
  std::vector<int32_t> index_list, value_list;
};

// One identifier kind: the mapping expected for the last of `columns`, with the earlier columns
// supplying its indices.
struct KindCase {
  const char* name;
  std::vector<std::u16string> columns;  // the identifier last
  colvane::ColumnTypeCode column_type;
  TransferType transfer_type;
  bool element_valued;
  bool calendar;
  const char16_t* range;  // the range set's handler, or null for none
};

class IdentifierKinds : public ColumnMappings, public ::testing::WithParamInterface<KindCase> {};

TEST_P(IdentifierKinds, GiveTheirColumnAndTransferTypes) {
  const KindCase& c = GetParam();
  map(optionsFor(c.columns));
  // The identifier comes last in `columns`, so its mapping is the last one.
  const ColumnMapping& m = mappings.back();
  EXPECT_EQ(m.column_type, c.column_type);
  EXPECT_EQ(m.transfer_type, c.transfer_type);
  EXPECT_EQ(m.element_valued, c.element_valued);
  EXPECT_EQ(m.calendar, c.calendar);
  // Only element-valued kinds carry a range handler, and an index column has none even though it
  // is element-valued.
  if (c.range == nullptr) {
    EXPECT_EQ(m.range_handler, nullptr);
  } else {
    ASSERT_NE(m.range_handler, nullptr);
    EXPECT_EQ(m.range_handler->identifierName(), c.range);
  }
  EXPECT_EQ(m.handler->identifierName(), c.columns.back());
  EXPECT_EQ(count, 0) << "the shared domain's handles are all deleted";
}

// "Index" and "CalendarIndex" repeat the first column at the end, so the checked mapping is a
// second column of the index i or d. It is a string or timestamp column with no range. "Scalar"
// has no index at all.
INSTANTIATE_TEST_SUITE_P(
    ColumnMapping, IdentifierKinds,
    ::testing::Values(KindCase{"Double", {u"i", u"j", u"p"}, tc::kDouble, TransferType::Double, false, false, nullptr},
                      KindCase{"Int", {u"i", u"n"}, tc::kInt, TransferType::Int, false, false, nullptr},
                      KindCase{"BoolAsInt", {u"i", u"flag"}, tc::kInt, TransferType::Int, false, false, nullptr},
                      KindCase{"Scalar", {u"s"}, tc::kDouble, TransferType::Double, false, false, nullptr},
                      KindCase{"String", {u"i", u"t"}, tc::kString, TransferType::String, false, false, nullptr},
                      KindCase{"ElementValued", {u"i", u"e"}, tc::kString, TransferType::String, true, false, u"J"},
                      KindCase{"CalendarRange", {u"ed"}, tc::kTimestamp, TransferType::Datetime, true, true, u"Days"},
                      KindCase{"Index", {u"i", u"e", u"i"}, tc::kString, TransferType::String, true, false, nullptr},
                      KindCase{"CalendarIndex", {u"d", u"cd", u"d"}, tc::kTimestamp, TransferType::Datetime, true,
                               true, nullptr}),
    velmo_test::ByName());

// For columns p, j, i the domain is {i, j}: i sits at column 2 and j at column 1, which gives {2,
// 1}, and p at column 0 is the only value.
TEST_F(ColumnMappings, ListsFollowTheDomainWhateverTheColumnOrder) {
  map(optionsFor({u"p", u"j", u"i"}));
  EXPECT_EQ(domain, (std::vector<std::u16string>{u"i", u"j"}));
  EXPECT_EQ(index_list, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(value_list, (std::vector<int32_t>{0}));
}

// For i, n, i the second i, at column 2, counts as neither an index nor a value, so index_list
// stays {0}.
TEST_F(ColumnMappings, ASecondColumnOfAnIndexIsInNeitherList) {
  map(optionsFor({u"i", u"n", u"i"}));
  EXPECT_EQ(index_list, (std::vector<int32_t>{0}));
  EXPECT_EQ(value_list, (std::vector<int32_t>{1}));
}

// The second p column takes the first p column's name and extend type, yet both positions, 2 and
// 3, still enter value_list.
TEST_F(ColumnMappings, ColumnsOfOneIdentifierTakeTheFirstColumnsNameAndExtendType) {
  std::vector<ColumnOptions> options = optionsFor({u"i", u"j", u"p", u"p"});
  options[2].column_name = u"first";
  options[3].column_name = u"second";
  options[3].extend_type = ExtendType::Error;
  map(options);
  EXPECT_EQ(mappings[3].column_name, u"first");
  EXPECT_EQ(mappings[3].extend_type, ExtendType::Extend);
  EXPECT_EQ(value_list, (std::vector<int32_t>{2, 3}));
}

// With p, i the missing j is reported. With p alone only i is reported, so the first missing index
// in domain order is the one named.
TEST_F(ColumnMappings, TablesThatDoNotMapAreRefused) {
  EXPECT_EQ(refusal({u"p", u"i"}),
            "[createColumnMapping] Domain index j not present in table (add_values_dataframe_arrow: columns 'p', 'i')");
  EXPECT_EQ(refusal({u"p"}),
            "[createColumnMapping] Domain index i not present in table (add_values_dataframe_arrow: column 'p')");
  // The table's names, not the identifiers a mapping gave them.
  std::vector<ColumnOptions> mapped = optionsFor({u"i", u"p"});
  mapped[1].column_name = u"value";
  EXPECT_EQ(refusalOf(mapped),
            "[createColumnMapping] Domain index j not present in table (add_values_dataframe_arrow: columns 'i', "
            "'value')");
  // d is an index that none of the value identifiers runs over.
  EXPECT_EQ(refusal({u"i", u"j", u"p", u"d"}),
            "[createColumnMapping] Index d is not in the index domain of the identifiers");
  // Sets and subsets are refused as columns while validation is on.
  EXPECT_EQ(refusal({u"i", u"I", u"n"}), "[createColumnMapping] Invalid identifier type 1 for identifier 'I'");
  EXPECT_EQ(refusal({u"i", u"SubI", u"n"}), "[createColumnMapping] Invalid identifier type 2 for identifier 'SubI'");
  // The refusals close every handle they opened.
  EXPECT_EQ(count, 0);
}

TEST_F(ColumnMappings, ASetIsToleratedWithoutValidation) {
  map(optionsFor({u"i", u"I", u"n"}, 0));
  EXPECT_EQ(mappings[1].column_type, 0);
  EXPECT_EQ(mappings[1].transfer_type, TransferType::None);
  EXPECT_EQ(value_list, (std::vector<int32_t>{1, 2}));
}

// The first catch tells the module's refusal apart from the runtime's own error, code 120, which
// the test expects.
TEST_F(ColumnMappings, AnUnknownIdentifierRaisesTheRuntimesError) {
  try {
    map(optionsFor({u"nowhere"}));
    FAIL() << "no error";
  } catch (const VelmoPyException&) {
    FAIL() << "the runtime's error was expected";
  } catch (const VelmoException& e) {
    EXPECT_EQ(e.error_code, 120);
  }
  EXPECT_EQ(count, 0);
}

// Every integer width, signed or unsigned, becomes Int, and both float widths become Double. Dates
// and timestamps become Datetime. Decimal, null and an unlisted code get None.
TEST(TransferTypes, FollowTheTableColumnsType) {
  const std::vector<std::pair<colvane::ColumnTypeCode, TransferType>> cases = {
      {tc::kDouble, TransferType::Double},    {tc::kFloat, TransferType::Double},
      {tc::kInt, TransferType::Int},          {tc::kInt8, TransferType::Int},
      {tc::kInt16, TransferType::Int},        {tc::kInt64, TransferType::Int},
      {tc::kUInt8, TransferType::Int},        {tc::kUInt16, TransferType::Int},
      {tc::kUInt32, TransferType::Int},       {tc::kUInt64, TransferType::Int},
      {tc::kBool, TransferType::Bool},        {tc::kString, TransferType::String},
      {tc::kLargeString, TransferType::String}, {tc::kTimestamp, TransferType::Datetime},
      {tc::kDate32, TransferType::Datetime},  {tc::kDate64, TransferType::Datetime},
      {tc::kDecimal128, TransferType::None},  {tc::kNull, TransferType::None},
      {7, TransferType::None}};
  std::vector<colvane::ColumnDescriptor> columns;
  std::vector<ColumnMapping> mappings(cases.size());
  // Each descriptor sets only its type code; mappings[c] pairs with columns[c].
  for (const auto& [code, transfer] : cases) columns.push_back({0, 0, code, ""});
  assignTransferTypes(columns, mappings);
  for (size_t c = 0; c < cases.size(); ++c) EXPECT_EQ(mappings[c].transfer_type, cases[c].second) << cases[c].first;
}

}  // namespace
}  // namespace velmo_bridge
