// The write road's passes over a table's rows, each a definition of its
// own: the check before anything changes, the emptying, the write a batch of
// rows at a time, and the account of what a failure reports. No Python.
#include "velmo_bridge/tables/table_write.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "write_cells.h"
#include "write_elements.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

// The record the handler is given: the buffer's value in the identifier's
// storage form.
const ValueRecord& storageRecord(IOHandler& handler) { return handler.value().recordAs(handler.storageType()); }

// Sends what the column's handler holds, after the index sets that give its
// elements and its range set. Answers the handler that failed, or null.
IOHandler* flushColumn(std::vector<WriteColumn>& columns, const std::vector<int32_t>& index_list,
                       const ColumnMapping& m) {
  for (const int32_t k : index_list) {
    if (!columns[k].m->handler->flush()) return columns[k].m->handler.get();
  }
  if (m.range_handler && !m.range_handler->flush()) return m.range_handler.get();
  return m.handler->flush() ? nullptr : m.handler.get();
}

// What every pass of one write reads: the call, the table's columns, the
// index and value lists, the number of rows, and whether cells are validated.
struct WriteRows {
  const TransferCall& call;
  std::vector<WriteColumn>& columns;
  const std::vector<int32_t>& index_list;
  const std::vector<int32_t>& value_list;
  int32_t rows;
  bool validate;
};

// The check.

// The row's tuple in the check; false when a cell names no element (the
// row is left out).
bool checkedTuple(const WriteRows& w, int32_t r, size_t positions) {
  for (size_t k = 0; k < positions; ++k) {
    WriteColumn& c = w.columns[w.index_list[k]];
    const int32_t element =
        withPlace(w.call, *c.m, r, [&] { return getElementFromRow<Pass::Check, Cell::Index>(c, r); });
    if (IOHandler& set = c.m->elementSet(); set.failure().failed) {
      raiseFailure(w.call, set, ", row " + std::to_string(r));
    }
    if (element == 0) return false;
  }
  return true;
}

// Raises what the write would raise for a row's cells, in row order, for
// the columns `checked` marks; changes nothing (it looks elements up, but
// adds none). An interrupt stops it.
void checkRows(const WriteRows& w, const std::vector<char>& checked) {
  const size_t positions = w.index_list.size();
  for (int32_t r = 0; r < w.rows; ++r) {
    if (r % kRowsPerPoll == 0) w.call.checkInterrupt();
    if (!checkedTuple(w, r, positions)) continue;
    for (const int32_t v : w.value_list) {
      if (!checked[v]) continue;
      WriteColumn& c = w.columns[v];
      withPlace(w.call, *c.m, r, [&] { return getValueFromRow<Pass::Check>(c, r, c.m->handler->value(), w.validate); });
      raiseIfFailed(w.call, c.m->elementSet(), ", row " + std::to_string(r));
    }
  }
}

// The failure accounting.

// The write's account of each value column: whether its identifier was
// emptied, and its rows.
struct Progress {
  bool emptied = false;
  int64_t queued = 0;  // rows handed to the handler
  int64_t sent = 0;    // of those, sent by a flush that succeeded
};

// What the write has done to each value identifier, and what a failure
// raises of it.
class WriteAccount {
 public:
  // `reread` gives the columns readers of their own (a reader moves forward
  // only), for the rows a failure counts.
  WriteAccount(const WriteRows& w, std::function<void()> reread)
      : w_(w), reread_(std::move(reread)), progress_(w.value_list.size()) {}

  // Value column i's account.
  Progress& of(size_t i) { return progress_[i]; }

  // The identifiers the call changed before value column i met its
  // failure: "; also changed: 'a' (emptied, 12 rows written), 'b' (emptied)".
  std::string changedBefore(size_t i) const {
    std::string changed;
    for (size_t j = 0; j < w_.value_list.size(); ++j) {
      const Progress& p = progress_[j];
      if (j == i || (!p.emptied && p.sent == 0)) continue;
      std::string what = p.emptied ? "emptied" : "";
      if (p.sent > 0) what += (what.empty() ? "" : ", ") + rowCount(p.sent) + " written";
      changed += (changed.empty() ? "; also changed: '" : ", '") + nameOf(*w_.columns[w_.value_list[j]].m) + "' (" +
                 what + ")";
    }
    return changed;
  }

