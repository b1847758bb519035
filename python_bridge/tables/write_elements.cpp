// Finding the elements of a batch of a write's rows. No Python here.
#include "write_elements.h"

#include <algorithm>

namespace velmo_bridge {

namespace {

// How far ahead of the row being read the place of its name is fetched:
// about as many rows as take a fetch from memory (a row's lookup here).
constexpr int32_t kRowsAhead = 64;

// Whether a value column's elements come from its cells by name or date,
// found row by row with the tuple's.
bool valueNamesElements(const ColumnMapping& m) { return m.element_valued && m.namesElements(); }

}  // namespace

BatchElements::BatchElements(std::vector<WriteColumn>& columns, const std::vector<int32_t>& index_list,
                             const std::vector<int32_t>& value_list)
    : columns_(columns),
      index_list_(index_list),
      value_list_(value_list),
      positions_(index_list.size()),
      elements_(index_list.size() * kBatchRows),
      values_named_(value_list.size()),
      texts_(index_list.size() * kBatchRows),
      hashes_(index_list.size() * kBatchRows),
      hashed_(index_list.size() * kBatchRows),
      asked_(index_list.size()),
      asked_before_(index_list.size()),
      alive_(kBatchRows) {
  for (size_t v = 0; v < value_list.size(); ++v) {
    if (valueNamesElements(*columns[value_list[v]].m)) values_named_[v].resize(kBatchRows);
  }
}

// Whether row i - 1 of the batch is sure to have its cell at position k
// asked of the set: its cells before k name elements already, so the row
// is not left out before k is reached.
bool BatchElements::askedBefore(size_t k, int32_t i) const {
  if (i == 0) return false;
  for (size_t j = 0; j < k; ++j) {
    if (element(j, i - 1) <= 0) return false;
  }
  return true;
}

bool BatchElements::scan(int32_t first, int32_t n) {
  const size_t positions = positions_;
  // The rows with a cell only the runtime can tell, in row order; every
  // row when a column is no text column, or names the elements of values.
  bool every_row = std::any_of(values_named_.begin(), values_named_.end(), [](const auto& v) { return !v.empty(); });
  for (size_t k = 0; k < positions; ++k) {
    WriteColumn& c = columns_[index_list_[k]];
    int32_t* out = &at(k, 0);
    asked_[k].clear();
    if (c.m->transfer_type == TransferType::String && c.spans == SpanKind::Texts) {
      // A column whose names mostly came new last batch (a large set's)
      // is looked up by hash only once, row by row below.
      asked_before_[k] = c.names.counts().asked;
      if (c.mostly_new) {
        knownNames<false>(c, first, n, out, k);
      } else {
        knownNames<true>(c, first, n, out, k);
      }
    } else {
      // Asked cell by cell; no text of an earlier batch may stand for theirs.
      std::fill_n(out, n, NameLookup::kAsk);
      std::fill_n(&text(k, 0), n, std::string_view());
      every_row = true;
    }
  }
  asking_.clear();
  if (every_row) {
    for (int32_t i = 0; i < n; ++i) asking_.push_back(i);
  } else {
    for (size_t k = 0; k < positions; ++k) {
      const size_t middle = asking_.size();
      asking_.insert(asking_.end(), asked_[k].begin(), asked_[k].end());
      std::inplace_merge(asking_.begin(), asking_.begin() + static_cast<std::ptrdiff_t>(middle), asking_.end());
    }
    asking_.erase(std::unique(asking_.begin(), asking_.end()), asking_.end());
  }
  return !asking_.empty();
}

void BatchElements::settle(int32_t n) {
  const size_t positions = positions_;
  for (size_t k = 0; k < positions; ++k) {
    WriteColumn& c = columns_[index_list_[k]];
    c.mostly_new = 2 * (c.names.counts().asked - asked_before_[k]) > n;
  }
  // The rows with a whole tuple, a column at a time: a cell left asking
  // is in a row with a 0. Most batches leave no row out.
  int32_t zeros = 0;
  for (size_t k = 0; k < positions; ++k) {
    const int32_t* e = &at(k, 0);
    for (int32_t i = 0; i < n; ++i) zeros |= e[i] == 0 ? 1 : 0;
  }
  all_alive_ = zeros == 0;
  if (all_alive_) return;
  std::fill_n(alive_.begin(), n, 1);
  for (size_t k = 0; k < positions; ++k) {
    const int32_t* e = &at(k, 0);
    for (int32_t i = 0; i < n; ++i) alive_[i] &= e[i] != 0 ? 1 : 0;
  }
}

// The elements of a text column's cells that its names already tell (0
// for a null or empty cell), kAsk for the others, whose texts (and, where
// taken, their hashes) are kept for the batch's index position k: the
// column is read once, a reader does not go back. With `by_hash` a name
// is also looked up by hash. Answers how many cells ask the set.
template <bool by_hash>
int32_t BatchElements::knownNames(WriteColumn& c, int32_t first, int32_t n, int32_t* out, size_t position) {
  int32_t asked = 0;
  for (int32_t row = first, end = first + n; row < end;) {
    if (!inSpan(c, row)) {
      // Past the end of the reader's spans: the getter answers, cell by cell.
      for (; row < end; ++row) {
        out[row - first] = NameLookup::kAsk;
        text(position, row - first) = std::string_view();
        asked_[position].push_back(row - first);
        ++asked;
      }
      return asked;
    }
    const int32_t stop = static_cast<int32_t>(std::min<int64_t>(end, c.span_end));
    const int64_t k0 = row - c.span.first_row, k1 = stop - c.span.first_row;
    const int32_t from = row - first;
    asked += c.span.cells == colvane::SpanCells::kUtf8
                 ? namesIn<by_hash>(c, static_cast<const int32_t*>(c.span.values), k0, k1, out + from, position, from)
                 : namesIn<by_hash>(c, static_cast<const int64_t*>(c.span.values), k0, k1, out + from, position, from);
    row = stop;
  }
  return asked;
}

// knownNames over cells k0 to k1 of the column's span, the first of them
// at batch row `from`.
template <bool by_hash, class Offset>
int32_t BatchElements::namesIn(WriteColumn& c, const Offset* offsets, int64_t k0, int64_t k1, int32_t* out,
                             size_t position, int32_t from) {
  const colvane::CellSpan& span = c.span;
  const char* bytes = reinterpret_cast<const char*>(span.bytes);
  const bool nulls = span.validity != nullptr || !span.no_nulls;
  const bool ahead = by_hash && c.names.fetchesAhead();
  NameLookup& names = c.names;
  int32_t asked = 0;
  const auto name = [&](int64_t k) {
    return std::string_view(bytes + offsets[k], static_cast<size_t>(offsets[k + 1] - offsets[k]));
  };
  // The name of the row before when it asks the set too.
  std::string_view asking;
  for (int64_t k = k0; k < k1; ++k) {
    if (ahead && k + kRowsAhead < k1 && (!nulls || span.valid(k + kRowsAhead))) {
      names.fetchAhead(name(k + kRowsAhead));
    }
    int32_t& found = out[k - k0];
    if (nulls && !span.valid(k)) {
      found = 0;
      asking = {};
      continue;
    }
    const std::string_view cell = name(k);
    const int32_t i = from + static_cast<int32_t>(k - k0);
    if (asking.data() != nullptr && velmo_platform::sameBytes(cell, asking) && askedBefore(position, i)) [[unlikely]] {
      // The name the row before asks for: its element, once that is known,
      // or asked again when that row is left out before it asks.
      found = kAsAbove;
      asked_[position].push_back(i);
      text(position, i) = cell;
      hashed(position, i) = hashed(position, i - 1);
      hash(position, i) = hash(position, i - 1);
      continue;
    }
    found = cell.empty() ? 0 : by_hash ? names.known(cell) : names.knownInSequence(cell);
    asking = {};
    if (found == NameLookup::kAsk) [[unlikely]] {
      asking = cell;
      asked_[position].push_back(i);
      text(position, i) = cell;
      hashed(position, i) = by_hash ? 1 : 0;
      if (by_hash) hash(position, i) = names.askedHash();
      ++asked;
    }
  }
  return asked;
}

}  // namespace velmo_bridge
