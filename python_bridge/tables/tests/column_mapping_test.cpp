// The column mapping against the stand-in runtime: what each kind of
// identifier makes of a column, the index and value lists, the refusals,
// and the reading side's transfer types.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "name_lookup.h"
#include "standin_session.h"
#include "velmo_bridge/element_names.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"
#include "velmo_test_support/case_names.h"

namespace velmo_bridge {
namespace {

using testing_support::StandinSession;
namespace tc = colvane::type_codes;

class ColumnMappings : public StandinSession {
 protected:
  std::vector<ColumnOptions> optionsFor(const std::vector<std::u16string>& names, bool validate = true) {
    std::vector<ColumnOptions> options;
    for (const std::u16string& name : names) options.push_back({name, name, ExtendType::Extend, validate, false});
    return options;
  }
  void map(const std::vector<ColumnOptions>& options) {
    createColumnMapping(HandleAccount(currentInterface(), count, false), options, domain, mappings, index_list,
                        value_list, TransferCall{.method = "add_values_dataframe_arrow"});
  }
  std::string refusal(const std::vector<std::u16string>& names, bool validate = true) {
    return refusalOf(optionsFor(names, validate));
  }
  std::string refusalOf(const std::vector<ColumnOptions>& options) {
    try {
      map(options);
    } catch (const VelmoPyException& e) {
      EXPECT_EQ(e.error_code, 100);
      return e.what();
    }
    return "";
  }

  int32_t count = 0;
  std::vector<std::u16string> domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
};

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
  const ColumnMapping& m = mappings.back();
  EXPECT_EQ(m.column_type, c.column_type);
  EXPECT_EQ(m.transfer_type, c.transfer_type);
  EXPECT_EQ(m.element_valued, c.element_valued);
  EXPECT_EQ(m.calendar, c.calendar);
  if (c.range == nullptr) {
    EXPECT_EQ(m.range_handler, nullptr);
  } else {
    ASSERT_NE(m.range_handler, nullptr);
    EXPECT_EQ(m.range_handler->identifierName(), c.range);
  }
  EXPECT_EQ(m.handler->identifierName(), c.columns.back());
  EXPECT_EQ(count, 0) << "the shared domain's handles are all deleted";
}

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

TEST_F(ColumnMappings, ListsFollowTheDomainWhateverTheColumnOrder) {
  map(optionsFor({u"p", u"j", u"i"}));
  EXPECT_EQ(domain, (std::vector<std::u16string>{u"i", u"j"}));
  EXPECT_EQ(index_list, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(value_list, (std::vector<int32_t>{0}));
}

TEST_F(ColumnMappings, ASecondColumnOfAnIndexIsInNeitherList) {
  map(optionsFor({u"i", u"n", u"i"}));
  EXPECT_EQ(index_list, (std::vector<int32_t>{0}));
  EXPECT_EQ(value_list, (std::vector<int32_t>{1}));
}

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
  EXPECT_EQ(refusal({u"i", u"j", u"p", u"d"}),
            "[createColumnMapping] Index d is not in the index domain of the identifiers");
  EXPECT_EQ(refusal({u"i", u"I", u"n"}), "[createColumnMapping] Invalid identifier type 1 for identifier 'I'");
  EXPECT_EQ(refusal({u"i", u"SubI", u"n"}), "[createColumnMapping] Invalid identifier type 2 for identifier 'SubI'");
  EXPECT_EQ(count, 0);
}

TEST_F(ColumnMappings, ASetIsToleratedWithoutValidation) {
  map(optionsFor({u"i", u"I", u"n"}, 0));
  EXPECT_EQ(mappings[1].column_type, 0);
  EXPECT_EQ(mappings[1].transfer_type, TransferType::None);
  EXPECT_EQ(value_list, (std::vector<int32_t>{1, 2}));
}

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

// The names of a sorted table (a product's second index cycling under its
// first): each asked of the set once, then found in sequence, by the row
// before's name or its follower, with hardly a lookup by hash.
TEST(NameLookup, ASortedTableIsFoundInSequence) {
  std::vector<std::string> firsts, seconds;
  for (int k = 0; k < 300; ++k) firsts.push_back("plant-" + std::to_string(k));
  for (int k = 0; k < 300; ++k) seconds.push_back("market-" + std::to_string(k));
  NameLookup leading, cycling;
  leading.expect(90000, false);
  cycling.expect(90000, false);
  int32_t made = 0;
  const auto ask = [&](std::string_view) { return ++made; };
  for (size_t i = 0; i < firsts.size(); ++i) {
    for (size_t j = 0; j < seconds.size(); ++j) {
      ASSERT_GT(leading.elementOf(firsts[i], i * 300 + j + 1, ask), 0);
      ASSERT_GT(cycling.elementOf(seconds[j], i * 300 + j + 1, ask), 0);
    }
  }
  EXPECT_EQ(leading.counts().asked, 300);
  EXPECT_EQ(cycling.counts().asked, 300);
  // One lookup by hash where the cycle first starts again; after that the
  // start follows the end as well.
  EXPECT_EQ(leading.counts().found, 0);
  EXPECT_EQ(cycling.counts().found, 1);
}

// Where nothing adds elements, a name the set lacks is asked once: every
// later meeting finds it missing.
TEST(NameLookup, AMissingNameIsAskedOnce) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    NameLookup names;
    names.expect(4000, keep);
    int asked = 0;
    const auto ask = [&](std::string_view name) {
      ++asked;
      return name == "Portland" ? 0 : static_cast<int32_t>(name.size());
    };
    const std::vector<std::string> cycle = {"Seattle", "Portland", "San-Diego", "Portland"};
    for (size_t r = 0; r < 4000; ++r) {
      const std::string& name = cycle[r % cycle.size()];
      EXPECT_EQ(names.elementOf(name, r + 1, ask), name == "Portland" ? 0 : static_cast<int32_t>(name.size()));
    }
    EXPECT_EQ(asked, keep ? 3 : 2 + 2000);
    EXPECT_EQ(names.counts().missing, keep ? 1999 : 0);
  }
}