  // A runtime failure: raised with what became of the rows of value column
  // i, and of the other identifiers. Every row the identifier was to
  // receive is written or refused: those queued and not sent, and those
  // from `unqueued` on, of which row `failing` (-1: none) is the one whose
  // elements were being found (counted when its value would reach the
  // identifier, its elements not looked up again).
  [[noreturn]] void failedAt(IOHandler& failed, size_t i, int32_t unqueued, int32_t failing = -1) {
    // Nothing more is sent: what a value handler still holds is dropped, so
    // that the message tells what the identifiers hold.
    failed.discardPending();
    for (const int32_t v : w_.value_list) w_.columns[v].m->handler->discardPending();
    std::string detail;
    if (!w_.value_list.empty()) {
      WriteColumn& c = w_.columns[w_.value_list[i]];
      const Progress& p = progress_[i];
      // Fresh readers: the rows counted may lie behind where the batch read.
      if (reread_) reread_();
      const int64_t counted_failing = failing >= 0 && valueReaches(c, failing) ? 1 : 0;
      const int64_t refused = p.queued - p.sent + counted_failing + rowsFrom(unqueued, failing, w_.value_list[i]);
      const std::string whose = c.m->handler.get() == &failed ? "" : " for identifier '" + nameOf(*c.m) + "'";
      detail = "; " + rowCount(refused) + whose + " refused, " + std::to_string(p.sent) + " written before" +
               changedBefore(i);
    }
    raiseFailure(w_.call, failed, detail);
  }

  // A scalar's assignment the runtime refused: the write's own refusal,
  // the runtime's error after it.
  [[noreturn]] void scalarRefused(IOHandler& handler, int32_t r, size_t i) {
    std::string runtime;
    try {
      raiseFailure(w_.call, handler, changedBefore(i));
    } catch (const VelmoException& e) {
      runtime = e.what();
    }
    throw VelmoPyException(BridgeErrorCode::Bridge, "[copyDataframeToVelmo] Failed to assign value on row " +
                                                        std::to_string(r) + " to identifier '" +
                                                        nameOf(*w_.columns[w_.value_list[i]].m) + "': " + runtime);
  }

 private:
  // Whether the row's value would reach the column's identifier, its tuple
  // taken as whole (looked at only for a failure's count).
  bool valueReaches(WriteColumn& c, int32_t row) {
    try {
      return getValueFromRow<Pass::Check>(c, row, c.m->handler->value(), w_.validate) != 0;
    } catch (...) {
      return false;
    }
  }

  // How many rows from row `first` on, but `skip`, would reach value column
  // v (looked at only when a failure is raised, to tell the caller what was
  // not written): the rows' cells as a check reads them, which adds nothing
  // and finds names already found in the call's caches.
  int64_t rowsFrom(int32_t first, int32_t skip, int32_t v) {
    int64_t count = 0;
    try {
      for (int32_t row = first; row < w_.rows; ++row) {
        if (row == skip) continue;
        bool whole = true;
        for (size_t k = 0; k < w_.index_list.size() && whole; ++k) {
          whole = getElementFromRow<Pass::Check, Cell::Index>(w_.columns[w_.index_list[k]], row) != 0;
        }
        WriteColumn& c = w_.columns[v];
        if (whole && getValueFromRow<Pass::Check>(c, row, c.m->handler->value(), w_.validate) != 0) ++count;
      }
    } catch (...) {
      // Only a count: what the rows would raise does not matter now.
    }
    return count;
  }

  const WriteRows w_;
  std::function<void()> reread_;
  std::vector<Progress> progress_;
};

// The emptying.

