#include "velmo_bridge/value_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace {

// Units of the name records the handler reads, and of its last-error text.
constexpr int32_t kNameUnits = 1024;
constexpr int32_t kErrorUnits = 1024;
// A String read batch never takes more of the string area than this per
// value, whatever the maximum length: 64 values of 1024 units.
constexpr int32_t kStringReadUnits = 16384;

int32_t clampCapacity(int32_t n) { return std::clamp(n, kMinTextCapacity, kMaxTextCapacity); }

// A number as text that reads back as the same number: "%g" where its six
// digits do, otherwise the fewest digits in the same style that do.
int numberText(double x, char (&digits)[64]) {
  int length = std::snprintf(digits, sizeof digits, "%g", x);
  if (!std::isfinite(x)) return length;
  for (int precision = 7; precision <= 17 && std::strtod(digits, nullptr) != x; ++precision) {
    length = std::snprintf(digits, sizeof digits, "%.*g", precision, x);
  }
  return length;
}

// Bool values travel as Int.
int32_t heldKind(int32_t kind) { return kind == Storage::Bool ? Storage::Int : kind; }

std::u16string decimal(int64_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string readName(WideInterface& runtime, int32_t handle, bool& failed) {
  char16_t buffer[kNameUnits] = {};
  StringRecord record{kNameUnits, buffer};
  if (runtime.AttributeName(handle, &record) != 1) {
    failed = true;
    return u"";
  }
  return recordText(buffer, kNameUnits, record.length);
}

// The runtime's last error: its code, and its text as written (at most
// kErrorUnits - 1 units).
int32_t lastError(WideInterface& runtime, std::u16string& text) {
  int32_t code = 0;
  char16_t buffer[kErrorUnits] = {};
  runtime.APILastError(&code, buffer, kErrorUnits);
  buffer[kErrorUnits - 1] = u'\0';
  text = buffer;
  return code;
}

// How the runtime says that a looked-up name or moment is not there: no
// failure, but no element either.
bool isMiss(int32_t code) { return code == RuntimeErrorCode::UnknownElement || code == RuntimeErrorCode::OutsideCalendar; }

}  // namespace

// ValueBuffer

ValueBuffer::ValueBuffer(int32_t kind_, int32_t capacity, int64_t tupleLength)
    : kind(heldKind(kind_)), text_capacity(clampCapacity(capacity)), tuple_length(tupleLength) {
  if (kind == Storage::String) {
    text_storage.assign(static_cast<size_t>(text_capacity), u'\0');
    value.s = {text_capacity, text_storage.data()};
  }
}

void ValueBuffer::prepareTextRead() {
  if (text_storage.size() != static_cast<size_t>(text_capacity)) text_storage.assign(text_capacity, u'\0');
  text_storage[0] = u'\0';
  value.s = {text_capacity, text_storage.data()};
  utf8_text.clear();
}

void ValueBuffer::setTextBufferSize(int32_t capacity) {
  text_capacity = clampCapacity(capacity);
  text_storage.assign(static_cast<size_t>(text_capacity), u'\0');
  prepareRead();
}

void ValueBuffer::writeNumberText(const char* digits, int length, ValueRecord& record) {
  if (text_storage.size() != static_cast<size_t>(text_capacity)) text_storage.assign(text_capacity, u'\0');
  const int n = std::clamp(length, 0, text_capacity - 1);
  for (int k = 0; k < n; ++k) text_storage[k] = static_cast<char16_t>(static_cast<unsigned char>(digits[k]));
  text_storage[n] = u'\0';
  record.s = {n, text_storage.data()};
}

void ValueBuffer::setDouble(double x) {
  switch (kind) {
    case Storage::Double:
      value.d = x;
      break;
    case Storage::Int:
      setCellInteger(value, std::llround(x));
      break;
    case Storage::Bool:
      setCellInteger(value, (x != 0 || std::isnan(x)) ? 1 : 0);
      break;
    case Storage::String: {
      char digits[64];
      writeNumberText(digits, numberText(x, digits), value);
      break;
    }
    default:
      break;
  }
}

