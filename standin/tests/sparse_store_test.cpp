// The value store against std::map under random writes, erasures and reads,
// in and out of order, with and without merges in between.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "sparse_store.h"

namespace velmo_standin {
namespace {

using Key = std::vector<int32_t>;

void expectSame(SparseStore<double>& store, const std::map<Key, double>& reference) {
  store.normalise();
  ASSERT_EQ(store.size(), reference.size());
  size_t i = 0;
  for (const auto& [key, value] : reference) {
    EXPECT_EQ(Key(store.key(i), store.key(i) + key.size()), key);
    EXPECT_EQ(store.value(i), value);
    ++i;
  }
}

// Tuples of one to three positions: up to two take the packed sort, three
// the general one.
class SparseStoreDimensions : public ::testing::TestWithParam<int> {};

TEST_P(SparseStoreDimensions, MatchesAnOrderedMapUnderRandomOperations) {
  const int dim = GetParam();
  std::mt19937 random(20240115 + dim);
  for (int round = 0; round < 20; ++round) {
    SparseStore<double> store(dim);
    std::map<Key, double> reference;
    const int range = round % 2 == 0 ? 4 : 60;  // many collisions, then few
    for (int op = 0; op < 3000; ++op) {
      Key key(dim);
      for (int32_t& k : key) k = int32_t(random() % range) + 1;
      switch (random() % 10) {
        case 0:
        case 1:
          store.erase(key.data());
          reference.erase(key);
          break;
        case 2:
          // A read merges what is pending.
          store.normalise();
          if (const double* v = store.find(key.data())) {
            ASSERT_TRUE(reference.count(key));
            EXPECT_EQ(*v, reference[key]);
          } else {
            EXPECT_FALSE(reference.count(key));
          }
          break;
        default:
          store.assign(key.data(), op);
          reference[key] = op;
      }
    }
    expectSame(store, reference);
  }
}

// Long bursts of writes and erasures in random order between reads, over
// a store already holding entries (merged in place, and after erasures
// into fresh arrays), and writes over stored tuples in their order.
TEST_P(SparseStoreDimensions, MatchesAnOrderedMapOverLongBursts) {
  const int dim = GetParam();
  std::mt19937 random(991 + dim);
  SparseStore<double> store(dim);
  std::map<Key, double> reference;
  for (int burst = 0; burst < 6; ++burst) {
    for (int op = 0; op < 20000; ++op) {
      Key key(dim);
      for (int32_t& k : key) k = int32_t(random() % (dim == 1 ? 50000 : 300)) + 1;
      if (burst % 3 == 2 && random() % 4 == 0) {
        store.erase(key.data());
        reference.erase(key);
      } else {
        store.assign(key.data(), burst * 100000 + op);
        reference[key] = burst * 100000 + op;
      }
    }
    expectSame(store, reference);
    double x = burst;
    for (const auto& [key, value] : reference) {
      store.assign(key.data(), x);
      reference[key] = x;
      x += 1;
    }
    EXPECT_TRUE(store.clean());
    expectSame(store, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Standin, SparseStoreDimensions, ::testing::Values(1, 2, 3),
                         ::testing::PrintToStringParamName());

TEST(SparseStore, AscendingWritesAppendAndBoundsFindNeighbours) {
  SparseStore<double> store(2);
  for (int32_t a = 1; a <= 3; ++a) {
    for (int32_t b = 1; b <= 3; ++b) {
      const int32_t t[2] = {a, b};
      store.assign(t, a * 10 + b);
    }
  }
  EXPECT_TRUE(store.clean());
  const int32_t probe[2] = {2, 2};
  EXPECT_EQ(store.lowerBound(probe), 4u);
  EXPECT_EQ(store.upperBound(probe), 5u);
  EXPECT_EQ(store.eraseIf([](const int32_t* t, double) { return t[0] == 2; }), 3u);
  EXPECT_EQ(store.size(), 6u);
  EXPECT_EQ(store.value(3), 31);
}

TEST(SparseStore, LaterWritesWinOverLoggedOnesAroundTheLastTuple) {
  SparseStore<double> store(1);
  const int32_t one = 1, five = 5, three = 3, nine = 9;
  store.assign(&one, 1);
  store.assign(&five, 5);
  store.assign(&three, 3);  // out of order: logged
  store.erase(&nine);       // nothing there
  store.assign(&nine, 9);   // above all: appended
  store.erase(&three);
  store.assign(&three, 33);
  store.normalise();
  ASSERT_EQ(store.size(), 4u);
  EXPECT_EQ(store.value(1), 33);
  EXPECT_EQ(store.value(3), 9);
}

TEST(SparseStore, ScalarHoldsAtMostOneValue) {
  SparseStore<std::string> store(0);
  store.assign(nullptr, "a");
  store.assign(nullptr, "b");
  store.normalise();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.value(0), "b");
  store.erase(nullptr);
  store.normalise();
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace velmo_standin
