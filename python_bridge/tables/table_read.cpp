// The read road: identifiers read through their handlers, row by row or a
// batch at a time, into the writable columns of a table. No Python here.
#include "velmo_bridge/tables/table_read.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

int writeText(ReadColumn& c, int32_t row, const std::string& text) {
  return c.text_writer ? c.text_writer->appendString(row, text) : c.m->writable->appendString(row, text);
}
int writeText(ReadColumn& c, int32_t row, std::string_view text) {
  return c.text_writer ? c.text_writer->appendText(row, text) : c.m->writable->appendString(row, std::string(text));
}
int writeDouble(ReadColumn& c, int32_t row, double x) {
  return c.double_writer ? c.double_writer->appendDouble(row, x) : c.m->writable->appendDouble(row, x);
}

// Whether `candidate` comes before `pick` in tuple order, over the
// candidate's positions; a tie keeps the pick.
bool comesBefore(const ValueBuffer& candidate, const ValueBuffer& pick) {
  const int64_t n = std::min<int64_t>(candidate.tupleLength(), kTupleRoom);
  for (int64_t k = 0; k < n; ++k) {
    const auto difference =
        static_cast<int32_t>(static_cast<uint32_t>(candidate.tuple()[k]) - static_cast<uint32_t>(pick.tuple()[k]));
    if (difference != 0) return difference < 0;
  }
  return false;
}

// Whether the value's tuple is the row's over the positions both have.
bool atRow(const ValueBuffer& value, const int32_t* row_tuple, size_t row_positions) {
  const size_t n = std::min<size_t>(static_cast<size_t>(std::clamp<int64_t>(value.tupleLength(), 0, kTupleRoom)),
                                    row_positions);
  for (size_t k = 0; k < n; ++k) {
    if (value.tuple()[k] != row_tuple[k]) return false;
  }
  return true;
}

// The current value of the column's handler into its writable column.
void appendValueToRow(const TransferCall& call, ReadColumn& c, int32_t row) {
  const ColumnMapping& m = *c.m;
  ValueBuffer& value = m.handler->value();
  switch (m.transfer_type) {
    case TransferType::String:
      if (m.element_valued) {
        appendElementToRow(call, c, row, static_cast<int32_t>(value.asInt()));
      } else {
        writeText(c, row, value.asUtf8());
      }
      return;
    case TransferType::Int:
      if (!m.element_valued) {
        m.writable->appendInt(row, static_cast<int32_t>(value.asInt()));
        return;
      }
      break;
    case TransferType::Double:
      if (!m.element_valued) {
        writeDouble(c, row, value.recordAs(Storage::Double).d);
        return;
      }
      break;
    case TransferType::Datetime:
      if (m.element_valued) {
        // A calendar set's value is the membership of the element its tuple
        // names: the element written is that one.
        const int64_t element = isSetLikeType(m.identifier_type) ? value.tuple()[0]
                                : value.kind() == Storage::Double   ? std::llround(value.value().d)
                                                                  : cellInteger(value.value());
        appendElementToRow(call, c, row, static_cast<int32_t>(element));
        return;
      }
      break;
    default:
      break;
  }
  refuseTransfer("[appendValueToRow] Unexpected transfer-type " + codeText(m.transfer_type) +
                 " while writing value to row " + std::to_string(row));
}

// The name an element written to an element column gets, looked up once.
inline std::string_view writtenName(const TransferCall& call, IOHandler& set, int32_t element) {
  const std::string_view known = set.knownName(element);
  return known.data() != nullptr ? known : elementName(call, set, element);
}

// Whether a value column's identifier reads a batch at a time: numbers at
// tuples, into a column of their own type.
bool readsInBatches(const ReadColumn& c) {
  const ColumnMapping& m = *c.m;
  const IOHandler& h = *m.handler;
  if (m.element_valued || h.slicedDimension() <= 0 || h.stringStorage()) return false;
  return (m.transfer_type == TransferType::Double && h.storageType() == Storage::Double && c.double_writer) ||
         (m.transfer_type == TransferType::Int && h.storageType() == Storage::Int && c.int_writer);
}

// Whether the column's cells are element names.
bool writesNames(const ColumnMapping& m) {
  return m.element_valued && m.transfer_type == TransferType::String && !m.calendar;
}

// Room in the columns for as many rows as the runtime holds values of the
// most numerous identifier, so that the builders do not grow as rows come.
// The room is a hint: a refusal leaves the builders to grow.
int32_t reserveRows(std::vector<ReadColumn>& columns, const std::vector<int32_t>& value_list,
                    const std::vector<char>& later) {
  int32_t rows = 0;
  for (const int32_t v : value_list) rows = std::max(rows, columns[v].m->handler->valueCount());
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].m->writable && !later[c]) columns[c].m->writable->reserve(rows, 0);
  }
  return rows;
}

