// How a write finds the elements a column's names stand for over one call,
// asking the set only for a name it meets the first time. No Python here.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "velmo_platform/prefetch.h"
#include "velmo_platform/text_bytes.h"
#include "velmo_platform/zeroed_memory.h"

namespace velmo_bridge {

// Elements found for the texts of one column, keyed by the text's bytes
// where the column's reader holds them (they stay put while the reader
// lives), so that a lookup allocates nothing and hashes only those bytes.
class TextElements {
 public:
  // Reads only the text's own bytes, in at most a few loads for short texts.
  static uint64_t hash(std::string_view text) { return velmo_platform::hashBytes(text); }
  // The element of the text, 0 when it has none here.
  int32_t find(std::string_view text, uint64_t h) const {
    const int64_t at = findSlot(text, h);
    return at < 0 ? 0 : entries_[static_cast<size_t>(at)].element;
  }
  // The slot of the text, -1 when it has none here. Slots number the texts
  // in the order they came, for as long as the cache lives.
  int64_t findSlot(std::string_view text, uint64_t h) const {
    if (places_ == nullptr) return -1;
    const auto low = static_cast<uint32_t>(h);
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
      const uint64_t place = places_[at];
      if (place == 0) return -1;
      if (static_cast<uint32_t>(place >> 32) != low) continue;
      const uint32_t slot = static_cast<uint32_t>(place) - 1;
      const Entry& entry = entries_[slot];
      if (velmo_platform::sameBytes(std::string_view(entry.data, entry.length), text)) return slot;
    }
  }

  // Tables repeat their sequences (a column of a product's second index
  // cycles through its set): the text that followed a slot's text last time
  // is tried first, with no hash. `from` is a slot found before (any number
  // will do: one out of range only misses); answers the follower's element,
  // or 0.
  int32_t follower(int64_t from, std::string_view text, int64_t& slot) const {
    if (static_cast<uint64_t>(from) >= entries_.size()) return 0;
    const int32_t next = entries_[static_cast<size_t>(from)].follower;
    if (next < 0) return 0;
    const Entry& candidate = entries_[static_cast<size_t>(next)];
    if (!velmo_platform::sameBytes(std::string_view(candidate.data, candidate.length), text)) return 0;
    slot = next;
    return candidate.element;
  }
  // The element of a slot findSlot answered.
  int32_t elementAt(int64_t slot) const { return entries_[static_cast<size_t>(slot)].element; }
  // Notes that the text of slot `to` followed that of slot `from`.
  void link(int64_t from, int64_t to) {
    if (static_cast<uint64_t>(from) < entries_.size()) {
      entries_[static_cast<size_t>(from)].follower = static_cast<int32_t>(to);
    }
  }
  // Room for the texts of a column of `rows` rows (at most a few million),
  // so that the entries are never copied to grow; the system maps the
  // pages only as entries land on them.
  void expect(size_t rows) {
    entries_.reserve(std::min<size_t>(rows, size_t{1} << 22));
    expected_rows_ = rows;
  }
  // How many texts have an element here, and how many places they have.
  size_t size() const { return entries_.size(); }
  size_t places() const { return capacity_; }
  // Brings the place a text of this hash starts its search at into the
  // processor's cache, ahead of its find and of an insert's write there.
  void prefetch(uint64_t h) const {
    if (places_ != nullptr) velmo_platform::prefetchForWrite(&places_[h & mask_]);
  }
  // `element` is not 0, and the text has none yet. Answers the text's slot.
  // `rowsRead` is how many of the column's rows have been read so far (with
  // this one), where the caller counts them.
  int64_t insert(std::string_view text, uint64_t h, int32_t element,
                 size_t rowsRead = std::numeric_limits<size_t>::max()) {
    if (2 * (entries_.size() + 1) > capacity_) grow(rowsRead);
    const auto slot = static_cast<uint32_t>(entries_.size());
    // A text longer than 4 GiB keeps a cut length and is only never found.
    entries_.push_back(Entry{text.data(), static_cast<uint32_t>(text.size()), element, -1});
    put(places_.get(), mask_, (h << 32) | (slot + 1));
    return slot;
  }

 private:
  // A text's entry, in the order the texts came. The places hold the low
  // half of each text's hash beside its slot, so that a text seen for the
  // first time costs one read of the places only, and a growth reads only
  // them, in order.
  struct Entry {
    const char* data;
    uint32_t length;
    int32_t element;
    int32_t follower;  // the slot of the text that followed this one last time
  };
  // A place: the hash's low 32 bits above slot + 1; 0 is a free place.
  static void put(uint64_t* places, size_t mask, uint64_t place) {
    size_t at = (place >> 32) & mask;
    while (places[at] != 0) at = (at + 1) & mask;
    places[at] = place;
  }
  // Doubles the places. Taken in the order they lie, the texts land in
  // runs of the new places (where they were, and further on), so a growth
  // reads and writes mostly in order; the slots and the followers stay as
  // they are. A large column whose texts have mostly been new so far (a
  // large set's names, each its own element) likely goes on so: its places
  // grow up to 32 times at once, at most to room for a text of every row,
  // so that they are moved and faulted in less often: over a set of 10^6
  // elements, a write that makes them took 288-311 ms with this and 358-438
  // without, one over the elements made 87-89 ms against 100-136.
  void grow(size_t rowsRead) {
    size_t capacity = capacity_ == 0 ? 64 : 2 * capacity_;
    if (entries_.size() >= kQuickGrowthFrom && rowsRead <= expected_rows_ && rowsRead <= 2 * entries_.size()) {
      capacity = std::max(capacity, std::min(32 * capacity_, std::bit_ceil(2 * (expected_rows_ + 1))));
    }
    velmo_platform::ZeroedArray<uint64_t> places = velmo_platform::zeroedArray<uint64_t>(capacity);
    for (size_t at = 0; at < capacity_; ++at) {
      if (places_[at] != 0) put(places.get(), capacity - 1, places_[at]);
    }
    places_ = std::move(places);
    capacity_ = capacity;
    mask_ = capacity - 1;
  }
  static constexpr size_t kQuickGrowthFrom = size_t{1} << 15;
  std::vector<Entry> entries_;
  size_t expected_rows_ = 0;
  // Searched at random: a large cache's places lie in huge pages.
  velmo_platform::ZeroedArray<uint64_t> places_;
  size_t capacity_ = 0;
  size_t mask_ = 0;
};

