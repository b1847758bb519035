// The table road's own work done directly, for P(i, j): the floor the
// module's table write and read are judged against. Part of
// bench_table_floor (see bench_table_floor.cpp for how the script loads it);
// the script hands the pyarrow table's buffers over and takes a pyarrow table
// back, both inside the time.
//   write: over the same Arrow buffers the module reads (two utf8 index
//          columns, a float64 column). First one pass over each index
//          column's bytes (no byte 0, nothing beyond ASCII), as the module
//          refuses a table before it changes anything. Then each name found
//          by the module's own name lookup (name_lookup.h: the text of the
//          row before, then the text that followed that one last time, then
//          a lookup by hash among the call's names); a name seen first gets
//          its element from SetElementNumber, and its membership queued for
//          SetAddElementRecursiveMulti. Tuples and
//          cells go straight into batches of 1024 for ValueAssignMulti, each
//          sent after the memberships queued so far, as the module sends
//          them: the same calls in the same batch sizes.
//   read:  ValueCard for the room, ValueNextMulti in batches of 1024, each
//          element's name by SetElementToName once per call (kept by
//          number), the utf8 i and j and the float64 P written into buffers
//          of Arrow's default pool (the pool of the module's builders, so
//          that both pay alike for fresh memory), the names' bytes once all
//          rows are known; handed over through the C data interface.
// Handles are made once (table_direct_prepare), as the runtime floor's are,
// where the module makes its own in every call. The floor takes only what
// the benchmark's table holds: no nulls, ASCII names; a table or a runtime
// answer beyond that ends the process.
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "name_lookup.h"
#include "standin_calls.h"
#include "velmo_platform/text_bytes.h"

namespace {

using namespace standin_calls;

using AddElementsMulti = int(int set, int count, const int* elements);
using ValueCard = int(int handle, int* count);
using ElementToName = int(int set, int element, velmoifc_2_21::StringRecordT<char16_t>* name);
using LastError = int(int* code, char16_t* text);
AddElementsMulti* addElementsMulti = nullptr;
ValueCard* valueCard = nullptr;
ElementToName* elementToName = nullptr;
LastError* lastError = nullptr;

[[noreturn]] void refuse(const char* what) {
  std::fprintf(stderr, "direct floor: %s\n", what);
  std::exit(1);
}

// The elements of one index column's names for one write call, found by
// the module's own name lookup, and the memberships of names seen first,
// waiting for the next batch.
class WriteNames {
 public:
  void start(int set) {
    set_ = set;
    names_ = velmo_bridge::NameLookup();
    rows_ = 0;
    members_.clear();
  }

  int32_t element(std::string_view text) {
    return names_.elementOf(text, ++rows_, [&](std::string_view name) { return add(name); });
  }

  // Sends the memberships waiting, if any.
  void sendMembers() {
    if (members_.empty()) return;
    check(addElementsMulti(set_, int(members_.size()), members_.data()), "element additions");
    members_.clear();
  }

 private:
  // A name seen first: its element, made a member of the set at the next
  // batch (or now, when 1024 wait, as a set's handler sends them). Widened
  // for the runtime as the module widens an ASCII name.
  int32_t add(std::string_view text) {
    wide_.resize(text.size() + 1);
    const velmo_platform::AsciiScan scan = velmo_platform::widenAscii(text, wide_.data());
    if (text.empty() || scan.beyond_ascii || scan.controls) refuse("a name that is not plain ASCII");
    wide_[text.size()] = u'\0';
    int32_t element = 0, created = 0;
    check(setElementNumber(set_, wide_.data(), 1, &element, &created), "element");
    members_.push_back(element);
    if (members_.size() == size_t(kBatch)) sendMembers();
    return element;
  }

