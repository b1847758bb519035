// Caches the row work of the bulk transfer keeps per column for one call:
// entries by element number, and elements by the text of a cell.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo_bridge {

// Entries made once per element number and kept for a call. Element numbers
// count from 1 in the order their set made them, so nearly all index a
// vector; the others go to a map.
template <class T>
class ElementCache {
 public:
  // The element's entry, value-initialised on first sight.
  T& at(int32_t element) {
    if (static_cast<uint32_t>(element) < kDirect) {
      const auto at = static_cast<size_t>(element);
      if (at >= direct_.size()) direct_.resize(at + 1);
      return direct_[at];
    }
    return others_[element];
  }

 private:
  static constexpr uint32_t kDirect = 1u << 22;
  std::vector<T> direct_;
  std::unordered_map<int32_t, T> others_;
};

// Elements found for the texts of one column, keyed by the text's bytes
// where the column's reader holds them (they stay put while the reader
// lives), so that a lookup allocates nothing and hashes only those bytes.
class TextElements {
 public:
  // Reads only the text's own bytes, in at most a few loads for short texts.
  static uint64_t hash(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    if (n >= 8) {
      for (size_t at = 0; at + 8 < n; at += 8) h = mix(h, load64(p + at));
      h = mix(h, load64(p + n - 8));
    } else if (n >= 4) {
      h = mix(h, (uint64_t{load32(p)} << 32) | load32(p + n - 4));
    } else if (n > 0) {
      h = mix(h, (uint64_t{static_cast<uint8_t>(p[0])} << 16) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
                     static_cast<uint8_t>(p[n - 1]));
    }
    // Every bit of the texts reaches the low bits that pick a slot.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }
  // Whether two texts are the same, without a call for short ones.
  static bool same(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8 && n <= 16) return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
    if (n >= 4 && n < 8) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
    return n < 4 ? (n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1])) : a == b;
  }
  // The element of the text, 0 when it has none here.
  int32_t find(std::string_view text, uint64_t h) const {
    const int64_t at = findSlot(text, h);
    return at < 0 ? 0 : slots_[static_cast<size_t>(at)].element;
  }
  // The slot of the text, -1 when it has none here.
  int64_t findSlot(std::string_view text, uint64_t h) const {
    if (slots_.empty()) return -1;
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.element == 0) return -1;
      if (slot.hash == h && same(std::string_view(slot.data, slot.length), text)) return static_cast<int64_t>(at);
    }
  }

  // Tables repeat their sequences (a column of a product's second index
  // cycles through its set): the text that followed a slot's text last time
  // is tried first, with no hash. `from` is a slot found before (any number
  // will do: a stale one only misses); answers the follower's element, or 0.
  int32_t follower(int64_t from, std::string_view text, int64_t& slot) const {
    if (static_cast<uint64_t>(from) >= slots_.size()) return 0;
    const int64_t next = slots_[static_cast<size_t>(from)].follower;
    if (next < 0) return 0;
    const Slot& candidate = slots_[static_cast<size_t>(next)];
    if (candidate.element == 0 || !same(std::string_view(candidate.data, candidate.length), text)) return 0;
    slot = next;
    return candidate.element;
  }
  // The element of a slot findSlot answered.
  int32_t elementAt(int64_t slot) const { return slots_[static_cast<size_t>(slot)].element; }
  // Notes that the text of slot `to` followed that of slot `from`.
  void link(int64_t from, int64_t to) {
    if (static_cast<uint64_t>(from) < slots_.size()) slots_[static_cast<size_t>(from)].follower = static_cast<int32_t>(to);
  }
  // How many texts have an element here.
  size_t size() const { return used_; }
  // Brings the slot a text of this hash starts its search at into the cache,
  // ahead of its find.
  void prefetch(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask_]);
  }
  // `element` is not 0, and the text has none yet. Answers the text's slot
  // (a growth renumbers the slots, and forgets the followers).
  int64_t insert(std::string_view text, uint64_t h, int32_t element) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t at = h & mask_;
    while (slots_[at].element != 0) at = (at + 1) & mask_;
    slots_[at] = Slot{h, text.data(), text.size(), element, -1};
    ++used_;
    return static_cast<int64_t>(at);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* data = nullptr;
    size_t length = 0;
    int32_t element = 0;    // 0: a free slot
    int32_t follower = -1;  // the slot of the text that followed this one last time
  };
  static uint64_t load64(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  static uint32_t load32(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }
  static uint64_t mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.element == 0) continue;
      size_t at = slot.hash & mask_;
      while (slots_[at].element != 0) at = (at + 1) & mask_;
      slots_[at] = slot;
      slots_[at].follower = -1;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

}  // namespace velmo_bridge