// Empties each value identifier whose options do not ask for "update".
void emptyIdentifiers(const WriteRows& w, const std::vector<ColumnOptions>& options, WriteAccount& account) {
  for (size_t i = 0; i < w.value_list.size(); ++i) {
    if (options[w.value_list[i]].update) continue;
    IOHandler& handler = *w.columns[w.value_list[i]].m->handler;
    if (!handler.empty()) raiseFailure(w.call, handler, "; not emptied, nothing written" + account.changedBefore(i));
    account.of(i).emptied = true;
  }
}

// The batched write.

// The rows into the handlers, a batch at a time.
class BatchedWrite {
 public:
  BatchedWrite(const WriteRows& w, WriteAccount& account)
      : w_(w),
        account_(account),
        tuple_(std::max<size_t>(kTupleRoom, w.index_list.size()), 0),
        batch_(w.columns, w.index_list, w.value_list) {}

  // Each column's elements found over the batch, then each value column's
  // cells queued; index sets are sent before the values that use them,
  // whenever a handler's queue is full and at the end. Once identifiers are
  // emptied nothing stops the write half-way: an interrupt waits for its end.
  void write() {
    for (int32_t first = 0; first < w_.rows;) {
      const int32_t n = batchAt(first);
      batch_.find(first, n, *this);
      for (size_t i = 0; i < w_.value_list.size(); ++i) queueValues(i, first, n);
      first += n;
    }
    for (const int32_t k : w_.index_list) {
      IOHandler& set = *w_.columns[k].m->handler;
      if (!set.flush()) account_.failedAt(set, 0, w_.rows);
    }
    for (size_t i = 0; i < w_.value_list.size(); ++i) flushFor(i, w_.rows);
  }

 private:
  friend class velmo_bridge::BatchElements;  // asks for the cells only the runtime can tell

  // The rows of the batch from `first`: as many as every value handler
  // takes before its queue is full.
  int32_t batchAt(int32_t first) const {
    int32_t n = std::min(kBatchRows, w_.rows - first);
    for (const int32_t v : w_.value_list) {
      const IOHandler& h = *w_.columns[v].m->handler;
      if (h.slicedDimension() != 0) n = std::min(n, std::max(1, h.writeBatch() - h.pendingTotal()));
    }
    return n;
  }

  // A cell's element only the runtime can tell: found or added, a failure
  // raised with the row's place (value column v's count).
  int32_t ask(WriteColumn& c, Cell use, int32_t row, int32_t first, size_t v, std::string_view text,
              const uint64_t* hash) {
    const int32_t element = withPlace(w_.call, *c.m, row, [&] {
      if (text.data() != nullptr) return elementOfName(c, text, row, hash);
      if (use == Cell::Index) return getElementFromRow<Pass::Write, Cell::Index>(c, row);
      return getElementFromRow<Pass::Write, Cell::Value>(c, row);
    });
    // An element addition, or the additions sent along with it.
    if (IOHandler& set = c.m->elementSet(); set.failure().failed) account_.failedAt(set, v, first, row);
    return element;
  }

  // The batch's values of value column i, queued at the batch's tuples.
  void queueValues(size_t i, int32_t first, int32_t n) {
    WriteColumn& c = w_.columns[w_.value_list[i]];
    IOHandler& handler = *c.m->handler;
    Progress& p = account_.of(i);
    if (!handler.plainValues() || !plainCells(c, i, first, n)) {
      for (int32_t k = 0; k < n; ++k) {
        if (!batch_.alive(k)) continue;
        const int32_t row = first + k;
        int32_t read = 0;
        if (batch_.namesValues(i)) {
          read = batch_.valueElement(i, k);
          handler.value().setNumber(read);
        } else {
          read = withPlace(w_.call, *c.m, row,
                           [&] { return getValueFromRow<Pass::Write>(c, row, handler.value(), w_.validate); });
          if (c.m->elementSet().failure().failed) account_.failedAt(c.m->elementSet(), i, row, row);
        }
        if (read == 0) continue;
        batch_.copyTuple(tuple_.data(), k);
        ++p.queued;
        if (!handler.queueValue(tuple_.data(), storageRecord(handler), false)) {
          if (handler.slicedDimension() == 0) account_.scalarRefused(handler, row, i);
          account_.failedAt(handler, i, row + 1);
        }
        if (handler.slicedDimension() == 0) p.sent = p.queued;
      }
    }
    if (handler.pendingTotal() >= handler.writeBatch()) flushFor(i, first + n);
  }

