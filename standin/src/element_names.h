// The element names of a root set by element number (number 0 is no
// element; a deleted element keeps its number with the name ""), and the
// index from a name to its number: open addressing over slots of a hash and
// a number, so that a lookup hashes the name once and reads one slot and
// the one name it points at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo_standin {

class ElementNames {
 public:
  ElementNames() : names(1) {}

  // One above the highest number handed out.
  size_t size() const { return names.size(); }
  const std::string& operator[](size_t e) const { return names[e]; }

  // The element the name is indexed under, 0 when there is none. Names are
  // often asked for in the order their elements were made (a table read
  // and written back): the element after the last one found is tried first,
  // a look at the next name in the list rather than into the index.
  int32_t find(std::string_view name) const {
    if (slots.empty()) return 0;
    const size_t next = size_t(last_found) + 1;
    if (next < names.size() && names[next] == name && !name.empty()) {
      last_found = static_cast<int32_t>(next);
      return last_found;
    }
    const uint32_t h = hashOf(name);
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots[i];
      if (s.element == 0) return 0;
      if (s.hash == h && names[size_t(s.element)] == name) {
        last_found = s.element;
        return s.element;
      }
    }
  }

  // The next number, for a name no element is indexed under.
  int32_t add(std::string name) {
    const auto e = static_cast<int32_t>(names.size());
    names.push_back(std::move(name));
    index(e);
    return e;
  }

  void rename(int32_t e, std::string name) {
    unindex(e);
    names[size_t(e)] = std::move(name);
    index(e);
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

  static uint32_t hashOf(std::string_view name) {
    const size_t h = std::hash<std::string_view>{}(name);
    return static_cast<uint32_t>(h ^ (uint64_t(h) >> 32));
  }
  size_t mask() const { return slots.size() - 1; }

  void index(int32_t e) {
    // At most half full, so that probes stay short.
    if ((used + 1) * 2 > slots.size()) rehash(slots.empty() ? 16 : slots.size() * 2);
    place({hashOf(names[size_t(e)]), e});
    ++used;
  }

  void place(Slot s) {
    size_t i = s.hash & mask();
    while (slots[i].element != 0) i = (i + 1) & mask();
    slots[i] = s;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots);
    for (const Slot& s : old) {
      if (s.element != 0) place(s);
    }
  }

  // Takes the element's slot out, moving later slots of its run back so
  // that no probe stops short of them.
  void unindex(int32_t e) {
    if (slots.empty()) return;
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

  std::vector<std::string> names;
  std::vector<Slot> slots;
  size_t used = 0;
  // Where find looks first: only a hint, any element number will do.
  mutable int32_t last_found = 0;
};

}  // namespace velmo_standin