void ValueBuffer::setInt(int64_t v) {
  switch (kind) {
    case Storage::Double:
      value.d = static_cast<double>(v);
      break;
    case Storage::Int:
      setCellInteger(value, v);
      break;
    case Storage::Bool:
      setCellInteger(value, v != 0 ? 1 : 0);
      break;
    case Storage::String: {
      char digits[32];
      writeNumberText(digits, std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v)), value);
      break;
    }
    default:
      break;
  }
}

const ValueRecord* ValueBuffer::convertTo(int32_t target) {
  target = heldKind(target);
  if (kind == Storage::Double) {
    const double x = value.d;
    if (target == Storage::Int) {
      setCellInteger(converted, std::llround(x));
    } else if (target == Storage::String) {
      char digits[64];
      writeNumberText(digits, numberText(x, digits), converted);
    } else {
      converted = value;
    }
  } else if (kind == Storage::Int) {
    const int64_t v = cellInteger(value);
    if (target == Storage::Double) {
      converted = ValueRecord{};
      converted.d = static_cast<double>(v);
    } else if (target == Storage::String) {
      char digits[32];
      writeNumberText(digits, std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v)), converted);
    } else {
      converted = value;
    }
  } else if (kind == Storage::String) {
    if (target == Storage::Double) {
      converted = ValueRecord{};
      converted.d = toDouble(text());
    } else if (target == Storage::Int) {
      converted = ValueRecord{};
      setCellInteger(converted, toInt(text()));
    } else {
      converted = value;
    }
  } else {
    converted = value;
  }
  return &converted;
}

int64_t ValueBuffer::asInt() const {
  switch (kind) {
    case Storage::Double:
      return std::llround(value.d);
    case Storage::String:
      return toInt(text());
    default:
      return cellInteger(value);
  }
}

const std::string& ValueBuffer::asUtf8() {
  static const std::string kNoText;
  if (kind != Storage::String) return kNoText;
  utf8_text = toUtf8(text());
  return utf8_text;
}

std::u16string ValueBuffer::text() const {
  const char16_t* begin = text_storage.data();
  return std::u16string(begin, std::find(begin, begin + text_storage.size(), u'\0'));
}

// The pool

template <class Buffer>
Buffer* transferBufferPool(Buffer* given) {
  static std::vector<std::unique_ptr<Buffer>> free;
  if (given != nullptr) {
    std::unique_ptr<Buffer> owned(given);
    free.push_back(std::move(owned));
    return nullptr;
  }
  // Default-initialised: written before it is read (see TransferBufferT).
  if (free.empty()) return new Buffer;
  Buffer* taken = free.back().release();
  free.pop_back();
  return taken;
}

template TransferBuffer* transferBufferPool<TransferBuffer>(TransferBuffer*);

// IdentifierAccessor

IdentifierAccessor::IdentifierAccessor(int32_t existing) : handle(existing) {
  if (handle != 0) readAttributes();
}

IdentifierAccessor::IdentifierAccessor(std::u16string identifier) : name(std::move(identifier)) {}

IdentifierAccessor::~IdentifierAccessor() {
  try {
    WideInterface* runtime = currentInterface();
    if (created_handle != 0) runtime->IdentifierHandleDelete(created_handle);
    if (range_handle != 0) runtime->IdentifierHandleDelete(range_handle);
  } catch (...) {
    // A missing entry point: the handles stay with the runtime.
  }
}

void IdentifierAccessor::noteFailure() { failure.note(*currentInterface()); }

bool IdentifierAccessor::createHandle(const int32_t* domain, const int32_t* slicing, int32_t flags) {
  WideInterface* runtime = currentInterface();
  const int32_t status = runtime->IdentifierHandleCreate(identifierName().c_str(), domain, slicing,
                                                         flags | DefaultHandleFlags, &created_handle);
  if (status != 1) {
    std::u16string text;
    if (const int32_t code = lastError(*runtime, text); code != 0) {
      if (!failure.failed) failure = RuntimeFailure{true, code, std::move(text)};
      return false;
    }
  }
  handle = created_handle;
  return true;
}

