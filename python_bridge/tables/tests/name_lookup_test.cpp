// The name lookup of a write's text columns: names found in sequence and
// by hash, a missing name asked once, and the caches of texts beneath.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include "name_lookup.h"

namespace velmo_bridge {
namespace {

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

}  // namespace
}  // namespace velmo_bridge