// The elements of an index column of names, one per row from row 0,
// waiting for the last row to be read, and the bytes of their names, so
// that the room for all their text is taken once.
class WaitingNames {
 public:
  WaitingNames(const TransferCall& call, IOHandler& set, size_t rows) : call_(call), set_(set) {
    elements_.reserve(rows);
  }
  void add(int32_t element) {
    elements_.push_back(element);
    bytes_ += static_cast<int64_t>(name(element).size());
  }
  // The elements at position k of n tuples of `width` entries.
  void add(const int32_t* tuples, int32_t n, int64_t width, int64_t k) {
    const size_t at = elements_.size();
    elements_.resize(at + static_cast<size_t>(n));
    int32_t* to = elements_.data() + at;
    // Kept in registers over the run, not in the object.
    int64_t bytes = 0;
    int32_t last = last_;
    size_t last_size = last_name_.size();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t element = tuples[i * width + k];
      to[i] = element;
      if (element != last) [[unlikely]] {
        last_size = name(element).size();
        last = element;
      }
      bytes += static_cast<int64_t>(last_size);
    }
    bytes_ += bytes;
  }
  // The names into the column's writer.
  void write(ReadColumn& c) {
    const auto rows = static_cast<int32_t>(elements_.size());
    // Every name is known now: the views are read as they are.
    const auto at = [&](int32_t row) { return name(elements_[static_cast<size_t>(row)]); };
    if (c.text_writer) {
      c.text_writer->appendTexts(0, rows, bytes_, at);
      return;
    }
    c.m->writable->reserve(rows, bytes_);
    for (int32_t row = 0; row < rows; ++row) writeText(c, row, at(row));
  }

 private:
  // Rows often repeat the element of the row before (the leading index of
  // a sorted table): its name is looked up once for the run.
  std::string_view name(int32_t element) {
    if (element != last_) {
      last_name_ = writtenName(call_, set_, element);
      last_ = element;
    }
    return last_name_;
  }

  const TransferCall& call_;
  IOHandler& set_;
  std::vector<int32_t> elements_;
  int64_t bytes_ = 0;
  int32_t last_ = 0;
  std::string_view last_name_{""};  // element 0's: no element is the empty name
};

}  // namespace

bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date) {
  IOHandler::Date d;
  if (!set.elementDate(element, d)) return false;
  date = colvane::DateRecord{
      .tm_sec = d.second, .tm_min = d.minute, .tm_hour = d.hour, .tm_mday = d.day, .tm_mon = d.month, .tm_year = d.year};
  return true;
}

[[gnu::noinline]] std::string_view elementName(const TransferCall& call, IOHandler& set, int32_t element) {
  const std::string_view name = set.elementToName(element);
  if (name.data() == nullptr && element != 0) {
    if (!set.failure().failed) set.noteFailure();
    raiseFailure(call, set, ", element " + std::to_string(element) + " without a name");
  }
  // No element is the empty name: a text with bytes somewhere, never null.
  return name.data() != nullptr ? name : std::string_view("");
}

int32_t appendElementToRow(const TransferCall& call, ReadColumn& c, int32_t row, int32_t element) {
  const ColumnMapping& m = *c.m;
  IOHandler& set = m.elementSet();
  if (m.calendar && m.transfer_type == TransferType::Datetime) {
    ReadColumn::Dated& known = c.dates_written.at(element);
    if (!known.dated && element != 0) {
      known.dated = elementDate(set, element, known.date);
      raiseIfFailed(call, set, ", the date of element " + std::to_string(element));
    }
    // No element: the cell stays null.
    return known.dated ? m.writable->appendTimestamp(row, &known.date) : 0;
  }
  if (m.element_valued && m.transfer_type == TransferType::String) {
    return writeText(c, row, writtenName(call, set, element));
  }
  refuseTransfer("[appendElementToRow] Inconsistent range set " + toUtf8Lenient(set.identifierName()) +
                 " while writing element to row " + std::to_string(row));
}


ReadColumn::ReadColumn(ColumnMapping& binding)
    : m(&binding),
      text_writer(dynamic_cast<colvane::WritableColumnString*>(binding.writable.get())),
      double_writer(dynamic_cast<colvane::WritableColumnDouble*>(binding.writable.get())),
      int_writer(dynamic_cast<colvane::WritableColumnInt*>(binding.writable.get())) {}

std::vector<ReadColumn> readColumnsInto(colvane::ArrowTable& table, std::vector<ColumnMapping>& mappings) {
  std::vector<ReadColumn> columns;
  columns.reserve(mappings.size());
  for (size_t c = 0; c < mappings.size(); ++c) {
    addColumnFor(table, static_cast<int32_t>(c), mappings[c]);
    columns.emplace_back(mappings[c]);
  }
  return columns;
}

RowReader::RowReader(const TransferCall& call, std::vector<ColumnMapping*> values, size_t positions)
    : call_(call),
      values_(std::move(values)),
      positions_(std::min<size_t>(positions, kTupleRoom)),
      at_row_(values_.size(), 0) {}

void RowReader::moveOn(ColumnMapping& m) {
  IOHandler& handler = *m.handler;
  handler.value().prepareRead();
  m.has_value = handler.nextValue(handler.value());
  if (!m.has_value) raiseIfFailed(call_, handler, ", after " + rowCount(rows_));
}

