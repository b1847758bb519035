// The members of a set by element number of its root set: a bit per number,
// in 64-bit words, and a Fenwick tree over the words' member counts.
// Membership is a bit test; adding or removing a member, the ordinal of a
// member and the member at an ordinal take a few steps in a tree of one
// count per 64 numbers, whatever the set's size or the order of the
// changes; the members come out ascending.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmo_standin {

class Members {
 public:
  bool has(int32_t e) const {
    return e > 0 && size_t(e) < words.size() * 64 && (words[size_t(e) >> 6] >> (e & 63) & 1) != 0;
  }
  size_t size() const { return count; }

  // False when e (positive) was a member already.
  bool insert(int32_t e) {
    const size_t w = size_t(e) >> 6;
    if (w >= words.size()) grow(w + 1);
    const uint64_t bit = uint64_t(1) << (e & 63);
    if ((words[w] & bit) != 0) return false;
    words[w] |= bit;
    ++count;
    changed();
    for (size_t i = w + 1; i <= words.size(); i += i & (~i + 1)) ++tree[i];
    return true;
  }

  // False when e was no member.
  bool erase(int32_t e) {
    if (!has(e)) return false;
    const size_t w = size_t(e) >> 6;
    words[w] &= ~(uint64_t(1) << (e & 63));
    --count;
    changed();
    for (size_t i = w + 1; i <= words.size(); i += i & (~i + 1)) --tree[i];
    return true;
  }

  // Removes those of the elements that are members; false when none was.
  // Many at once clear their bits and build the tree again.
  template <class List>
  bool eraseAll(const List& elements) {
    if (elements.size() * 4 < words.size()) {
      bool any = false;
      for (const int32_t e : elements) any = erase(e) || any;
      return any;
    }
    size_t removed = 0;
    for (const int32_t e : elements) {
      if (!has(e)) continue;
      words[size_t(e) >> 6] &= ~(uint64_t(1) << (e & 63));
      ++removed;
    }
    if (removed == 0) return false;
    count -= removed;
    changed();
    buildTree();
    return true;
  }

  // 1-based position of e among the members, 0 when it is none.
  int32_t ordinalOf(int32_t e) const {
    if (!has(e)) return 0;
    const size_t w = size_t(e) >> 6;
    size_t below = bitCount(words[w] & ((uint64_t(1) << (e & 63)) - 1));
    for (size_t i = w; i > 0; i -= i & (~i + 1)) below += tree[i];
    return static_cast<int32_t>(below + 1);
  }

  // The member at a 1-based ordinal, 0 outside 1..size(). The ordinal
  // after the last one asked is the next member (a walk by ordinal); once
  // enough have been asked with no change between, the members are listed
  // and the rest are read from the list.
  int32_t at(size_t ordinal) const {
    if (ordinal < 1 || ordinal > count) return 0;
    if (listed) return list[ordinal - 1];
    if (ordinal != lastOrdinal + 1 || lastOrdinal == 0) {
      lastAt = locate(ordinal);
      if (++located * 32 > count) {
        list.clear();
        forEach([&](int32_t e) { list.push_back(e); });
        listed = true;
      }
    } else {
      lastAt = from(lastAt + 1);
    }
    lastOrdinal = ordinal;
    return lastAt;
  }

  // The first member at or above e, 0 when there is none.
  int32_t from(int32_t e) const {
    size_t w = size_t(std::max(e, 1)) >> 6;
    if (w >= words.size()) return 0;
    uint64_t bits = words[w] & (~uint64_t(0) << (std::max(e, 1) & 63));
    while (bits == 0) {
      if (++w == words.size()) return 0;
      bits = words[w];
    }
    return static_cast<int32_t>(w * 64 + size_t(std::countr_zero(bits)));
  }

  // f(e) for every member, ascending.
  template <class F>
  void forEach(F&& f) const {
    for (size_t w = 0; w < words.size(); ++w) {
      for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) f(static_cast<int32_t>(w * 64 + size_t(std::countr_zero(bits))));
    }
  }

 private:
  void changed() {
    lastOrdinal = 0;
    located = 0;
    listed = false;
  }

  int32_t locate(size_t ordinal) const {
    // The word holding it: past the most words whose members are fewer
    // (the word count is a power of two, so every step stays in the tree).
    size_t w = 0, rest = ordinal;
    for (size_t step = words.size() / 2; step > 0; step >>= 1) {
      const uint32_t below = tree[w + step];
      const bool past = below < rest;
      w += past ? step : 0;
      rest -= past ? below : 0;
    }
    return static_cast<int32_t>(w * 64 + selectBit(words[w], rest));
  }

  // Counts per byte of a word (the build targets no popcount instruction).
  static uint64_t byteCounts(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555);
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    return (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  }
  static size_t bitCount(uint64_t x) { return size_t((byteCounts(x) * 0x0101010101010101) >> 56); }

  // Position (from 0) of the rank-th (from 1) set bit of a word that has
  // at least rank of them.
  static size_t selectBit(uint64_t bits, size_t rank) {
    // Byte k of `upTo` counts the bits of bytes 0..k.
    const uint64_t upTo = byteCounts(bits) * 0x0101010101010101;
    size_t byte = 0;
    while (((upTo >> (byte * 8)) & 0xff) < rank) ++byte;
    if (byte > 0) rank -= (upTo >> (byte * 8 - 8)) & 0xff;
    auto inByte = static_cast<uint32_t>((bits >> (byte * 8)) & 0xff);
    for (; rank > 1; --rank) inByte &= inByte - 1;
    return byte * 8 + size_t(std::countr_zero(inByte));
  }

  // Room for `needed` words at least, in a power of two of them; the tree
  // is built again over the longer list.
  void grow(size_t needed) {
    words.resize(std::bit_ceil(std::max<size_t>(needed, 8)), 0);
    buildTree();
  }

  void buildTree() {
    const size_t n = words.size();
    tree.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
      tree[i] += uint32_t(bitCount(words[i - 1]));
      if (const size_t up = i + (i & (~i + 1)); up <= n) tree[up] += tree[i];
    }
  }

  std::vector<uint64_t> words;
  std::vector<uint32_t> tree;  // Fenwick tree over the words' counts, from 1
  size_t count = 0;
  // What `at` keeps between changes: the last ordinal it answered (0: none)
  // and its member, how many it searched the tree for, and the members
  // listed once that many have been.
  mutable size_t lastOrdinal = 0;
  mutable int32_t lastAt = 0;
  mutable size_t located = 0;
  mutable bool listed = false;
  mutable std::vector<int32_t> list;
};

}  // namespace velmo_standin