bool IdentifierAccessor::readAttributes() {
  WideInterface* runtime = currentInterface();
  bool answered = runtime->AttributeType(handle, &identifier_type) == 1;
  int32_t full = 0, sliced = 0;
  answered = runtime->AttributeDimension(handle, &full, &sliced) == 1 && answered;
  full_dimension = full;
  sliced_dimension = sliced;
  answered = runtime->AttributeSlicing(handle, slicing) == 1 && answered;
  answered = runtime->AttributeStorage(handle, &storage_type) == 1 && answered;
  bool_storage = storage_type == Storage::Bool;
  storage_type = heldKind(storage_type);
  if (!answered) noteFailure();
  return answered;
}

const std::u16string& IdentifierAccessor::identifierName() {
  if (name.empty() && handle != 0) {
    bool failed = false;
    name = readName(*currentInterface(), handle, failed);
    if (failed) noteFailure();
  }
  return name;
}

std::u16string IdentifierAccessor::rangeName() {
  if (identifier_type != IdentifierType::ElementValued) return u"";
  WideInterface* runtime = currentInterface();
  if (range_handle == 0 && runtime->AttributeElementRange(handle, &range_handle) != 1) noteFailure();
  if (range_handle == 0) return u"";
  bool failed = false;
  std::u16string range = readName(*runtime, range_handle, failed);
  if (failed) noteFailure();
  return range;
}

void IdentifierAccessor::askRootCalendar(int32_t set) {
  const VelmoRootDomain roots(set);
  if (roots.failure.failed && !failure.failed) failure = roots.failure;
  int32_t first = 0;
  if (roots.sliced_dimension > 0 && roots.sliced_offset >= 0 && roots.sliced_offset < kDomainRoom) {
    first = roots.handles[roots.sliced_offset];
  }
  calendar_state = currentInterface()->SetIsCalendar(first);
  if (calendar_state != 0) {
    root_domain.load(set);
    if (root_domain.failure.failed && !failure.failed) failure = root_domain.failure;
  }
}

bool IdentifierAccessor::isCalendar() {
  const int32_t type = identifier_type;
  if (type > IdentifierType::Subset && type != IdentifierType::Index) return false;
  if (calendar_state < 0) {
    if (type == IdentifierType::Subset || type == IdentifierType::Index) {
      askRootCalendar(handle);
    } else {
      calendar_state = currentInterface()->SetIsCalendar(handle);
    }
  }
  return calendar_state != 0;
}

bool IdentifierAccessor::rangeIsCalendar() {
  if (identifier_type != IdentifierType::ElementValued) return false;
  if (calendar_state < 0) {
    WideInterface* runtime = currentInterface();
    if (range_handle == 0 && runtime->AttributeElementRange(handle, &range_handle) != 1) noteFailure();
    const IdentifierAccessor range(range_handle);
    if (range.failure.failed && !failure.failed) failure = range.failure;
    if (range.identifier_type == IdentifierType::Subset) {
      askRootCalendar(range_handle);
    } else {
      calendar_state = runtime->SetIsCalendar(range_handle);
    }
  }
  return calendar_state != 0;
}

int32_t IdentifierAccessor::calendarSet() const {
  const int64_t at = root_domain.sliced_offset;
  if (root_domain.sliced_dimension > 0 && at >= 0 && at < kDomainRoom && root_domain.handles[at] != 0) {
    return root_domain.handles[at];
  }
  return handle;
}

// VelmoIOHandler

template <int32_t V, int32_t E>
VelmoIOHandler<V, E>::VelmoIOHandler(const std::u16string& identifier, int32_t maxStringLength, bool usePool,
                                     int32_t handleFlags)
    : IdentifierAccessor(identifier),
      use_pool(usePool),
      max_string_length(clampCapacity(maxStringLength)),
      value(Storage::String, kMinTextCapacity, 0) {
  createHandle(nullptr, nullptr, handleFlags);
  readAttributes();
  if (handle == 0) {
    // A handle refused without an error code still leaves no identifier to
    // read or write.
    if (!failure.failed) noteFailure();
    return;
  }
  set_like_ = isSetLikeType(identifier_type);
  string_storage = storage_type == Storage::String;
  if (string_storage) {
    write_batch = std::min(V, kMaxTextCapacity / max_string_length);
    read_batch = max_read_batch = std::min(V, kMaxTextCapacity / std::max(max_string_length, kStringReadUnits));
    value.setTextBufferSize(max_string_length);
  }
  value.kind = storage_type;
  value.tuple_length = sliced_dimension;
  value.prepareRead();
  if (sliced_dimension != 0) {
    if (currentInterface()->ValueResetHandle(handle) != 1) recordFailure();
    read_count = read_position = 0;
  }
  // Taken last: only the text area can fail after this, and then the block
  // goes back, so a buffer is never lost.
  transfer_buffer = use_pool ? transferBufferPool<Buffer>(nullptr) : new Buffer;
  if (string_storage) {
    try {
      strings_ = transfer_buffer->textArea();
    } catch (...) {
      // No room for the texts: the block goes back, never lost.
      if (use_pool) {
        transferBufferPool<Buffer>(transfer_buffer);
      } else {
        delete transfer_buffer;
      }
      transfer_buffer = nullptr;
      throw;
    }
  }
  plain_values_ = sliced_dimension != 0 && !set_like_ && !string_storage;
}

