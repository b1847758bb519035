// The elements of a batch of a write's rows: each index column's, and
// those of the value columns whose cells name elements. No Python here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "write_cells.h"

namespace velmo_bridge {

// The rows whose elements are found, and whose values are then queued,
// together: no more than a value handler sends at once, so that a batch
// ends where a handler's queue is full and each handler sends its batches
// where it would row by row. A quarter of that keeps what a batch holds in the
// processor's nearest caches: a write of 10^6 rows of a large set took
// 85-87 ms in batches of 256, 92-95 in batches of 512 or 1024 (P's 24.7-25
// against 25.4-26).
inline constexpr int32_t kBatchRows = 256;

// How far ahead of the row being asked for the place of its name is
// fetched: about as many rows as take a fetch from memory, where a row is
// a call of the runtime.
inline constexpr int32_t kRowsAsked = 16;

// Names the columns have met come first, a column at a time; whatever only
// the runtime can tell is then asked row by row, in the order the rows
// come (a set makes new elements in that order), and nothing that adds an
// element for a row left out.
class BatchElements {
 public:
  BatchElements(std::vector<WriteColumn>& columns, const std::vector<int32_t>& index_list,
                const std::vector<int32_t>& value_list);

  // The elements of the n rows from `first`, and which have a whole tuple.
  // `asker.ask(c, use, row, first, v, text, hash)` asks the runtime for
  // column c's cell at `row` (the batch starts at `first`), of an index
  // position (use Cell::Index) or of value column v, and raises what that
  // meets; `text` and `hash` (when not null) where the batch read the cell.
  template <class Asker>
  void find(int32_t first, int32_t n, Asker& asker) {
    if (scan(first, n)) askRows(first, asker);
    settle(n);
  }

  // Batch row i's element at index position k (0: none).
  int32_t element(size_t k, int32_t i) const { return elements_[k * kBatchRows + static_cast<size_t>(i)]; }
  // Batch row i's tuple into `tuple`.
  [[gnu::always_inline]] void copyTuple(int32_t* tuple, int32_t i) const {
    const int32_t* e = elements_.data() + i;
    switch (positions_) {
      case 2:
        tuple[1] = e[kBatchRows];
        [[fallthrough]];
      case 1:
        tuple[0] = e[0];
        return;
      default:
        for (size_t j = 0; j < positions_; ++j) tuple[j] = e[j * kBatchRows];
    }
  }
  // Whether value column v's cells name elements, and batch row i's.
  bool namesValues(size_t v) const { return !values_named_[v].empty(); }
  int32_t valueElement(size_t v, int32_t i) const { return values_named_[v][static_cast<size_t>(i)]; }
  // Whether batch row i has a whole tuple; every row of the batch has.
  bool alive(int32_t i) const { return all_alive_ || alive_[static_cast<size_t>(i)] != 0; }
  bool allAlive() const { return all_alive_; }

 private:
  // A batch's element of a cell that repeats the name the row before asks
  // the set for: that row's element, once it is known.
  static constexpr int32_t kAsAbove = -2;

  int32_t& at(size_t k, int32_t i) { return elements_[k * kBatchRows + static_cast<size_t>(i)]; }
  std::string_view& text(size_t k, int32_t i) { return texts_[k * kBatchRows + static_cast<size_t>(i)]; }
  uint64_t& hash(size_t k, int32_t i) { return hashes_[k * kBatchRows + static_cast<size_t>(i)]; }
  char& hashed(size_t k, int32_t i) { return hashed_[k * kBatchRows + static_cast<size_t>(i)]; }
  bool askedBefore(size_t k, int32_t i) const;
  // The cells the columns' names tell, and the rows left to ask (answers
  // whether there are any); then what the asked rows leave to settle.
  bool scan(int32_t first, int32_t n);
  void settle(int32_t n);
  template <class Asker>
  void askRows(int32_t first, Asker& asker);
  template <bool by_hash>
  int32_t knownNames(WriteColumn& c, int32_t first, int32_t n, int32_t* out, size_t position);
  template <bool by_hash, class Offset>
  int32_t namesIn(WriteColumn& c, const Offset* offsets, int64_t k0, int64_t k1, int32_t* out, size_t position,
                  int32_t from);

