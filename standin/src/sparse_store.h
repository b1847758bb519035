// The stored values of one identifier: entries kept sorted by their tuple of
// element numbers in one flat key array, so that reading walks memory in
// order. Writes above every stored tuple append, and writes over stored
// tuples overwrite in place while nothing is logged; others are logged, the
// ones after the first without a search, and merged before the next read:
// one sort of the log, and the new entries put in place, moving only the
// entries above the lowest.
#pragma once

#include <algorithm>
#include <cstddef>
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

  // Merges the logged writes; erasures marked since stay marked (they are
  // dropped by the next normalise()).
  void mergeLog() {
    if (pendingCount != 0) mergePending();
  }

  // Marks erased every entry whose first position holds e (after
  // mergeLog()); how many there were.
  size_t eraseFirst(int32_t e) {
    size_t lo = 0, hi = vals.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (key(mid)[0] < e) lo = mid + 1;
      else hi = mid;
    }
    size_t removed = 0;
    for (size_t i = lo; i < vals.size() && key(i)[0] == e; ++i) {
      if (dead[i]) continue;
      dead[i] = 1;
      ++removed;
    }
    deadCount += removed;
    return removed;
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
    // Above every stored tuple it cannot be in the log either: logged
    // tuples are at most the last stored one.
    if (aboveAll(t)) {
      // A tuple's positions one by one: a range insert is a call of its own.
      for (int k = 0; k < dim; ++k) keys.push_back(t[k]);
      vals.push_back(v);
      dead.push_back(0);
      hint = vals.size();
      return;
    }
    if (size_t i; findStored(t, i)) {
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
    if (size_t i; findStored(t, i)) {
      if (!dead[i]) {
        dead[i] = 1;
        ++deadCount;
      }
      return;
    }
    log(t, nullptr);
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
    hint = 0;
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
  static constexpr size_t kRadixFrom = 4096;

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

  // The stored entry of t while nothing is logged (a logged write of t
  // would come after this one): the entry after the last one found (writes
  // over stored tuples in their order), that one again, or by a search.
  // Once a write is logged, the next ones are logged without a search.
  bool findStored(const int32_t* t, size_t& i) {
    if (pendingCount != 0) return false;
    for (const size_t at : {hint, hint - 1}) {
      if (at < vals.size() && compareTuples(key(at), t, dim) == 0) {
        i = at;
        hint = at + 1;
        return true;
      }
    }
    i = lowerBound(t);
    if (i < vals.size() && compareTuples(key(i), t, dim) == 0) {
      hint = i + 1;
      return true;
    }
    return false;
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
        std::copy(key(i), key(i) + dim, keys.begin() + ptrdiff_t(out * dim));
        vals[out] = std::move(vals[i]);
      }
      ++out;
    }
    keys.resize(out * dim);
    vals.resize(out);
    dead.assign(out, 0);
    deadCount = 0;
  }

  // The first stored entry at or above t, from `from` on: a gallop, then a
  // binary search, so that the log's tuples in order are found by short
  // steps through nearby entries.
  size_t seek(size_t from, const int32_t* t) const {
    const size_t n = vals.size();
    if (from >= n || compareTuples(key(from), t, dim) >= 0) return from;
    size_t below = from, step = 1;  // key(below) < t
    while (below + step < n && compareTuples(key(below + step), t, dim) < 0) {
      below += step;
      step *= 2;
    }
    size_t lo = below + 1, hi = std::min(below + step, n);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compareTuples(key(mid), t, dim) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The log in tuple order, the latest write of a tuple winning; writes and
  // erasures of stored tuples applied where they are, new tuples put in
  // place from the top down, then the erased entries dropped.
  void mergePending() {
    sortLog();
    const int32_t* pk = pendingKeys.data();
    const size_t n = vals.size();
    newAt.clear();
    newFrom.clear();
    size_t at = 0;
    for (size_t j = 0; j < pendingCount; ++j) {
      if (j + 1 < pendingCount && sameTuple(j, j + 1)) continue;
      const uint32_t op = order[j];
      const int32_t* t = pk + size_t(op) * dim;
      at = seek(at, t);
      if (at < n && compareTuples(key(at), t, dim) == 0) {
        const bool erased = pendingErase[op] != 0;
        if (!erased) vals[at] = std::move(pendingVals[op]);
        if (dead[at] != erased) {
          dead[at] = erased;
          deadCount = erased ? deadCount + 1 : deadCount - 1;
        }
      } else if (!pendingErase[op]) {
        newAt.push_back(at);
        newFrom.push_back(op);
      }
    }
    if (!newAt.empty()) {
      const size_t added = newAt.size();
      keys.resize((n + added) * dim);
      vals.resize(n + added);
      dead.resize(n + added, 0);
      size_t top = n, end = n + added;
      for (size_t q = added; q-- > 0;) {
        const size_t lo = newAt[q];
        std::move_backward(keys.begin() + ptrdiff_t(lo * dim), keys.begin() + ptrdiff_t(top * dim),
                           keys.begin() + ptrdiff_t(end * dim));
        std::move_backward(vals.begin() + ptrdiff_t(lo), vals.begin() + ptrdiff_t(top), vals.begin() + ptrdiff_t(end));
        std::move_backward(dead.begin() + ptrdiff_t(lo), dead.begin() + ptrdiff_t(top), dead.begin() + ptrdiff_t(end));
        end -= top - lo + 1;
        top = lo;
        const int32_t* t = pk + size_t(newFrom[q]) * dim;
        std::copy(t, t + dim, keys.begin() + ptrdiff_t(end * dim));
        vals[end] = std::move(pendingVals[newFrom[q]]);
        dead[end] = 0;
      }
    }
    pendingKeys.clear();
    pendingVals.clear();
    pendingErase.clear();
    pendingCount = 0;
    if (deadCount != 0) compact();
  }

  // `order`: the log's positions by tuple, and by position among equal tuples.
  // Up to two positions a tuple packs into one 64-bit key (element numbers
  // are positive), so the sort moves plain pairs; a long log takes a radix
  // sort, whose work per entry does not grow with the log.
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
      if (pendingCount < kRadixFrom) std::sort(packed.begin(), packed.end());
      else radixSortPacked();
      for (size_t j = 0; j < pendingCount; ++j) order[j] = packed[j].second;
      return;
    }
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return compareTuples(pk + size_t(a) * dim, pk + size_t(b) * dim, dim) < 0;
    });
  }

  // Stable passes over the 11-bit digits of the keys, lowest first; a digit
  // all keys share is passed over. `packed` is in position order before, so
  // equal keys stay in it, as the pair sort leaves them.
  void radixSortPacked() {
    constexpr int kBits = 11, kDigits = (64 + kBits - 1) / kBits;
    constexpr size_t kBuckets = size_t(1) << kBits;
    counts.assign(kDigits * kBuckets, 0);
    for (const auto& entry : packed) {
      for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((entry.first >> (d * kBits)) & (kBuckets - 1))];
    }
    sortScratch.resize(packed.size());
    for (int d = 0; d < kDigits; ++d) {
      size_t* bucket = counts.data() + d * kBuckets;
      if (bucket[(packed[0].first >> (d * kBits)) & (kBuckets - 1)] == packed.size()) continue;
      size_t start = 0;
      for (size_t b = 0; b < kBuckets; ++b) start += std::exchange(bucket[b], start);
      for (const auto& entry : packed) sortScratch[bucket[(entry.first >> (d * kBits)) & (kBuckets - 1)]++] = entry;
      packed.swap(sortScratch);
    }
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
  size_t hint = 0;  // the entry after the last one written over
  std::vector<int32_t> pendingKeys;
  std::vector<V> pendingVals;
  std::vector<uint8_t> pendingErase;
  size_t pendingCount = 0;
  // Scratch of the merge, kept to avoid reallocating.
  std::vector<uint32_t> order;
  std::vector<std::pair<uint64_t, uint32_t>> packed, sortScratch;
  std::vector<size_t> counts;
  std::vector<size_t> newAt;     // where each new entry goes among the stored ones
  std::vector<uint32_t> newFrom;  // and its position in the log
};

}  // namespace velmo_standin