// The per-column caches of the row work: texts that differ in one byte only,
// in any position, each keep their own element, across growth.
TEST(TextElements, FindsWhatWasInsertedAndNothingElse) {
  std::vector<std::string> texts;
  for (const size_t length : {1, 3, 4, 7, 8, 9, 16, 17, 40}) {
    for (size_t at = 0; at < length; ++at) {
      for (const char c : {'a', 'b', '\xC3'}) {
        std::string text(length, 'x');
        text[at] = c;
        texts.push_back(text);
      }
    }
  }
  TextElements cache;
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string_view text = texts[k];
    EXPECT_EQ(cache.find(text, TextElements::hash(text)), 0);
    cache.insert(text, TextElements::hash(text), static_cast<int32_t>(k + 1));
  }
  for (size_t k = 0; k < texts.size(); ++k) {
    // Found by content, not by where the bytes are.
    const std::string copy = texts[k];
    EXPECT_EQ(cache.find(copy, TextElements::hash(copy)), static_cast<int32_t>(k + 1)) << copy;
  }
  const std::string absent = "xxxxxxxy";
  EXPECT_EQ(cache.find(absent, TextElements::hash(absent)), 0);
  EXPECT_EQ(cache.find("", TextElements::hash("")), 0);
  EXPECT_TRUE(velmo_platform::sameBytes("", ""));
  EXPECT_FALSE(velmo_platform::sameBytes("abcdefghij", "abcdefghik"));
  EXPECT_FALSE(velmo_platform::sameBytes("ab", "abc"));
}

// Texts whose hashes share their low half (the half the places keep) are
// told apart by their bytes, across growth; so are texts of one whole hash.
TEST(TextElements, TextsOfOneHashKeepTheirOwnElements) {
  for (const uint64_t spread : {uint64_t{1} << 32, uint64_t{0}}) {
    std::vector<std::string> texts;
    for (int k = 0; k < 200; ++k) texts.push_back(std::to_string(k * 7 + 1000));
    TextElements cache;
    const auto hashOf = [&](size_t k) { return 0x5A5A5A5Aull + spread * k; };
    for (size_t k = 0; k < texts.size(); ++k) {
      ASSERT_EQ(cache.find(texts[k], hashOf(k)), 0);
      cache.insert(texts[k], hashOf(k), static_cast<int32_t>(k + 1));
    }
    for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(cache.find(texts[k], hashOf(k)), static_cast<int32_t>(k + 1));
    EXPECT_EQ(cache.find("999", hashOf(0)), 0);
  }
}

