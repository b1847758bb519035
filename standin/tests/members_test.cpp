// A set's members against std::set, and the element-name index against
// std::unordered_map, under random changes: small ranges (many repeats),
// ranges over many blocks, and numbers far apart.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "element_name_index.h"
#include "members.h"

namespace velmo_standin {
namespace {

struct Range {
  const char* name;
  int32_t highest;  // numbers drawn from 1..highest
  int operations;
};

class MembersUnderChanges : public ::testing::TestWithParam<Range> {};

// Checks five things against the reference: the size, the listing order, the 1-based ordinals both
// ways, from(e) as the smallest member not below max(e, 1), and has(e).
void expectSame(const Members& members, const std::set<int32_t>& reference, std::mt19937& random, int32_t highest) {
  ASSERT_EQ(members.size(), reference.size());
  std::vector<int32_t> listed;
  members.forEach([&](int32_t e) { listed.push_back(e); });
  ASSERT_EQ(listed, std::vector<int32_t>(reference.begin(), reference.end()));
  for (size_t k = 0; k < listed.size(); ++k) {
    ASSERT_EQ(members.at(k + 1), listed[k]) << k;
    ASSERT_EQ(members.ordinalOf(listed[k]), int32_t(k + 1));
  }
  // Ordinals outside 1..size give 0 rather than failing, at both ends.
  EXPECT_EQ(members.at(0), 0);
  EXPECT_EQ(members.at(listed.size() + 1), 0);
  // Ordinals in any order: searched for, then (after enough) listed.
  for (size_t probe = 0; probe < std::min<size_t>(listed.size(), 3000); ++probe) {
    const size_t k = random() % listed.size();
    ASSERT_EQ(members.at(k + 1), listed[k]) << k;
  }
  for (int probe = 0; probe < 200; ++probe) {
    // Draws e from -1..highest, so 0 and -1 are probed too. For example, highest 90 gives random()
    // % 92 - 1.
    const int32_t e = int32_t(random() % uint32_t(highest + 2)) - 1;
    // from() of 0 or a negative number is expected to behave as from(1).
    const auto above = reference.lower_bound(std::max(e, 1));
    EXPECT_EQ(members.from(e), above == reference.end() ? 0 : *above) << e;
    EXPECT_EQ(members.has(e), reference.count(e) == 1) << e;
    if (reference.count(e) == 0) {
      EXPECT_EQ(members.ordinalOf(e), 0) << e;
    }
  }
}

TEST_P(MembersUnderChanges, MatchAnOrderedSet) {
  const Range& r = GetParam();
  // The seed depends on the range, so each case is reproducible but runs its own sequence.
  std::mt19937 random(20240607 + uint32_t(r.highest));
  Members members;
  std::set<int32_t> reference;
  for (int op = 0; op < r.operations; ++op) {
    const int32_t e = int32_t(random() % uint32_t(r.highest)) + 1;
    // One step in three erases, so the set tends to grow. Both calls must report true exactly when
    // the set changed.
    if (random() % 3 == 0) {
      EXPECT_EQ(members.erase(e), reference.erase(e) == 1) << e;
    } else {
      EXPECT_EQ(members.insert(e), reference.insert(e).second) << e;
    }
    // Full comparison at each eighth of the run. For Few that is 4000 / 8 = 500, so steps 0, 500,
    // 1000 and so on.
    if (op % (r.operations / 8) == 0) expectSame(members, reference, random, r.highest);
  }
  expectSame(members, reference, random, r.highest);
  // Half removed at once (with numbers that are none), the rest one by one,
  // then filled again.
  std::vector<int32_t> half, rest;
  // Deals the members alternately: the 1st, 3rd, 5th and so on go to half, the others to rest.
  for (const int32_t e : reference) (half.size() <= rest.size() ? half : rest).push_back(e);
  EXPECT_EQ(members.eraseAll(half), !half.empty());
  for (const int32_t e : half) reference.erase(e);
  // By now half's numbers are already gone, and highest + 1 was never drawn, so nothing in this
  // list is a member.
  half.push_back(r.highest + 1);
  EXPECT_FALSE(members.eraseAll(half));
  expectSame(members, reference, random, r.highest);
  for (const int32_t e : rest) EXPECT_TRUE(members.erase(e));
  reference.clear();
  expectSame(members, reference, random, r.highest);
  // Refills downward in steps of 7, so inserts arrive in descending order. For highest 90 that is
  // 90, 83, ..., 6.
  for (int32_t e = r.highest; e >= 1; e -= 7) {
    members.insert(e);
    reference.insert(e);
  }
  expectSame(members, reference, random, r.highest);
}

// The param's name becomes the test name suffix. FarApart draws 3000 numbers out of three million,
// so repeats are rare.
INSTANTIATE_TEST_SUITE_P(Standin, MembersUnderChanges,
                         ::testing::Values(Range{"Few", 90, 4000}, Range{"ManyBlocks", 40000, 60000},
                                           Range{"FarApart", 3000000, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A default-constructed set answers every lookup with 0 or false, including element 0.
TEST(Members, StartEmpty) {
  const Members members;
  EXPECT_EQ(members.size(), 0u);
  EXPECT_FALSE(members.has(1));
  EXPECT_FALSE(members.has(0));
  EXPECT_EQ(members.from(1), 0);
  EXPECT_EQ(members.at(1), 0);
  EXPECT_EQ(members.ordinalOf(5), 0);
}

class NamesUnderChanges : public ::testing::TestWithParam<Range> {};

// Names added, renamed and removed; every name ever used is looked up.
TEST_P(NamesUnderChanges, MatchAHashMap) {
  const Range& r = GetParam();
  std::mt19937 random(77 + uint32_t(r.highest));
  ElementNameIndex names;
  std::unordered_map<std::string, int32_t> reference;
  std::vector<std::string> used;
  // Builds a name as 'n' plus a number below highest, adding 'x' until no live name has it. A
  // removed name can come back, so used may hold repeats.
  const auto fresh = [&] {
    std::string name(1, 'n');
    name += std::to_string(random() % uint32_t(r.highest));
    while (reference.count(name) != 0) name += "x";
    used.push_back(name);
    return name;
  };
  // Picks a random slot in 1..size-1 whose name is not empty, within 50 tries, or gives 0. The
  // size check keeps the modulo away from zero.
  const auto anyIndexed = [&]() -> int32_t {
    for (int tries = 0; tries < 50 && names.size() > 1; ++tries) {
      const auto e = int32_t(random() % (names.size() - 1)) + 1;
      if (!names[e].empty()) return e;
    }
    return 0;
  };
  for (int op = 0; op < r.operations; ++op) {
    // Values 0 and 1 add, 2 removes, 3 renames. When no indexed slot is found, 2 and 3 fall
    // through to an add.
    const int what = int(random() % 4);
    // Each change is looked up at once too: names just added may not have
    // reached their slots yet.
    if (const int32_t e = what >= 2 ? anyIndexed() : 0; e != 0) {
      const std::string before = names[e];
      // The old name leaves the reference first, so a rename to a fresh name keeps names and slots
      // one to one.
      reference.erase(before);
      if (what == 2) {
        names.remove(e);
        EXPECT_EQ(names[e], "");
      } else {
        const std::string name = fresh();
        names.rename(e, name);
        reference[name] = e;
        ASSERT_EQ(names.find(name), e) << name;
      }
      // Skipped only when fresh() happened to hand back the old name, which is then live again.
      if (reference.count(before) == 0) {
        ASSERT_EQ(names.find(before), 0) << before;
      }
      continue;
    }
    const std::string name = fresh();
    const int32_t e = names.add(name);
    // add() appends: the new slot number is always the last one.
    EXPECT_EQ(size_t(e), names.size() - 1);
    reference[name] = e;
    ASSERT_EQ(names.find(name), e) << name;
  }
  // Removed and renamed names must now give 0, while live ones give their slot.
  for (const std::string& name : used) {
    const auto it = reference.find(name);
    EXPECT_EQ(names.find(name), it == reference.end() ? 0 : it->second) << name;
  }
  for (const auto& [name, e] : reference) EXPECT_EQ(names[e], name);
  EXPECT_EQ(names.find("never"), 0);
}

// Few draws names from only 20 numbers, which forces many collisions and 'x' suffixes.
INSTANTIATE_TEST_SUITE_P(Standin, NamesUnderChanges,
                         ::testing::Values(Range{"Few", 20, 3000}, Range{"Many", 100000, 60000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo_standin