bool RowReader::next() {
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!started_ || at_row_[i]) moveOn(*values_[i]);
  }
  started_ = true;
  if (rows_ % kRowsPerPoll == 0) call_.checkInterrupt();
  const ValueBuffer* pick = nullptr;
  for (const ColumnMapping* m : values_) {
    if (!m->has_value) continue;
    const ValueBuffer& candidate = m->handler->value();
    if (pick == nullptr || comesBefore(candidate, *pick)) pick = &candidate;
  }
  if (pick == nullptr) {
    std::fill(at_row_.begin(), at_row_.end(), 0);
    return false;
  }
  std::copy_n(pick->tuple(), positions_, row_tuple_);
  for (size_t i = 0; i < values_.size(); ++i) {
    const ColumnMapping& m = *values_[i];
    at_row_[i] = m.has_value && atRow(m.handler->value(), row_tuple_, positions_) ? 1 : 0;
  }
  ++rows_;
  return true;
}

int32_t copyIdentifiersToRows(const TransferCall& call, std::vector<ReadColumn>& columns,
                              const std::vector<int32_t>& index_list, const std::vector<int32_t>& value_list) {
  const size_t positions = std::min<size_t>(index_list.size(), kTupleRoom);
  // Index columns of names are written once all rows are known, so that the
  // room for their text is taken once: their elements wait here.
  std::vector<char> later(columns.size(), 0);
  for (size_t k = 0; k < positions; ++k) later[index_list[k]] = writesNames(*columns[index_list[k]].m) ? 1 : 0;
  const int32_t expected = reserveRows(columns, value_list, later);
  std::vector<std::unique_ptr<WaitingNames>> waiting(positions);
  for (size_t k = 0; k < positions; ++k) {
    if (later[index_list[k]]) {
      waiting[k] = std::make_unique<WaitingNames>(call, columns[index_list[k]].m->elementSet(),
                                                  static_cast<size_t>(expected));
    }
  }

  // The row's index cells from its tuple.
  const auto indexCells = [&](int32_t row, const int32_t* tuple) {
    for (size_t k = 0; k < positions; ++k) {
      const int32_t element = tuple[k];
      if (waiting[k]) {
        waiting[k]->add(element);
      } else {
        appendElementToRow(call, columns[index_list[k]], row, element);
      }
    }
  };
  int32_t row = 0;
  if (value_list.size() == 1 && readsInBatches(columns[value_list.front()])) {
    // Numbers of one identifier: a batch at a time, its cells straight into
    // their column and its tuples' elements to the index columns.
    ReadColumn& c = columns[value_list.front()];
    IOHandler& handler = *c.m->handler;
    const int64_t width = handler.slicedDimension();
    const int32_t* tuples = nullptr;
    const ValueRecord* cells = nullptr;
    for (int32_t n; (n = handler.nextBatch(tuples, cells)) > 0; row += n) {
      call.checkInterrupt();
      for (size_t k = 0; k < positions; ++k) {
        if (waiting[k]) {
          waiting[k]->add(tuples, n, width, static_cast<int64_t>(k));
        } else {
          for (int32_t i = 0; i < n; ++i) {
            appendElementToRow(call, columns[index_list[k]], row + i, tuples[i * width + static_cast<int64_t>(k)]);
          }
        }
      }
      if (c.m->transfer_type == TransferType::Double) {
        c.double_writer->appendValues(row, n, [cells](int32_t i) { return cells[i].d; });
      } else {
        c.int_writer->appendValues(row, n, [cells](int32_t i) { return cells[i].i; });
      }
    }
    raiseIfFailed(call, handler, ", after " + rowCount(row));
  } else if (value_list.size() == 1) {
    // One value column: it is always the pick, and always at the row.
    ReadColumn& c = columns[value_list.front()];
    ColumnMapping& m = *c.m;
    IOHandler& handler = *m.handler;
    handler.value().prepareRead();
    m.has_value = handler.nextValue(handler.value());
    for (; m.has_value; ++row) {
      if (row % kRowsPerPoll == 0) call.checkInterrupt();
      indexCells(row, handler.value().tuple());
      appendValueToRow(call, c, row);
      handler.value().prepareRead();
      m.has_value = handler.nextValue(handler.value());
    }
    raiseIfFailed(call, handler, ", after " + rowCount(row));
  } else {
    std::vector<ColumnMapping*> values;
    for (const int32_t v : value_list) values.push_back(columns[v].m);
    RowReader reader(call, std::move(values), positions);
    for (; reader.next(); ++row) {
      indexCells(row, reader.tuple());
      for (size_t i = 0; i < value_list.size(); ++i) {
        if (reader.at(i)) appendValueToRow(call, columns[value_list[i]], row);
      }
    }
  }
  for (size_t k = 0; k < positions; ++k) {
    if (waiting[k]) waiting[k]->write(columns[index_list[k]]);
  }
  return row;
}

}  // namespace velmo_bridge