template <int32_t V, int32_t E>
VelmoIOHandler<V, E>::~VelmoIOHandler() {
  if (transfer_buffer == nullptr) return;
  try {
    // After a failure what is queued is what the runtime refused, or came
    // after it: it is not sent again.
    if (!failure.failed) flush();
  } catch (...) {
    // A missing entry point: what was queued is lost.
  }
  try {
    if (use_pool) {
      transferBufferPool<Buffer>(transfer_buffer);
    } else {
      delete transfer_buffer;
    }
  } catch (...) {
  }
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveUtf8(std::string_view utf8Name, bool lookupOnly) {
  auto found = element_by_utf8_name.find(utf8Name);
  if (found == element_by_utf8_name.end()) found = element_by_utf8_name.emplace(std::string(utf8Name), 0).first;
  // References into the map survive a rehash.
  int32_t& entry = found->second;
  entry = elementNumber(toUtf16(found->first), lookupOnly);
  return entry;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::elementNumber(const std::u16string& wideName, bool lookupOnly) {
  if (!isSetLikeType(identifier_type) || wideName.empty()) return 0;
  int32_t& entry = element_by_name.try_emplace(wideName, 0).first->second;
  if (entry != 0) return entry;
  entry = resolveWide(wideName, lookupOnly);
  return entry;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveName(std::string_view utf8Name, bool lookupOnly) {
  if (!isSetLikeType(identifier_type) || utf8Name.empty()) return 0;
  // The strict conversion reports and throws what the quick one refuses.
  if (!assignUtf16(utf8Name, wide_scratch_)) wide_scratch_ = toUtf16(std::string(utf8Name));
  return resolveWide(wide_scratch_, lookupOnly);
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveWide(const std::u16string& wideName, bool lookupOnly) {
  // Most names are as cleaning would leave them: looked up as they are.
  const auto blank = [](char16_t u) {
    return u < 0x20 || std::char_traits<char16_t>::find(kElementNameTrimSet, std::size(kElementNameTrimSet) - 1, u);
  };
  if (wideName.size() <= kTrimmedNameUnits && !blank(wideName.front()) && !blank(wideName.back()) &&
      std::none_of(wideName.begin(), wideName.end(), [](char16_t u) { return u < 0x20; })) {
    return findOrAdd(wideName.c_str(), lookupOnly);
  }
  std::u16string clean = wideName;
  trimEnds(clean, kElementNameTrimSet);
  // A name the set holds as it is, blanks, control characters and length
  // included (its names are read back so), is that element; only a name it
  // lacks is cleaned (and cut) first.
  if (clean != wideName) {
    if (const int32_t found = lookUp(wideName.c_str()); found != 0 || failure.failed) return found;
    // Nothing but blanks: no name, as an empty cell.
    if (clean.empty()) return 0;
  }
  if (clean.size() > kTrimmedNameUnits) {
    if (const int32_t found = lookUp(clean.c_str()); found != 0 || failure.failed) return found;
    cutTrimmedName(clean);
  }
  return findOrAdd(clean.c_str(), lookupOnly);
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::findOrAdd(const char16_t* clean, bool lookupOnly) {
  if (lookupOnly) return lookUp(clean);
  int32_t element = 0, created = 0;
  if (currentInterface()->SetElementNumber(handle, clean, 1, &element, &created) != 1) {
    recordFailure();
    return 0;
  }
  // The element is made a member of this set, as a queued 1 at its tuple.
  value.tuple[0] = element;
  if (value.kind == Storage::Double) {
    value.value.d = 1.0;
  } else {
    value.kind = Storage::Int;
    setCellInteger(value.value, 1);
  }
  if (sliced_dimension != 0) {
    queueValue(value.tuple, *value.convertTo(storage_type), true);
  } else {
    assignScalar(value);
  }
  return element;
}

template <int32_t V, int32_t E>
std::string_view VelmoIOHandler<V, E>::elementToName(int32_t element) {
  if (element == 0 || !isSetLikeType(identifier_type)) return {};
  if (const std::string_view known = name_by_element.find(element); known.data() != nullptr) return known;
  value.tuple[0] = element;
  if (declaration_domain.sliced_dimension == 0) declaration_domain.load(handle);
  std::u16string& name = wide_scratch_;
  if (declaration_domain.lookUpName(0, element, name) != 1) {
    // The runtime's own element has a name: none is a failure, the domain's
    // own when its load failed first.
    if (declaration_domain.failure.failed && !failure.failed) failure = declaration_domain.failure;
    noteFailure();
    return {};
  }
  utf8_scratch_.clear();
  if (!appendUtf8(name, utf8_scratch_)) utf8_scratch_ = toUtf8(name);  // reports and throws
  return name_by_element.keep(element, utf8_scratch_);
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::dateToElement(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                            int32_t second, int32_t& element) {
  if (!isCalendar()) return 0;
  int32_t found = 0;
  const int32_t status =
      currentInterface()->SetDateToElement(calendarSet(), year, month, day, hour, minute, second, &found);
  if (status == 1) {
    element = found;
  } else {
    std::u16string text;
    const int32_t code = lastError(*currentInterface(), text);
    if (!isMiss(code) && !failure.failed) failure = RuntimeFailure{true, code, std::move(text)};
  }
  return status;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::lookUp(const char16_t* name) {
  int32_t element = 0;
  if (currentInterface()->SetNameToElement(handle, name, &element) == 1) return element;
  std::u16string text;
  const int32_t code = lastError(*currentInterface(), text);
  if (!isMiss(code) && !failure.failed) failure = RuntimeFailure{true, code, std::move(text)};
  return 0;
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::recordFailure() {
  captureLastError();
  if (!failure.failed) failure = RuntimeFailure{true, last_error_code, last_runtime_text_};
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::discardPending() {
  pending_elements = pending_values = pending_total = 0;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::queueSlow(const int32_t* tuple, const ValueRecord& record, bool flushWhenFull) {
  if (transfer_buffer == nullptr) return false;
  const int64_t width = sliced_dimension;
  if (width == 0) return assignRecord(record);
  if (set_like_ && cellInteger(record) == 1) {
    if (pending_elements == E && !makeRoom()) return false;
    transfer_buffer->elements[pending_elements++] = tuple[0];
    return counted(flushWhenFull);
  }
  if (pending_values == write_batch && !makeRoom()) return false;
  const int32_t at = pending_values;
  copyTuple(transfer_buffer->tuples + at * width, tuple, width);
  if (string_storage) {
    copyText(record, transfer_buffer->values[at], strings_ + int64_t{at} * max_string_length,
             max_string_length);
  } else {
    transfer_buffer->values[at] = record;
  }
  pending_values = at + 1;
  return counted(flushWhenFull);
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::assignRecord(const ValueRecord& record) {
  const int32_t status = currentInterface()->ValueAssign(handle, nullptr, &record);
  if (status != 1) recordFailure();
  return status == 1;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::assignScalar(ValueBuffer& buffer) {
  return assignRecord(*buffer.convertTo(storage_type));
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::flushStatus() {
  WideInterface* runtime = currentInterface();
  if (pending_elements > 0) {
    const int32_t added = runtime->SetAddElementRecursiveMulti(handle, pending_elements, transfer_buffer->elements);
    pending_elements = 0;
    if (added != 1) {
      // The assignments stay queued for the next flush.
      pending_total = 0;
      recordFailure();
      return added;
    }
  }
  int32_t status = 1;
  if (pending_values > 0) {
    status = sliced_dimension != 0
                 ? runtime->ValueAssignMulti(handle, pending_values, transfer_buffer->tuples, transfer_buffer->values)
                 : runtime->ValueAssign(handle, nullptr, &transfer_buffer->values[0]);
    pending_values = 0;
  }
  pending_total = 0;
  if (status != 1) recordFailure();
  return status;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::flush() {
  if (transfer_buffer == nullptr) return false;
  flushStatus();
  return last_error_code == 0;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::makeRoom() {
  flushStatus();
  return pending_values < write_batch && pending_elements < E;
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::prepareCells(int32_t count) {
  ValueRecord* cells = transfer_buffer->values;
  if (string_storage) {
    for (int32_t i = 0; i < count; ++i) {
      cells[i].s = {max_string_length, strings_ + int64_t{i} * max_string_length};
    }
  } else if (storage_type == Storage::Int) {
    std::fill(cells, cells + count, ValueRecord{});
  }
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::copyTextOut(const ValueRecord& cell, ValueBuffer& out) const {
  // Cut to what both the handler and the out buffer hold.
  if (out.text_storage.size() != static_cast<size_t>(out.text_capacity)) {
    out.text_storage.assign(static_cast<size_t>(out.text_capacity), u'\0');
  }
  copyText(cell, out.value, out.text_storage.data(), std::min(max_string_length, out.text_capacity));
  out.value.s.length = std::min(cell.s.length, max_string_length);
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::nextValueSlow(ValueBuffer& out) {
  if (transfer_buffer == nullptr || read_count < 0) return false;
  WideInterface* runtime = currentInterface();
  if (sliced_dimension == 0) {
    out.kind = storage_type;
    out.tuple_length = 0;
    out.prepareRead();
    // No value stored is no failure: the prepared empty value is the answer.
    if (runtime->ValueRetrieve(handle, nullptr, &out.value) != 1 &&
        captureLastError() != RuntimeErrorCode::NoValue) {
      recordFailure();
    }
    if (string_storage) {
      // A text cut to fit may end inside a pair.
      char16_t* text = out.text_storage.data();
      text[out.text_capacity - 1] = u'\0';
      text[wholeCharacterUnits(text, std::char_traits<char16_t>::length(text))] = u'\0';
    } else if (storage_type == Storage::Int) {
      setCellInteger(out.value, out.value.i);
    }
    read_count = -1;
    return true;
  }
  if (!fetchBatch()) return false;
  copyOut(read_position++, out);
  return true;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::fetchBatch() {
  const int32_t room = read_batch;
  read_position = 0;
  read_count = room;
  read_batch = std::min(max_read_batch, 2 * read_batch);
  prepareCells(room);
  int32_t delivered = room;
  const int32_t status =
      currentInterface()->ValueNextMulti(handle, &delivered, transfer_buffer->tuples, transfer_buffer->values);
  if (status != 1 || delivered <= 0) {
    // The runtime ends a reading with a failed call whose code says so;
    // any other failure ends it too, and is one.
    if (status != 1 && captureLastError() != RuntimeErrorCode::EndOfValues) recordFailure();
    read_count = -1;
    return false;
  }
  read_count = std::min(delivered, room);
  return true;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::nextBatch(const int32_t*& tuples, const ValueRecord*& cells) {
  if (transfer_buffer == nullptr || read_count < 0 || sliced_dimension == 0) return 0;
  if (read_position >= read_count && !fetchBatch()) return 0;
  const int32_t first = read_position;
  read_position = read_count;
  tuples = transfer_buffer->tuples + int64_t{first} * sliced_dimension;
  cells = transfer_buffer->values + first;
  return read_count - first;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::captureLastError() {
  last_error_text.clear();
  last_error_code = lastError(*currentInterface(), last_runtime_text_);
  const int32_t code = last_error_code;
  if (code == 0 || code == RuntimeErrorCode::NoValue || code == RuntimeErrorCode::EndOfValues) return code;
  last_error_text = identifierName() + u": " + last_runtime_text_ + u" (error " + decimal(code) + u")";
  return code;
}

template class VelmoIOHandler<1024, 1024>;

std::shared_ptr<IOHandler> makeIOHandler(const std::u16string& identifier) {
  return std::make_shared<IOHandler>(identifier, kMinTextCapacity, true, 0);
}

}  // namespace velmo_bridge
