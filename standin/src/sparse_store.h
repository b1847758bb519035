// The stored values of one identifier: entries kept sorted by their tuple of
// element numbers in one flat key array, so that reading walks memory in
// order. Writes above every stored tuple append; others are logged and
// merged in one sort before the next read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace velmo_standin {

inline int compareTuples(const int32_t* a, const int32_t* b, int dim) {
  for (int k = 0; k < dim; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

template <class V>
class SparseStore {
 public:
  explicit SparseStore(int dimension = 0) : dim(dimension) {}

  int dimension() const { return dim; }

  // Entries in order; valid after normalise() until the next change.
  size_t size() const { return vals.size(); }
  const int32_t* key(size_t i) const { return keys.data() + i * dim; }
  const V& value(size_t i) const { return vals[i]; }
  V& value(size_t i) { return vals[i]; }

  bool clean() const { return pendingCount == 0 && deadCount == 0; }

  void normalise() {
    if (pendingCount != 0) mergePending();
    else if (deadCount != 0) compact();
  }

  // First entry whose tuple is not below t (after normalise()).
  size_t lowerBound(const int32_t* t) const { return bound(t, false); }
  // First entry whose tuple is above t (after normalise()).
  size_t upperBound(const int32_t* t) const { return bound(t, true); }

  // The value at t, or null (after normalise()).
  const V* find(const int32_t* t) const {
    const size_t i = lowerBound(t);
    return i < size() && compareTuples(key(i), t, dim) == 0 ? &vals[i] : nullptr;
  }

  void assign(const int32_t* t, const V& v) {
    // Above every merged tuple it cannot be in the log either: logged
    // writes lie below the last merged tuple, and erasures there are dropped.
    if (aboveAll(t)) {
      keys.insert(keys.end(), t, t + dim);
      vals.push_back(v);
      dead.push_back(0);
      return;
    }
    if (size_t i; findMain(t, i)) {
      vals[i] = v;
      if (dead[i]) {
        dead[i] = 0;
        --deadCount;
      }
      return;
    }
    log(t, &v);
  }

  void erase(const int32_t* t) {
    if (aboveAll(t)) return;
    if (size_t i; findMain(t, i)) {
      if (!dead[i]) {
        dead[i] = 1;
        ++deadCount;
      }
      return;
    }
    // Not among the merged entries: it can only be waiting in the log.
    if (pendingCount != 0) log(t, nullptr);
  }

  void clear() {
    keys.clear();
    vals.clear();
    dead.clear();
    deadCount = 0;
    pendingKeys.clear();
    pendingVals.clear();
    pendingErase.clear();
    pendingCount = 0;
  }

  // Drops every entry for which drop(tuple, value) holds (after normalise()).
  template <class Drop>
  size_t eraseIf(Drop drop) {
    normalise();
    size_t removed = 0;
    for (size_t i = 0; i < vals.size(); ++i) {
      if (drop(key(i), vals[i])) {
        dead[i] = 1;
        ++removed;
      }
    }
    deadCount += removed;
    normalise();
    return removed;
  }

 private:
  size_t bound(const int32_t* t, bool after) const {
    size_t lo = 0, hi = vals.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = compareTuples(key(mid), t, dim);
      if (c < 0 || (after && c == 0)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  bool aboveAll(const int32_t* t) const { return vals.empty() || compareTuples(t, key(vals.size() - 1), dim) > 0; }

  bool findMain(const int32_t* t, size_t& i) const {
    i = lowerBound(t);
    return i < vals.size() && compareTuples(key(i), t, dim) == 0;
  }

  void log(const int32_t* t, const V* v) {
    pendingKeys.insert(pendingKeys.end(), t, t + dim);
    pendingVals.push_back(v != nullptr ? *v : V{});
    pendingErase.push_back(v == nullptr);
    ++pendingCount;
  }

  void compact() {
    size_t out = 0;
    for (size_t i = 0; i < vals.size(); ++i) {
      if (dead[i]) continue;
      if (out != i) {
        std::copy(key(i), key(i) + dim, keys.begin() + out * dim);
        vals[out] = std::move(vals[i]);
      }
      ++out;
    }
    keys.resize(out * dim);
    vals.resize(out);
    dead.assign(out, 0);
    deadCount = 0;
  }

  // The log in tuple order, the latest write of a tuple winning, merged with
  // the live entries into fresh arrays.
  void mergePending() {
    sortLog();
    // Gather the log in tuple order, keeping the last write of each tuple.
    const int32_t* pk = pendingKeys.data();
    logKeys.clear();
    logVals.clear();
    logErase.clear();
    for (size_t j = 0; j < pendingCount; ++j) {
      const uint32_t op = order[j];
      if (j + 1 < pendingCount && sameTuple(j, j + 1)) continue;
      logKeys.insert(logKeys.end(), pk + size_t(op) * dim, pk + size_t(op + 1) * dim);
      logVals.push_back(std::move(pendingVals[op]));
      logErase.push_back(pendingErase[op]);
    }
    mergedKeys.clear();
    mergedVals.clear();
    mergedKeys.reserve(keys.size() + logKeys.size());
    mergedVals.reserve(vals.size() + logVals.size());
    size_t i = 0, j = 0;
    while (i < vals.size() || j < logVals.size()) {
      // Logged tuples are never among the merged entries.
      const bool takeMain = j == logVals.size() || (i < vals.size() && compareTuples(key(i), logKeys.data() + j * dim, dim) < 0);
      if (takeMain) {
        if (!dead[i]) {
          mergedKeys.insert(mergedKeys.end(), key(i), key(i) + dim);
          mergedVals.push_back(std::move(vals[i]));
        }
        ++i;
      } else {
        if (!logErase[j]) {
          mergedKeys.insert(mergedKeys.end(), logKeys.data() + j * dim, logKeys.data() + (j + 1) * dim);
          mergedVals.push_back(std::move(logVals[j]));
        }
        ++j;
      }
    }
    keys.swap(mergedKeys);
    vals.swap(mergedVals);
    dead.assign(vals.size(), 0);
    deadCount = 0;
    pendingKeys.clear();
    pendingVals.clear();
    pendingErase.clear();
    pendingCount = 0;
  }

  // `order`: the log's positions by tuple, and by position among equal tuples.
  // Up to two positions a tuple packs into one 64-bit key (element numbers
  // are positive), so the sort moves plain pairs.
  void sortLog() {
    const int32_t* pk = pendingKeys.data();
    order.resize(pendingCount);
    if (dim <= 2) {
      packed.resize(pendingCount);
      for (size_t j = 0; j < pendingCount; ++j) {
        const int32_t* t = pk + j * dim;
        const uint64_t high = dim > 0 ? uint32_t(t[0]) : 0, low = dim > 1 ? uint32_t(t[1]) : 0;
        packed[j] = {(high << 32) | low, uint32_t(j)};
      }
      std::sort(packed.begin(), packed.end());
      for (size_t j = 0; j < pendingCount; ++j) order[j] = packed[j].second;
      return;
    }
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return compareTuples(pk + size_t(a) * dim, pk + size_t(b) * dim, dim) < 0;
    });
  }

  bool sameTuple(size_t a, size_t b) const {
    if (dim <= 2) return packed[a].first == packed[b].first;
    const int32_t* pk = pendingKeys.data();
    return compareTuples(pk + size_t(order[a]) * dim, pk + size_t(order[b]) * dim, dim) == 0;
  }

  int dim;
  std::vector<int32_t> keys;
  std::vector<V> vals;
  std::vector<uint8_t> dead;
  size_t deadCount = 0;
  std::vector<int32_t> pendingKeys;
  std::vector<V> pendingVals;
  std::vector<uint8_t> pendingErase;
  size_t pendingCount = 0;
  // Scratch of the merge, kept to avoid reallocating.
  std::vector<uint32_t> order;
  std::vector<std::pair<uint64_t, uint32_t>> packed;
  std::vector<int32_t> logKeys;
  std::vector<V> logVals;
  std::vector<uint8_t> logErase;
  std::vector<int32_t> mergedKeys;
  std::vector<V> mergedVals;
};

}  // namespace velmo_standin
