// The write road's passes over a table's rows: the check before anything
// changes, the emptying, and the write a batch of rows at a time. No Python.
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

// The write's account of each value column: whether its identifier was
// emptied, and its rows.
struct Progress {
  bool emptied = false;
  int64_t queued = 0;  // rows handed to the handler
  int64_t sent = 0;    // of those, sent by a flush that succeeded
};

class RowPasses {
 public:
  RowPasses(const TransferCall& call, std::vector<WriteColumn>& columns, const std::vector<int32_t>& index_list,
            const std::vector<int32_t>& value_list, int32_t rows, bool validate)
      : call_(call),
        columns_(columns),
        index_list_(index_list),
        value_list_(value_list),
        rows_(rows),
        validate_(validate),
        tuple_(std::max<size_t>(kTupleRoom, index_list.size()), 0),
        progress_(value_list.size()),
        batch_(columns, index_list, value_list) {}

  // How the passes get readers of their own (a reader moves forward only).
  void readWith(std::function<void()> reread) { reread_ = std::move(reread); }

  // Raises what the write would raise for a row's cells, in row order;
  // changes nothing (it looks elements up, but adds none). An interrupt
  // stops it.
  void check(const std::vector<char>& checked) {
    const size_t positions = index_list_.size();
    for (int32_t r = 0; r < rows_; ++r) {
      if (r % kRowsPerPoll == 0) call_.checkInterrupt();
      if (!checkedTuple(r, positions)) continue;
      for (const int32_t v : value_list_) {
        if (!checked[v]) continue;
        WriteColumn& c = columns_[v];
        withPlace(call_, *c.m, r, [&] { return getValueFromRow<Pass::Check>(c, r, c.m->handler->value(), validate_); });
        raiseIfFailed(call_, c.m->elementSet(), ", row " + std::to_string(r));
      }
    }
  }

  // Empties each value identifier whose options do not ask for "update".
  void empty(const std::vector<ColumnOptions>& options) {
    for (size_t i = 0; i < value_list_.size(); ++i) {
      if (options[value_list_[i]].update) continue;
      IOHandler& handler = *columns_[value_list_[i]].m->handler;
      if (!handler.empty()) raiseFailure(call_, handler, "; not emptied, nothing written" + changedBefore(i));
      progress_[i].emptied = true;
    }
  }

  // The rows into the handlers, a batch at a time: each column's elements
  // found over the batch, then each value column's cells queued; index sets
  // are sent before the values that use them, whenever a handler's queue is
  // full and at the end. Once identifiers are emptied nothing stops the
  // write half-way: an interrupt waits for its end.
  void write() {
    for (int32_t first = 0; first < rows_;) {
      const int32_t n = batchAt(first);
      batch_.find(first, n, *this);
      for (size_t i = 0; i < value_list_.size(); ++i) queueValues(i, first, n);
      first += n;
    }
    for (const int32_t k : index_list_) {
      IOHandler& set = *columns_[k].m->handler;
      if (!set.flush()) failedAt(set, 0, rows_);
    }
    for (size_t i = 0; i < value_list_.size(); ++i) flushFor(i, rows_);
  }

 private:
  friend class velmo_bridge::BatchElements;  // asks for the cells only the runtime can tell

  // The rows of the batch from `first`: as many as every value handler
  // takes before its queue is full.
  int32_t batchAt(int32_t first) const {
    int32_t n = std::min(kBatchRows, rows_ - first);
    for (const int32_t v : value_list_) {
      const IOHandler& h = *columns_[v].m->handler;
      if (h.slicedDimension() != 0) n = std::min(n, std::max(1, h.writeBatch() - h.pendingTotal()));
    }
    return n;
  }

  // A cell's element only the runtime can tell: found or added, a failure
  // raised with the row's place (value column v's count).
  int32_t ask(WriteColumn& c, Cell use, int32_t row, int32_t first, size_t v, std::string_view text,
              const uint64_t* hash) {
    const int32_t element = withPlace(call_, *c.m, row, [&] {
      if (text.data() != nullptr) return elementOfName(c, text, row, hash);
      if (use == Cell::Index) return getElementFromRow<Pass::Write, Cell::Index>(c, row);
      return getElementFromRow<Pass::Write, Cell::Value>(c, row);
    });
    // An element addition, or the additions sent along with it.
    if (IOHandler& set = c.m->elementSet(); set.failure().failed) failedAt(set, v, first, row);
    return element;
  }

