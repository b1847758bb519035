// What every bulk transfer between identifiers and a table starts from: one
// ColumnOptions per column (the caller's options), then one ColumnMapping per
// column, binding it to its identifier, a value handler, the column and
// transfer types, and the lists of index and value columns. No Python here.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colvane/arrow_table.h"
#include "python_bridge/value_handler.h"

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
    if (slots_.empty()) return 0;
    for (size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.element == 0) return 0;
      if (slot.hash == h && same(std::string_view(slot.data, slot.length), text)) return slot.element;
    }
  }
  // `element` is not 0, and the text has none yet.
  void insert(std::string_view text, uint64_t h, int32_t element) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t at = h & mask_;
    while (slots_[at].element != 0) at = (at + 1) & mask_;
    slots_[at] = Slot{h, text.data(), text.size(), element};
    ++used_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* data = nullptr;
    size_t length = 0;
    int32_t element = 0;  // 0: a free slot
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
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

// The readers and writers the row loops meet most, reached without a
// virtual call, so that their per-cell work inlines into the loops; null
// for a column of any other type.
struct DirectColumns {
  colvane::ReadableColumnString* text_reader = nullptr;
  colvane::ReadableColumnDouble* double_reader = nullptr;
  colvane::WritableColumnString* text_writer = nullptr;
  colvane::WritableColumnDouble* double_writer = nullptr;
};

// What an element name, number or date that its index set lacks does.
namespace ExtendType {
inline constexpr int32_t Extend = 0;  // added to the set
inline constexpr int32_t Filter = 1;  // looked up only; the row (or value) is left out
inline constexpr int32_t Error = 2;   // looked up only; raises
}  // namespace ExtendType

// How a cell crosses between a column and a value buffer ("transfer-type").
namespace TransferType {
inline constexpr int32_t None = 0;
inline constexpr int32_t String = 1;
inline constexpr int32_t Int = 2;
inline constexpr int32_t Bool = 3;
inline constexpr int32_t Double = 4;
inline constexpr int32_t Datetime = 5;
}  // namespace TransferType

// The caller's options for one column; all columns of a call carry the same
// three option values.
struct ColumnOptions {
  std::u16string identifier_name;  // mapping[column name], else the column name
  std::u16string column_name;
  int32_t extend_type = ExtendType::Extend;
  int32_t validate = 1;  // 0 only for "skip"
  bool update = false;
};

// One column bound to its identifier. Members are destroyed in reverse
// order: writable, readable, column_name, range_handler, handler,
// identifier_name; a handler flushes what it still holds when it goes.
struct ColumnMapping {
  ColumnMapping() = default;
  ColumnMapping(ColumnMapping&&) = default;
  ColumnMapping& operator=(ColumnMapping&&) = default;

  std::u16string identifier_name;
  int32_t identifier_type = 0;
  std::shared_ptr<IOHandler> handler;
  // The element range set of an element-valued identifier with a range.
  std::shared_ptr<IOHandler> range_handler;
  std::u16string column_name;
  colvane::ColumnTypeCode column_type = 0;  // the type a column made for the identifier gets
  std::shared_ptr<colvane::ReadableColumn> readable;
  std::shared_ptr<colvane::WritableColumn> writable;
  bool has_value = false;  // the handler holds a value not yet written to the table
  bool element_valued = false;
  bool calendar = false;
  int32_t transfer_type = TransferType::None;
  int32_t extend_type = ExtendType::Extend;

  // The set elements are looked up in or named from.
  IOHandler& elementSet() const { return range_handler ? *range_handler : *handler; }

  // `readable` and `writable` as their own classes, when they are of the
  // ones DirectColumns knows (see bindColumns).
  DirectColumns direct;
  // The elements found for this column's cells. Tables are often sorted, so
  // a cell often repeats the one before: that is compared first. Only found
  // elements are kept, so a miss still asks the handler every time, as
  // without these.
  struct LastElement {
    std::string_view text;  // into the reader's buffers, which live as long as `readable`
    uint64_t hash = 0;
    double seconds = 0;
    int32_t element = 0;
  } last_read;
  TextElements texts_read;
  // What the elements written to this column became: names in the set
  // handler's name cache, dates of a calendar. A name or date not found is
  // not kept, so it is asked for again, as without this.
  struct Dated {
    colvane::DateRecord date{};
    bool dated = false;
  };
  ElementCache<std::string_view> names_written;  // a view with no data: not found yet
  ElementCache<Dated> dates_written;
};

// Fills the mapping's `direct` from its readable and writable columns.
void bindColumns(ColumnMapping& mapping);

// Builds one ColumnMapping per record (in record order), the shared index
// domain of their identifiers, the index list (per domain position, the
// column that carries that index) and the value list (the columns whose
// identifier is no index). Raises the runtime's error for an identifier it
// does not know, and VelmoPyException(100) for a domain index without a
// column, an identifier type no column can carry (validation on) and an
// index outside the shared domain. A second column for the same index is
// in neither list.
void createColumnMapping(HandleAccount api, const std::vector<ColumnOptions>& options,
                         std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                         std::vector<int32_t>& index_list, std::vector<int32_t>& value_list);

// The transfer type a table column of this type gives its cells.
int32_t transferTypeOfColumn(colvane::ColumnTypeCode code);

// The reading side: each mapping's transfer type follows the Arrow type of
// the table column at its position.
void assignTransferTypes(const std::vector<colvane::ColumnDescriptor>& columns, std::vector<ColumnMapping>& mappings);

}  // namespace velmo_bridge