  // Numbers written in place into the handler's queue, for the column types
  // most tables hold; false for a column of another kind, which is queued
  // cell by cell. The check has refused (or, without validation, the
  // handler's storage takes) every number met here.
  bool plainCells(WriteColumn& c, size_t i, int32_t first, int32_t n) {
    const ColumnMapping& m = *c.m;
    IOHandler& handler = *m.handler;
    const int32_t storage = handler.storageType();
    if (m.element_valued || c.unsigned_cells) return false;
    if (m.transfer_type == TransferType::Double && c.spans == SpanKind::Doubles && storage == Storage::Double) {
      // float64 cells without the float32 branch of doubleAt.
      if (m.readable->spanCells() == colvane::SpanCells::kDouble) {
        return queuePlain(c, i, first, n, [](const colvane::CellSpan& s, int64_t k, ValueRecord& cell) {
          cell.d = static_cast<const double*>(s.values)[k];
        });
      }
      return queuePlain(c, i, first, n, [](const colvane::CellSpan& s, int64_t k, ValueRecord& cell) {
        cell.d = s.doubleAt(k);
      });
    }
    if (m.transfer_type == TransferType::Int && c.spans == SpanKind::Integers && storage == Storage::Double) {
      return queuePlain(c, i, first, n, [](const colvane::CellSpan& s, int64_t k, ValueRecord& cell) {
        cell.d = static_cast<double>(s.intAt(k));
      });
    }
    if (m.transfer_type == TransferType::Int && c.spans == SpanKind::Integers && storage == Storage::Int &&
        w_.validate) {
      return queuePlain(c, i, first, n, [](const colvane::CellSpan& s, int64_t k, ValueRecord& cell) {
        setCellInteger(cell, s.intAt(k));
      });
    }
    return false;
  }

  // The batch's cells of a plain column into the handler's queue in place:
  // `put(span, k, cell)` writes cell k of the span.
  template <class Put>
  bool queuePlain(WriteColumn& c, size_t i, int32_t first, int32_t n, Put put) {
    IOHandler& handler = *c.m->handler;
    const size_t positions = w_.index_list.size();
    const IOHandler::Slots slots = handler.plainValueSlots();
    const bool all_alive = batch_.allAlive();
    int32_t queued = 0;
    for (int32_t row = first, end = first + n; row < end;) {
      if (!inSpan(c, row)) return finishPlain(c, i, queued, first, row, end);
      const colvane::CellSpan& span = c.span;
      const int32_t stop = static_cast<int32_t>(std::min<int64_t>(end, c.span_end));
      const bool nulls = span.validity != nullptr || !span.no_nulls;
      const int64_t shift = span.first_row;
      for (; row < stop; ++row) {
        const int32_t k = row - first;
        const int64_t at = row - shift;
        if ((!all_alive && !batch_.alive(k)) || (nulls && !span.valid(at))) continue;
        batch_.copyTuple(slots.tuples + static_cast<int64_t>(queued) * static_cast<int64_t>(positions), k);
        put(span, at, slots.cells[queued]);
        ++queued;
      }
    }
    return finishPlain(c, i, queued, first, first + n, first + n);
  }

  // What plainCells queued in place is committed; the rows from `row` to
  // `end`, which no span holds, are queued cell by cell.
  bool finishPlain(WriteColumn& c, size_t i, int32_t queued, int32_t first, int32_t row, int32_t end) {
    IOHandler& handler = *c.m->handler;
    handler.commitValues(queued);
    account_.of(i).queued += queued;
    for (; row < end; ++row) {
      const int32_t k = row - first;
      if (!batch_.alive(k)) continue;
      const int32_t read = withPlace(
          w_.call, *c.m, row, [&] { return getValueFromRow<Pass::Write>(c, row, handler.value(), w_.validate); });
      if (read == 0) continue;
      batch_.copyTuple(tuple_.data(), k);
      ++account_.of(i).queued;
      if (!handler.queueValue(tuple_.data(), storageRecord(handler), false)) account_.failedAt(handler, i, row + 1);
    }
    return true;
  }