  // The batch's values of value column i, queued at the batch's tuples.
  void queueValues(size_t i, int32_t first, int32_t n) {
    WriteColumn& c = columns_[value_list_[i]];
    IOHandler& handler = *c.m->handler;
    Progress& p = progress_[i];
    if (!handler.plainValues() || !plainCells(c, i, first, n)) {
      for (int32_t k = 0; k < n; ++k) {
        if (!batch_.alive(k)) continue;
        const int32_t row = first + k;
        int32_t read = 0;
        if (batch_.namesValues(i)) {
          read = batch_.valueElement(i, k);
          handler.value().setNumber(read);
        } else {
          read = withPlace(call_, *c.m, row,
                           [&] { return getValueFromRow<Pass::Write>(c, row, handler.value(), validate_); });
          if (c.m->elementSet().failure().failed) failedAt(c.m->elementSet(), i, row, row);
        }
        if (read == 0) continue;
        batch_.copyTuple(tuple_.data(), k);
        ++p.queued;
        if (!handler.queueValue(tuple_.data(), storageRecord(handler), false)) {
          if (handler.slicedDimension() == 0) scalarRefused(handler, row, i);
          failedAt(handler, i, row + 1);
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
        validate_) {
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
    const size_t positions = index_list_.size();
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
    progress_[i].queued += queued;
    for (; row < end; ++row) {
      const int32_t k = row - first;
      if (!batch_.alive(k)) continue;
      const int32_t read =
          withPlace(call_, *c.m, row, [&] { return getValueFromRow<Pass::Write>(c, row, handler.value(), validate_); });
      if (read == 0) continue;
      batch_.copyTuple(tuple_.data(), k);
      ++progress_[i].queued;
      if (!handler.queueValue(tuple_.data(), storageRecord(handler), false)) failedAt(handler, i, row + 1);
    }
    return true;
  }

  void flushFor(size_t i, int32_t next) {
    const ColumnMapping& m = *columns_[value_list_[i]].m;
    if (IOHandler* failed = flushColumn(columns_, index_list_, m)) failedAt(*failed, i, next);
    progress_[i].sent = progress_[i].queued;
  }

  // The row's tuple in the check; false when a cell names no element (the
  // row is left out).
  bool checkedTuple(int32_t r, size_t positions) {
    for (size_t k = 0; k < positions; ++k) {
      WriteColumn& c = columns_[index_list_[k]];
      const int32_t element =
          withPlace(call_, *c.m, r, [&] { return getElementFromRow<Pass::Check, Cell::Index>(c, r); });
      if (IOHandler& set = c.m->elementSet(); set.failure().failed) {
        raiseFailure(call_, set, ", row " + std::to_string(r));
      }
      if (element == 0) return false;
    }
    return true;
  }

  // The identifiers the call changed before value column i met its
  // failure: "; also changed: 'a' (emptied, 12 rows written), 'b' (emptied)".
  std::string changedBefore(size_t i) const {
    std::string changed;
    for (size_t j = 0; j < value_list_.size(); ++j) {
      const Progress& p = progress_[j];
      if (j == i || (!p.emptied && p.sent == 0)) continue;
      std::string what = p.emptied ? "emptied" : "";
      if (p.sent > 0) what += (what.empty() ? "" : ", ") + rowCount(p.sent) + " written";
      changed += (changed.empty() ? "; also changed: '" : ", '") + nameOf(*columns_[value_list_[j]].m) + "' (" +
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
    for (const int32_t v : value_list_) columns_[v].m->handler->discardPending();
    std::string detail;
    if (!value_list_.empty()) {
      WriteColumn& c = columns_[value_list_[i]];
      const Progress& p = progress_[i];
      // Fresh readers: the rows counted may lie behind where the batch read.
      if (reread_) reread_();
      const int64_t counted_failing = failing >= 0 && valueReaches(c, failing) ? 1 : 0;
      const int64_t refused = p.queued - p.sent + counted_failing + rowsFrom(unqueued, failing, value_list_[i]);
      const std::string whose = c.m->handler.get() == &failed ? "" : " for identifier '" + nameOf(*c.m) + "'";
      detail = "; " + rowCount(refused) + whose + " refused, " + std::to_string(p.sent) + " written before" +
               changedBefore(i);
    }
    raiseFailure(call_, failed, detail);
  }

  // A scalar's assignment the runtime refused: the write's own refusal,
  // the runtime's error after it.
  [[noreturn]] void scalarRefused(IOHandler& handler, int32_t r, size_t i) {
    std::string runtime;
    try {
      raiseFailure(call_, handler, changedBefore(i));
    } catch (const VelmoException& e) {
      runtime = e.what();
    }
    throw VelmoPyException(BridgeErrorCode::Bridge, "[copyDataframeToVelmo] Failed to assign value on row " +
                                                        std::to_string(r) + " to identifier '" +
                                                        nameOf(*columns_[value_list_[i]].m) + "': " + runtime);
  }

  // Whether the row's value would reach the column's identifier, its tuple
  // taken as whole (looked at only for a failure's count).
  bool valueReaches(WriteColumn& c, int32_t row) {
    try {
      return getValueFromRow<Pass::Check>(c, row, c.m->handler->value(), validate_) != 0;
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
      for (int32_t row = first; row < rows_; ++row) {
        if (row == skip) continue;
        bool whole = true;
        for (size_t k = 0; k < index_list_.size() && whole; ++k) {
          whole = getElementFromRow<Pass::Check, Cell::Index>(columns_[index_list_[k]], row) != 0;
        }
        WriteColumn& c = columns_[v];
        if (whole && getValueFromRow<Pass::Check>(c, row, c.m->handler->value(), validate_) != 0) ++count;
      }
    } catch (...) {
      // Only a count: what the rows would raise does not matter now.
    }
    return count;
  }

  const TransferCall& call_;
  std::vector<WriteColumn>& columns_;
  const std::vector<int32_t>& index_list_;
  const std::vector<int32_t>& value_list_;
  int32_t rows_;
  bool validate_;
  std::function<void()> reread_;
  std::vector<int32_t> tuple_;
  std::vector<Progress> progress_;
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
                    std::vector<int32_t> value_list, colvane::ArrowTable& held, bool validate) {
  const std::shared_ptr<arrow::Table> whole = held.getTable();
  const arrow::Table& table = *whole;
  const int64_t rows = table.num_rows();
  if (rows > std::numeric_limits<int32_t>::max()) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           std::string("[") + call.method + "] A table of " + std::to_string(rows) +
                               " rows is more than the runtime counts: at most " +
                               std::to_string(std::numeric_limits<int32_t>::max()));
  }
  // A calendar set is never written: its elements are its dates. Refused
  // as a set is, or under "skip" left alone like one.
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
  const std::vector<colvane::ColumnDescriptor> descriptors = held.getColumns();
  for (size_t c = 0; c < mappings.size(); ++c) {
    columns.emplace_back(mappings[c], c < descriptors.size() ? descriptors[c].type_code : 0);
  }

  // Everything that needs no change to the model, first.
  std::vector<char> checked(mappings.size(), 0);
  bool any_checked = false;
  const auto note = [&](int32_t c, Use use) {
    checked[c] = !readyForCheck(columns[c], use, validate, *table.column(c), rows);
    any_checked = any_checked || checked[c];
  };
  for (const int32_t k : index_list) note(k, Use::Index);
  for (const int32_t v : value_list) note(v, Use::Value);
  const auto read = [&] {
    for (size_t c = 0; c < columns.size(); ++c) columns[c].bind(held.getColumn(static_cast<int>(c)));
  };
  RowPasses passes(call, columns, index_list, value_list, static_cast<int32_t>(rows), validate);
  passes.readWith(read);
  if (any_checked) {
    read();
    passes.check(checked);
  }
  // The last look for an interrupt before anything changes.
  call.checkInterrupt();
  passes.empty(options);
  read();
  passes.write();
}

}  // namespace velmo_bridge