// The elements of one column's names: the name of the row before, then the
// one that followed it last time (tables repeat their sequences), then a
// lookup by hash; only a name met for the first time reaches the set. Where
// nothing can add elements, the names the set lacks are kept as well, so
// that each is asked for once.
class NameLookup {
 public:
  // How the names not found in sequence (the row before's, its follower)
  // were found; read by the tests.
  struct Counts {
    int64_t found = 0;    // by hash
    int64_t missing = 0;  // a name the set lacks, kept
    int64_t asked = 0;    // asked of the set
  };

  // Room for a column of `rows` rows. With `keep_missing` (nothing adds
  // elements within the call) the names the set lacks are kept too.
  void expect(size_t rows, bool keep_missing) {
    found_.expect(rows);
    keeps_missing_ = keep_missing;
  }

  // The element of the name as the lookup knows it, 0 for a name the set
  // lacks; kAsk when only the set can tell (elementOf then asks it).
  static constexpr int32_t kAsk = -1;
  [[gnu::always_inline]] int32_t known(std::string_view text) {
    if (const int32_t element = inSequence(text); element != kAsk) return element;
    const uint64_t hash = TextElements::hash(text);
    const int32_t element = byHash(text, hash);
    if (element == kAsk) asked_hash_ = hash;
    return element;
  }
  // The same by the name of the row before and its follower alone, with
  // no lookup by hash: for names that mostly come new.
  [[gnu::always_inline]] int32_t knownInSequence(std::string_view text) { return inSequence(text); }
  // The hash of the name known() last answered kAsk for.
  uint64_t askedHash() const { return asked_hash_; }

  // The element of the name (a text of the column, kept where the column's
  // reader holds it), 0 for none. `ask(text)` asks the set for a name met
  // the first time: its element, or 0 when it lacks the name. `row` is how
  // many of the column's rows are read (with this one).
  template <class Ask>
  int32_t elementOf(std::string_view text, size_t row, Ask&& ask) {
    if (const int32_t element = known(text); element != kAsk) return element;
    return asked(text, asked_hash_, row, ask);
  }
  // The same for a name a lookup answered kAsk for, with its hash: found if
  // a name met since (a row between) has brought it, else asked.
  template <class Ask>
  int32_t elementOfAsked(std::string_view text, uint64_t hash, size_t row, Ask&& ask) {
    if (last_.element != 0 && velmo_platform::sameBytes(text, last_.text)) return last_.element;
    if (const int32_t element = byHash(text, hash); element != kAsk) return element;
    return asked(text, hash, row, ask);
  }

  // Names of a large column lie far apart in the caches: the place of a
  // name some rows ahead is fetched while the rows before it are read.
  // Fewer names stay in the processor's caches anyway.
  static constexpr size_t kFetchedAheadFrom = 16384;
  bool fetchesAhead() const { return found_.size() >= kFetchedAheadFrom; }
  void fetchAhead(std::string_view text) const { found_.prefetch(TextElements::hash(text)); }
  void fetchAhead(uint64_t hash) const { found_.prefetch(hash); }

  const Counts& counts() const { return counts_; }

 private:
  // The name of the row before, or the one that followed it last time.
  [[gnu::always_inline]] int32_t inSequence(std::string_view text) {
    if (last_.element != 0 && velmo_platform::sameBytes(text, last_.text)) return last_.element;
    int64_t slot = -1;
    const int32_t element = found_.follower(last_.slot, text, slot);
    if (element == 0) return kAsk;
    last_ = {text, slot, element};
    return element;
  }
  // The name found by its hash (and noted as the row before's follower),
  // or kept as missing.
  [[gnu::always_inline]] int32_t byHash(std::string_view text, uint64_t hash) {
    if (const int64_t slot = found_.findSlot(text, hash); slot >= 0) {
      ++counts_.found;
      found_.link(last_.slot, slot);
      last_ = {text, slot, found_.elementAt(slot)};
      return last_.element;
    }
    if (keeps_missing_ && missing_.find(text, hash) != 0) {
      ++counts_.missing;
      return 0;
    }
    return kAsk;
  }
  template <class Ask>
  int32_t asked(std::string_view text, uint64_t hash, size_t row, Ask& ask) {
    ++counts_.asked;
    const int32_t element = ask(text);
    if (element == 0) {
      if (keeps_missing_) missing_.insert(text, hash, 1);
      return 0;
    }
    const int64_t slot = found_.insert(text, hash, element, row);
    found_.link(last_.slot, slot);
    last_ = {text, slot, element};
    return element;
  }

  struct Last {
    std::string_view text;  // into the reader's buffers, which outlive the lookup
    int64_t slot = -1;
    int32_t element = 0;
  } last_;
  TextElements found_;
  TextElements missing_;
  bool keeps_missing_ = false;
  uint64_t asked_hash_ = 0;
  Counts counts_;
};

}  // namespace velmo_bridge