  int set_ = 0;
  // The names' texts stay where the table's buffers hold them, alive for
  // the call.
  velmo_bridge::NameLookup names_;
  size_t rows_ = 0;
  std::vector<int32_t> members_;
  std::u16string wide_;
};

// A buffer of Arrow's default pool.
std::shared_ptr<arrow::Buffer> allocate(int64_t bytes) {
  arrow::Result<std::unique_ptr<arrow::Buffer>> made = arrow::AllocateBuffer(bytes);
  if (!made.ok()) refuse("no memory for the table");
  return std::shared_ptr<arrow::Buffer>(std::move(made).ValueUnsafe());
}

// The utf8 index column of a read: each row's element kept, its name asked
// once (SetElementToName) and kept by number, the offsets written as the
// rows come; the bytes once all rows are known, their room taken once.
class ReadNames {
 public:
  // A read call's start, for `rows` rows at most: the names are asked again,
  // as the module asks them in every call.
  void start(int set, size_t rows) {
    set_ = set;
    names_.clear();
    bytes_.clear();
    elements_.reset(new int32_t[rows]);
    offsets_ = allocate(int64_t(rows + 1) * 4);
    at_ = reinterpret_cast<int32_t*>(offsets_->mutable_data());
    at_[0] = 0;
    total_ = 0;
  }
  void row(size_t r, int32_t element) {
    if (uint32_t(element) >= names_.size() || names_[size_t(element)].length == kUnknown) ask(element);
    elements_[r] = element;
    total_ += names_[size_t(element)].length;
    at_[r + 1] = int32_t(total_);
  }
  std::shared_ptr<arrow::Array> column(size_t rows) {
    if (total_ > INT32_MAX) refuse("names beyond a utf8 column's room");
    std::shared_ptr<arrow::Buffer> data = allocate(total_);
    char* to = reinterpret_cast<char*>(data->mutable_data());
    const char* from = bytes_.data();
    for (size_t r = 0; r < rows; ++r) {
      const NameAt name = names_[size_t(elements_[r])];
      std::memcpy(to + at_[r], from + name.at, name.length);
    }
    return arrow::MakeArray(
        arrow::ArrayData::Make(arrow::utf8(), int64_t(rows), {nullptr, std::move(offsets_), std::move(data)}, 0));
  }

 private:
  // Where a name's bytes lie in bytes_.
  struct NameAt {
    uint32_t at = 0;
    uint32_t length = kUnknown;
  };
  static constexpr uint32_t kUnknown = UINT32_MAX;

  [[gnu::noinline]] void ask(int32_t element) {
    if (element <= 0) refuse("an element number below 1");
    if (size_t(element) >= names_.size()) names_.resize(size_t(element) + 1);
    constexpr int kUnits = 1024;
    char16_t units[kUnits];
    velmoifc_2_21::StringRecordT<char16_t> record{kUnits, units};
    check(elementToName(set_, element, &record), "element name");
    if (record.length <= 0 || record.length > kUnits) refuse("a name that does not fit");
    NameAt& name = names_[size_t(element)];
    name.at = uint32_t(bytes_.size());
    for (int k = 0; k < record.length && units[k] != 0; ++k) {
      if (units[k] >= 0x80) refuse("a name beyond ASCII");
      bytes_.push_back(char(units[k]));
    }
    name.length = uint32_t(bytes_.size()) - name.at;
  }

  int set_ = 0;
  std::vector<NameAt> names_;
  std::string bytes_;
  std::unique_ptr<int32_t[]> elements_;
  std::shared_ptr<arrow::Buffer> offsets_;
  int32_t* at_ = nullptr;
  int64_t total_ = 0;
};

struct Direct {
  int i = 0, j = 0, p = 0;
  std::shared_ptr<arrow::Schema> read;  // i, j and P, named as they are
  WriteNames iWrite, jWrite;
  ReadNames iRead, jRead;
  std::vector<int> tuples = std::vector<int>(size_t(kBatch) * 2);
  std::vector<Cell> cells = std::vector<Cell>(kBatch);
  int pending = 0;  // rows in the batch being filled
  ArrowArray array{};
  ArrowSchema schema{};
};

Direct* direct = nullptr;

void sendBatch() {
  Direct& d = *direct;
  // The index sets' memberships first, as the module flushes them.
  d.iWrite.sendMembers();
  d.jWrite.sendMembers();
  if (d.pending > 0) check(valueAssignMulti(d.p, d.pending, d.tuples.data(), d.cells.data()), "assign");
  d.pending = 0;
}

}  // namespace