// The follower tried before a search: it answers only the text that
// follows, whatever slot it is asked about; slots and followers outlast
// growth.
TEST(TextElements, FollowersAnswerOnlyTheTextThatFollowed) {
  std::vector<std::string> texts;
  texts.reserve(2000);  // the cache keeps views of them
  for (int k = 0; k < 300; ++k) texts.push_back("name-" + std::to_string(k));
  TextElements cache;
  std::vector<int64_t> slots;
  for (size_t k = 0; k < texts.size(); ++k) {
    slots.push_back(cache.insert(texts[k], TextElements::hash(texts[k]), static_cast<int32_t>(k + 1)));
  }
  for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(cache.findSlot(texts[k], TextElements::hash(texts[k])), slots[k]);
  for (size_t k = 0; k + 1 < texts.size(); ++k) cache.link(slots[k], slots[k + 1]);
  int64_t slot = -1;
  EXPECT_EQ(cache.follower(slots[4], texts[5], slot), 6);
  EXPECT_EQ(slot, slots[5]);
  EXPECT_EQ(cache.follower(slots[4], texts[6], slot), 0) << "another text than the follower";
  EXPECT_EQ(cache.follower(-1, texts[0], slot), 0);
  EXPECT_EQ(cache.follower(1 << 30, texts[0], slot), 0) << "a slot out of range";
  for (int k = 300; k < 2000; ++k) {
    const std::string& text = texts.emplace_back("name-" + std::to_string(k));
    cache.insert(text, TextElements::hash(text), k + 1);
  }
  EXPECT_EQ(cache.follower(slots[4], texts[5], slot), 6) << "after growth";
  EXPECT_EQ(cache.findSlot(texts[5], TextElements::hash(texts[5])), slots[5]);
  for (size_t k = 0; k < texts.size(); k += 97) {
    EXPECT_EQ(cache.find(texts[k], TextElements::hash(texts[k])), static_cast<int32_t>(k + 1));
  }
}

// A column whose texts have mostly been new grows its places ahead, in
// large steps, but never past room for a text of every row; one whose texts
// repeat grows as it fills. Every text keeps its element and its slot
// through the steps.
TEST(TextElements, PlacesGrowAheadOnlyWhileTheTextsComeNew) {
  struct Case {
    const char* name;
    size_t rows;
    size_t distinct;
    size_t rows_per_text;  // rows read for each new text, while they last
  };
  for (const Case& c : {Case{"AllNew", 200000, 200000, 1}, Case{"NewThenRepeated", 200000, 70000, 1},
                        Case{"EachThrice", 200000, 66667, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    texts.reserve(c.distinct);
    TextElements cache;
    cache.expect(c.rows);
    for (size_t k = 0; k < c.distinct; ++k) {
      const std::string& text = texts.emplace_back("t-" + std::to_string(k));
      ASSERT_EQ(cache.insert(text, TextElements::hash(text), static_cast<int32_t>(k + 1), k * c.rows_per_text + 1),
                static_cast<int64_t>(k));
    }
    for (size_t k = 0; k < c.distinct; ++k) {
      ASSERT_EQ(cache.findSlot(texts[k], TextElements::hash(texts[k])), static_cast<int64_t>(k));
      ASSERT_EQ(cache.find(texts[k], TextElements::hash(texts[k])), static_cast<int32_t>(k + 1));
    }
    EXPECT_LE(cache.places(), std::bit_ceil(2 * (c.rows + 1)));
    if (c.rows_per_text > 1) {
      EXPECT_EQ(cache.places(), std::bit_ceil(2 * c.distinct));
    }
    if (c.rows_per_text == 1 && c.distinct < c.rows) {
      EXPECT_GT(cache.places(), std::bit_ceil(2 * c.distinct)) << "grown ahead";
    }
  }
}

TEST(ElementCache, KeepsEntriesOfSmallAndLargeElementNumbers) {
  ElementCache<int> cache;
  for (const int32_t element : {0, 5, 1 << 22, (1 << 22) - 1, 2147483647, -3}) cache.at(element) = element / 2 + 1;
  for (const int32_t element : {0, 5, 1 << 22, (1 << 22) - 1, 2147483647, -3}) EXPECT_EQ(cache.at(element), element / 2 + 1);
  EXPECT_EQ(cache.at(6), 0);
}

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
  for (const auto& [code, transfer] : cases) columns.push_back({0, 0, code, ""});
  assignTransferTypes(columns, mappings);
  for (size_t c = 0; c < cases.size(); ++c) EXPECT_EQ(mappings[c].transfer_type, cases[c].second) << cases[c].first;
}

}  // namespace
}  // namespace velmo_bridge
