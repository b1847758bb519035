// The element names of a root set by element number (number 0 is no
// element; a deleted element keeps its number with the name ""), and the
// index from a name to its number: open addressing over slots of a hash and
// a number, so that a lookup hashes the name once and reads one slot and
// the one name it points at. A large set's slots lie far apart in memory,
// so a name the set lacks (every name it adds) must not wait for a slot to
// be read: a small filter in front of them answers most such names, and new
// names reach the slots in groups, their slots fetched together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmo_platform/prefetch.h"
#include "velmo_platform/text_bytes.h"

namespace velmo_standin {

// Names by element number, in blocks of a fixed count: a new name never
// moves those of earlier blocks, and a full block's memory is written once.
// The first block grows as a vector does, so a small set stays small.
class NameList {
 public:
  size_t size() const { return size_; }
  const std::string& operator[](size_t e) const { return blocks_[e >> kShift][e & kMask]; }
  std::string& operator[](size_t e) { return blocks_[e >> kShift][e & kMask]; }
  // Made in its place: a name's bytes are copied once.
  void push_back(std::string_view name) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
    }
    blocks_.back().emplace_back(name);
    ++size_;
  }

 private:
  static constexpr size_t kShift = 12;
  static constexpr size_t kBlock = size_t{1} << kShift;
  static constexpr size_t kMask = kBlock - 1;
  std::vector<std::vector<std::string>> blocks_;
  size_t size_ = 0;
};

class ElementNameIndex {
 public:
  ElementNameIndex() { names.push_back(std::string_view()); }

  // The hash the index keeps of a name.
  static uint32_t hashOf(std::string_view name) {
    const uint64_t h = velmo_platform::hashBytes(name);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  // One above the highest number handed out.
  size_t size() const { return names.size(); }
  const std::string& operator[](size_t e) const { return names[e]; }

  // The element the name is indexed under, 0 when there is none. Names are
  // often asked for in the order their elements were made (a table read
  // and written back): the element after the last one found is tried first,
  // a look at the next name in the list rather than into the index.
  int32_t find(std::string_view name) const {
    uint32_t hash = 0;
    return find(name, hash);
  }
  // The same; when it answers 0, `hash` is the name's, for its add().
  int32_t find(std::string_view name, uint32_t& hash) const {
    const size_t next = size_t(last_found) + 1;
    if (next < names.size() && velmo_platform::sameBytes(names[next], name) && !name.empty()) {
      last_found = static_cast<int32_t>(next);
      return last_found;
    }
    const uint32_t h = hash = hashOf(name);
    if (slots.empty() || !mayHold(h)) return 0;
    for (const Slot& s : pending) {
      if (s.hash == h && velmo_platform::sameBytes(names[size_t(s.element)], name)) {
        last_found = s.element;
        return s.element;
      }
    }
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots[i];
      if (s.element == 0) return 0;
      if (s.hash == h && velmo_platform::sameBytes(names[size_t(s.element)], name)) {
        last_found = s.element;
        return s.element;
      }
    }
  }

  // The next number, for a name no element is indexed under; `hash` is the
  // one find gave for it.
  int32_t add(std::string_view name) { return add(name, hashOf(name)); }
  int32_t add(std::string_view name, uint32_t hash) {
    const auto e = static_cast<int32_t>(names.size());
    names.push_back(name);
    index(e, hash);
    return e;
  }

  void rename(int32_t e, std::string name) {
    unindex(e);
    names[size_t(e)] = std::move(name);
    index(e, hashOf(names[size_t(e)]));
  }

  // The element's name out of the index, and cleared.
  void remove(int32_t e) {
    unindex(e);
    names[size_t(e)].clear();
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    int32_t element = 0;  // 0: empty
  };

  size_t mask() const { return slots.size() - 1; }

  void index(int32_t e, uint32_t h) {
    // At most half full, so that probes stay short.
    if ((used + 1) * 2 > slots.size()) rehash(slots.empty() ? 16 : slots.size() * 2);
    mark(h);
    pending.push_back({h, e});
    ++used;
    if (pending.size() == kPending) placePending();
  }

  // The new names into their slots: all their slots asked for first.
  static constexpr size_t kPending = 32;
  void placePending() {
    for (const Slot& s : pending) velmo_platform::prefetchForWrite(&slots[s.hash & mask()]);
    for (const Slot& s : pending) place(s);
    pending.clear();
  }

  // The filter: per hash, three bits of one word, four bits a slot. A
  // name's bits stay when it leaves (they only cost a look at the slots),
  // until the next rehash builds the filter again.
  static uint64_t filterBits(uint32_t h, size_t& word, size_t words) {
    uint64_t m = (uint64_t{h} | (uint64_t{h} << 32)) * 0x9E3779B97F4A7C15ull;
    m ^= m >> 29;
    word = static_cast<size_t>(m >> 40) & (words - 1);
    return (uint64_t{1} << (m & 63)) | (uint64_t{1} << ((m >> 6) & 63)) | (uint64_t{1} << ((m >> 12) & 63));
  }
  bool mayHold(uint32_t h) const {
    size_t word = 0;
    const uint64_t bits = filterBits(h, word, filter.size());
    return (filter[word] & bits) == bits;
  }
  void mark(uint32_t h) {
    size_t word = 0;
    const uint64_t bits = filterBits(h, word, filter.size());
    filter[word] |= bits;
  }

  void place(Slot s) {
    size_t i = s.hash & mask();
    while (slots[i].element != 0) i = (i + 1) & mask();
    slots[i] = s;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots);
    filter.assign(capacity / 16, 0);
    for (const Slot& s : old) {
      if (s.element == 0) continue;
      place(s);
      mark(s.hash);
    }
    for (const Slot& s : pending) mark(s.hash);
    placePending();
  }

  // Takes the element's slot out, moving later slots of its run back so
  // that no probe stops short of them.
  void unindex(int32_t e) {
    if (slots.empty()) return;
    placePending();
    size_t i = hashOf(names[size_t(e)]) & mask();
    while (slots[i].element != e) {
      if (slots[i].element == 0) return;
      i = (i + 1) & mask();
    }
    for (size_t j = (i + 1) & mask(); slots[j].element != 0; j = (j + 1) & mask()) {
      const size_t home = slots[j].hash & mask();
      // j's slot may move to i unless its home lies after i, up to j.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots[i] = slots[j];
      i = j;
    }
    slots[i] = Slot{};
    --used;
  }

  NameList names;
  std::vector<Slot> slots;
  std::vector<uint64_t> filter;  // a power of two of words, as the slots
  std::vector<Slot> pending;     // indexed, not yet placed in the slots
  size_t used = 0;
  // Where find looks first: only a hint, any element number will do.
  mutable int32_t last_found = 0;
};

}  // namespace velmo_standin