extern "C" {

// With table_floor_prepare done (the runtime library taken): handles of the
// identifier and its two indices, named in UTF-8 (ASCII).
__attribute__((visibility("default"))) void table_direct_prepare(const char* identifier, const char* first,
                                                                 const char* second) {
  if (library == nullptr) refuse("table_floor_prepare comes first");
  addElementsMulti = entry<AddElementsMulti>("VelmoSetAddElementRecursiveMulti");
  valueCard = entry<ValueCard>("VelmoValueCard");
  elementToName = entry<ElementToName>("VelmoSetElementToNameW");
  lastError = entry<LastError>("VelmoAPILastErrorW");
  direct = new Direct;
  direct->p = handle(wide(identifier).c_str());
  direct->i = handle(wide(first).c_str());
  direct->j = handle(wide(second).c_str());
  direct->read = arrow::schema({arrow::field(first, arrow::utf8()), arrow::field(second, arrow::utf8()),
                                arrow::field(identifier, arrow::float64())});
}

// A write call: table_direct_write_start, table_direct_write_check for each
// run of rows of each index column (a record batch of the table), then
// table_direct_write_rows for each run of rows, table_direct_write_end.
__attribute__((visibility("default"))) void table_direct_write_start() {
  direct->iWrite.start(direct->i);
  direct->jWrite.start(direct->j);
  direct->pending = 0;
}

// Refuses `count` rows of a utf8 column (offsets at the first row's) unless
// every byte is ASCII and none is 0: before anything changes, as the module
// refuses a table it would not write whole. One pass over the bytes, eight
// at a time.
__attribute__((visibility("default"))) void table_direct_write_check(const int32_t* offsets, const char* bytes,
                                                                     int64_t count) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const char* p = bytes + offsets[0];
  const auto n = size_t(offsets[count] - offsets[0]);
  uint64_t odd = 0;  // a top bit set for a byte 0 or beyond ASCII
  size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    const uint64_t word = velmo_platform::load64(p + at);
    odd |= ((word - kOnes) & ~word) | word;
  }
  for (; at < n; ++at) odd |= p[at] == 0 || static_cast<unsigned char>(p[at]) >= 0x80 ? kTops : 0;
  if ((odd & kTops) != 0) refuse("a name that is not plain ASCII");
}

// `count` rows of three arrays without nulls, from their first row on: the
// offsets (at the first row's) and bytes of the two utf8 index columns, and
// the float64 values (at the first row's).
__attribute__((visibility("default"))) void table_direct_write_rows(const int32_t* iOffsets, const char* iBytes,
                                                                    const int32_t* jOffsets, const char* jBytes,
                                                                    const double* values, int64_t count) {
  Direct& d = *direct;
  for (int64_t r = 0; r < count; ++r) {
    const std::string_view a(iBytes + iOffsets[r], size_t(iOffsets[r + 1] - iOffsets[r]));
    const std::string_view b(jBytes + jOffsets[r], size_t(jOffsets[r + 1] - jOffsets[r]));
    int* tuple = d.tuples.data() + 2 * d.pending;
    tuple[0] = d.iWrite.element(a);
    tuple[1] = d.jWrite.element(b);
    d.cells[size_t(d.pending)].d = values[r];
    if (++d.pending == kBatch) sendBatch();
  }
}

__attribute__((visibility("default"))) void table_direct_write_end() { sendBatch(); }

// A read call: P's values as a record batch (i, j, P) exported through the
// C data interface; answers the addresses of its ArrowArray and ArrowSchema
// in `exported`, for pyarrow to import (which moves them out) before the next
// read.
__attribute__((visibility("default"))) void table_direct_read(void** exported) {
  Direct& d = *direct;
  int card = 0;
  check(valueCard(d.p, &card), "card");
  const auto room = size_t(card);
  d.iRead.start(d.i, room);
  d.jRead.start(d.j, room);
  std::shared_ptr<arrow::Buffer> values = allocate(int64_t(room) * 8);
  auto* value = reinterpret_cast<double*>(values->mutable_data());
  size_t rows = 0;
  check(valueResetHandle(d.p), "reset");
  for (;;) {
    int n = kBatch;
    if (valueNextMulti(d.p, &n, d.tuples.data(), d.cells.data()) != 1 || n <= 0) break;
    if (rows + size_t(n) > room) refuse("more values than the card");
    for (size_t k = 0; k < size_t(n); ++k, ++rows) {
      d.iRead.row(rows, d.tuples[2 * k]);
      d.jRead.row(rows, d.tuples[2 * k + 1]);
      value[rows] = d.cells[k].d;
    }
  }
  // A read ends with a failed call whose code says the values ended.
  int code = 0;
  char16_t text[4096] = {};
  lastError(&code, text);
  if (code != velmoifc_2_21::RuntimeErrorCode::EndOfValues) refuse("a read that failed before the end");
  const auto length = int64_t(rows);
  std::shared_ptr<arrow::Array> p =
      arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), length, {nullptr, values}, 0));
  const std::shared_ptr<arrow::RecordBatch> batch =
      arrow::RecordBatch::Make(d.read, length, {d.iRead.column(rows), d.jRead.column(rows), p});
  if (!arrow::ExportRecordBatch(*batch, &d.array, &d.schema).ok()) refuse("the table not exported");
  exported[0] = &d.array;
  exported[1] = &d.schema;
}

__attribute__((visibility("default"))) void table_direct_release() {
  if (direct == nullptr) return;
  for (int h : {direct->i, direct->j, direct->p}) check(call("VelmoIdentifierHandleDelete", h), "handle delete");
  delete direct;
  direct = nullptr;
}

}  // extern "C"