  std::vector<WriteColumn>& columns_;
  const std::vector<int32_t>& index_list_;
  const std::vector<int32_t>& value_list_;
  size_t positions_;
  // The batch's elements, index position by position, and those of the
  // value columns whose cells name elements (empty for the others).
  std::vector<int32_t> elements_;
  std::vector<std::vector<int32_t>> values_named_;
  // The texts of the batch's name cells that only the set can tell, and
  // their hashes where taken.
  std::vector<std::string_view> texts_;
  std::vector<uint64_t> hashes_;
  std::vector<char> hashed_;
  std::vector<size_t> ahead_;  // the index positions whose names are fetched ahead
  // Per index position the batch rows whose cell asks the set, and all of
  // those rows, in row order.
  std::vector<std::vector<int32_t>> asked_;
  std::vector<int32_t> asking_;
  // Per index position the names asked of the set before the batch.
  std::vector<int64_t> asked_before_;
  // Which rows of the batch have a whole tuple; all of them.
  std::vector<char> alive_;
  bool all_alive_ = false;
};

// The cells of the rows in asking_ the runtime must tell, row by row; the
// names of a large column have their hashes taken and their places fetched
// some rows ahead. A row asks first what can leave it out without a change
// to the model (a lookup, a blank name, the repeat of the cell above), and
// only when its tuple is still whole the names and numbers that add
// elements, then the elements of its values: a row left out adds nothing.
template <class Asker>
void BatchElements::askRows(int32_t first, Asker& asker) {
  const size_t positions = positions_;
  ahead_.clear();
  for (size_t k = 0; k < positions; ++k) {
    if (columns_[index_list_[k]].names.fetchesAhead()) ahead_.push_back(k);
  }
  const auto fetch = [&](int32_t i) {
    for (const size_t k : ahead_) {
      if (at(k, i) != NameLookup::kAsk || text(k, i).data() == nullptr) continue;
      if (!hashed(k, i)) {
        hash(k, i) = TextElements::hash(text(k, i));
        hashed(k, i) = 1;
      }
      columns_[index_list_[k]].names.fetchAhead(hash(k, i));
    }
  };
  const auto ask = [&](size_t k, int32_t i, int32_t row) {
    return asker.ask(columns_[index_list_[k]], Cell::Index, row, first, 0, text(k, i),
                     text(k, i).data() != nullptr && hashed(k, i) ? &hash(k, i) : nullptr);
  };
  const size_t count = asking_.size();
  if (!ahead_.empty()) {
    for (size_t next = 0; next < std::min<size_t>(count, kRowsAsked); ++next) fetch(asking_[next]);
  }
  for (size_t next = 0; next < count; ++next) {
    const int32_t i = asking_[next];
    const int32_t row = first + i;
    if (!ahead_.empty() && next + kRowsAsked < count) fetch(asking_[next + kRowsAsked]);
    bool whole = true, adds = false;
    for (size_t k = 0; k < positions && whole; ++k) {
      int32_t& e = at(k, i);
      if (e == kAsAbove) {
        // The row above asked for the same name: its answer, unless it was
        // left out before it asked.
        const int32_t above = at(k, i - 1);
        e = above >= 0 ? above : NameLookup::kAsk;
      }
      if (e == NameLookup::kAsk) {
        const bool had_text = text(k, i).data() != nullptr;
        if (addsWhenAsked(columns_[index_list_[k]], row, text(k, i))) {
          if (!had_text) hashed(k, i) = 0;
          adds = true;
          continue;
        }
        e = ask(k, i, row);
      }
      whole = e != 0;
    }
    for (size_t k = 0; k < positions && adds && whole; ++k) {
      int32_t& e = at(k, i);
      if (e == NameLookup::kAsk) e = ask(k, i, row);
      whole = e != 0;
    }
    if (!whole) continue;
    for (size_t v = 0; v < value_list_.size(); ++v) {
      if (!values_named_[v].empty()) {
        values_named_[v][i] = asker.ask(columns_[value_list_[v]], Cell::Value, row, first, v, {}, nullptr);
      }
    }
  }
}

}  // namespace velmo_bridge