  void flushFor(size_t i, int32_t next) {
    const ColumnMapping& m = *w_.columns[w_.value_list[i]].m;
    if (IOHandler* failed = flushColumn(w_.columns, w_.index_list, m)) account_.failedAt(*failed, i, next);
    account_.of(i).sent = account_.of(i).queued;
  }

  const WriteRows w_;
  WriteAccount& account_;
  std::vector<int32_t> tuple_;
  // The elements of the batch being written.
  BatchElements batch_;
};

}  // namespace

bool readyForCheck(WriteColumn& c, Use use, bool validate, const arrow::ChunkedArray& column, int64_t rows) {
  c.texts_clean = c.m->transfer_type != TransferType::String || textsClean(column);
  if (c.m->transfer_type == TransferType::String) c.names.expect(static_cast<size_t>(rows), !c.adds);
  return passesWhole(c, use, validate, column);
}

void writeTableRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                    const std::vector<ColumnOptions>& options, const std::vector<int32_t>& index_list,
                    std::vector<int32_t> value_list, colvane::ArrowTable& table, bool validate) {
  const std::shared_ptr<arrow::Table> whole = table.getTable();
  const arrow::Table& arrow_table = *whole;
  const int64_t rows = arrow_table.num_rows();
  if (rows > std::numeric_limits<int32_t>::max()) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           std::string("[") + call.method + "] A table of " + std::to_string(rows) +
                               " rows is more than the runtime counts: at most " +
                               std::to_string(std::numeric_limits<int32_t>::max()));
  }
  // A calendar set is never written: its elements are its dates. Refused
  // as a set is, or under "skip" left alone like one; the message is the
  // column mapping's own refusal of a set (createColumnMapping), as callers
  // meet it for every set.
  for (const int32_t v : value_list) {
    ColumnMapping& m = mappings[v];
    if (!isSetLikeType(m.identifier_type) || !m.calendar) continue;
    if (validate) {
      throw VelmoPyException(BridgeErrorCode::Bridge, "[createColumnMapping] Invalid identifier type " +
                                                          std::to_string(m.identifier_type) + " for identifier '" +
                                                          nameOf(m) + "'");
    }
    m.column_type = 0;
  }
  // Tolerated means ignored: under "skip" a column no identifier of it can
  // take (a set's, say) or whose cells the module does not read is neither
  // emptied nor written.
  std::erase_if(value_list, [&](int32_t v) {
    return !validate && (mappings[v].column_type == 0 || mappings[v].transfer_type == TransferType::None);
  });

  std::vector<WriteColumn> columns;
  columns.reserve(mappings.size());
  const std::vector<colvane::ColumnDescriptor> descriptors = table.getColumns();
  for (size_t c = 0; c < mappings.size(); ++c) {
    columns.emplace_back(mappings[c], c < descriptors.size() ? descriptors[c].type_code : 0);
  }

  // Everything that needs no change to the model, first.
  std::vector<char> checked(mappings.size(), 0);
  bool any_checked = false;
  const auto note = [&](int32_t c, Use use) {
    checked[c] = !readyForCheck(columns[c], use, validate, *arrow_table.column(c), rows);
    any_checked = any_checked || checked[c];
  };
  for (const int32_t k : index_list) note(k, Use::Index);
  for (const int32_t v : value_list) note(v, Use::Value);
  const auto read = [&] {
    for (size_t c = 0; c < columns.size(); ++c) columns[c].bind(table.getColumn(static_cast<int>(c)));
  };
  const WriteRows w{call, columns, index_list, value_list, static_cast<int32_t>(rows), validate};
  WriteAccount account(w, read);
  BatchedWrite batched(w, account);
  if (any_checked) {
    read();
    checkRows(w, checked);
  }
  // The last look for an interrupt before anything changes.
  call.checkInterrupt();
  emptyIdentifiers(w, options, account);
  read();
  batched.write();
}

}  // namespace velmo_bridge
