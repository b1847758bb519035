/*
 * Moves values between callers and the runtime's wide interface for one identifier at a time.
 * ValueBuffer holds one value in the identifier's storage kind (a double, an integer, or UTF-16
 * text in its own storage) and converts between kinds. IdentifierAccessor holds a runtime handle
 * with its type, dimensions, storage kind and cached calendar answer, and keeps failures as they
 * occur. VelmoIOHandler builds on it: it queues writes in a transfer buffer, often taken from a
 * shared pool, and sends them in batches; it reads in batches that double in size up to a cap; and
 * it maps element names to numbers through caches, adding unknown names to the set unless asked
 * only to look up. Most runtime refusals are recorded on the handler rather than thrown, and the
 * destructor sends what is still queued unless a failure was recorded.
 */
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

// Units of the name records the handler reads.
constexpr int32_t kNameUnits = 1024;
// A String read batch never takes more of the string area than this per
// value, whatever the maximum length: 64 values of 1024 units.
constexpr int32_t kStringReadUnits = 16384;

// Keeps any requested capacity within kMinTextCapacity..kMaxTextCapacity, so a zero or negative
// request still gets the minimum room.
int32_t clampCapacity(int32_t n) { return std::clamp(n, kMinTextCapacity, kMaxTextCapacity); }

// A number as text that reads back as the same number: "%g" where its six
// digits do, otherwise the fewest digits in the same style that do.
int numberText(double x, char (&digits)[64]) {
  // Examples: 0.1 prints as "0.1", which reads back equal, so it stays. 1234567.0 prints as
  // "1.23457e+06", which does not, so precision 7 gives "1234567". Seventeen significant digits
  // always bring a double back exactly.
  int length = std::snprintf(digits, sizeof digits, "%g", x);
  // NaN never compares equal to itself, so without this return the loop would always climb to
  // precision 17 for it.
  if (!std::isfinite(x)) return length;
  for (int precision = 7; precision <= 17 && std::strtod(digits, nullptr) != x; ++precision) {
    length = std::snprintf(digits, sizeof digits, "%.*g", precision, x);
  }
  return length;
}

// Bool values travel as Int.
int32_t heldKind(int32_t kind) { return kind == Storage::Bool ? Storage::Int : kind; }

// ASCII digits widened unit for byte; for example -205 gives u"-205".
std::u16string decimal(int64_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The name is read into a 1024-unit buffer that starts zeroed. On any status other than 1 it sets
// failed and returns empty; on success failed is left as it was, so callers set it to false first.
std::u16string readName(WideInterface& runtime, int32_t handle, bool& failed) {
  char16_t buffer[kNameUnits] = {};
  StringRecord record{kNameUnits, buffer};
  if (runtime.AttributeName(handle, &record) != 1) {
    failed = true;
    return u"";
  }
  return recordText(buffer, kNameUnits, record.length);
}

// Whether a unit is trimmed from the ends of an element name. Of printable
// ASCII the set holds the space alone, so most units need no search.
constexpr bool kTrimSetHoldsOnlySpaceOfPrintableAscii = [] {
  // Evaluated at compile time. If the trim set ever gains a printable ASCII unit other than space,
  // isBlank's early false would be wrong, and the static_assert stops the build instead.
  for (const char16_t u : kElementNameTrimSet) {
    if (u > 0x20 && u < 0x80) return false;
  }
  return true;
}();
static_assert(kTrimSetHoldsOnlySpaceOfPrintableAscii);
bool isBlank(char16_t u) {
  // Printable ASCII other than space answers false without a search. A unit below 0x20 is blank
  // whether or not the set holds it. Any other unit is searched in the set without its terminating
  // zero. Examples: 'A' is not blank, a tab is blank, a space is blank.
  if (u > 0x20 && u < 0x80) return false;
  return u < 0x20 || std::char_traits<char16_t>::find(kElementNameTrimSet, std::size(kElementNameTrimSet) - 1, u);
}

// Whether a name of `size` units with these first and last units, none
// below `lowest`, is as cleaning would leave it.
bool cleanAsItIs(size_t size, char16_t first, char16_t last, char16_t lowest) {
  // Example: u"Topeka" passes; u" Topeka" fails on its first unit; a name of kTrimmedNameUnits+1
  // units fails on its size. Callers pass the smallest unit of the name, or space when a scan has
  // already ruled out controls.
  return size <= kTrimmedNameUnits && lowest >= 0x20 && !isBlank(first) && !isBlank(last);
}

}  // namespace

// ValueBuffer

ValueBuffer::ValueBuffer(int32_t kind, int32_t capacity, int64_t tupleLength)
    : kind_(heldKind(kind)), text_capacity_(clampCapacity(capacity)), tuple_length_(tupleLength) {
  // Kinds are held with Bool folded into Int. Only a String buffer gets text storage here, sized
  // to the clamped capacity, and its record points at that storage.
  if (kind_ == Storage::String) {
    text_storage_.assign(static_cast<size_t>(text_capacity_), u'\0');
    value_.s = {text_capacity_, text_storage_.data()};
  }
}

// The record is pointed at the full capacity so the runtime may write that many units. The cached
// UTF-8 text is cleared so it cannot outlive the text it came from.
void ValueBuffer::prepareTextRead() {
  ensureTextStorage();
  text_storage_[0] = u'\0';
  value_.s = {text_capacity_, text_storage_.data()};
  utf8_text_.clear();
}

// assign discards the old text and fills the whole new capacity with zeros.
void ValueBuffer::setTextBufferSize(int32_t capacity) {
  text_capacity_ = clampCapacity(capacity);
  text_storage_.assign(static_cast<size_t>(text_capacity_), u'\0');
  prepareRead();
}

// The length is clamped to capacity−1 so the terminator always fits. A negative snprintf result
// becomes 0. The record's length is the number of units actually written.
void ValueBuffer::writeNumberText(const char* digits, int length, ValueRecord& record) {
  ensureTextStorage();
  const int n = std::clamp(length, 0, text_capacity_ - 1);
  for (int k = 0; k < n; ++k) text_storage_[k] = static_cast<char16_t>(static_cast<unsigned char>(digits[k]));
  text_storage_[n] = u'\0';
  record.s = {n, text_storage_.data()};
}

// Int rounds half away from zero: 2.5 gives 3 and −2.5 gives −3. String stores the shortest text
// that reads back as the same double. A kind not listed leaves the value as it was.
void ValueBuffer::setDouble(double x) {
  switch (kind_) {
    case Storage::Double:
      value_.d = x;
      break;
    case Storage::Int:
      setCellInteger(value_, std::llround(x));
      break;
    case Storage::Bool:
      setCellInteger(value_, (x != 0 || std::isnan(x)) ? 1 : 0);
      break;
    case Storage::String: {
      char digits[64];
      writeNumberText(digits, numberText(x, digits), value_);
      break;
    }
    default:
      break;
  }
}

void ValueBuffer::setInt(int64_t v) {
  switch (kind_) {
    case Storage::Double:
      value_.d = static_cast<double>(v);
      break;
    case Storage::Int:
      setCellInteger(value_, v);
      break;
    case Storage::Bool:
      setCellInteger(value_, v != 0 ? 1 : 0);
      break;
    case Storage::String: {
      char digits[32];
      // The cast makes %lld match on every platform. The longest int64 text, −9223372036854775808,
      // is 20 characters, well within 32.
      writeNumberText(digits, std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v)), value_);
      break;
    }
    default:
      break;
  }
}

// Bad UTF-8 throws std::range_error from toUtf16. For numbers the whole text must parse, or
// std::runtime_error is thrown: "12" gives 12, "12 " is refused, and "true" and "false" give 1 and
// 0.
void ValueBuffer::setText(std::string_view utf8) {
  const std::u16string text = toUtf16(std::string(utf8));
  switch (kind_) {
    case Storage::Double:
      value_.d = toDouble(text);
      break;
    case Storage::Int:
      setCellInteger(value_, toInt(text));
      break;
    case Storage::String: {
      const size_t room = static_cast<size_t>(text_capacity_) - 1;
      ensureTextStorage();
      // The copy is cut to at most capacity−1 units, leaving room for the terminator.
      const size_t n = wholeCharacterUnits(text.data(), std::min(text.size(), room));
      std::copy_n(text.data(), n, text_storage_.data());
      text_storage_[n] = u'\0';
      value_.s = {static_cast<int32_t>(text.size()), text_storage_.data()};
      utf8_text_.assign(utf8);
      break;
    }
    default:
      break;
  }
}

// value_ itself is never changed. The result goes to converted_, whose address stays the same
// across calls, so each call overwrites the previous answer. Text made from a number is written
// into this buffer's own text storage. When target and kind agree, value_ is copied, text pointer
// included.
const ValueRecord* ValueBuffer::convertTo(int32_t target) {
  target = heldKind(target);
  if (kind_ == Storage::Double) {
    const double x = value_.d;
    if (target == Storage::Int) {
      setCellInteger(converted_, std::llround(x));
    } else if (target == Storage::String) {
      char digits[64];
      writeNumberText(digits, numberText(x, digits), converted_);
    } else {
      converted_ = value_;
    }
  } else if (kind_ == Storage::Int) {
    const int64_t v = cellInteger(value_);
    if (target == Storage::Double) {
      converted_ = ValueRecord{};
      converted_.d = static_cast<double>(v);
    } else if (target == Storage::String) {
      char digits[32];
      writeNumberText(digits, std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v)), converted_);
    } else {
      converted_ = value_;
    }
  } else if (kind_ == Storage::String) {
    if (target == Storage::Double) {
      converted_ = ValueRecord{};
      converted_.d = toDouble(text());
    } else if (target == Storage::Int) {
      converted_ = ValueRecord{};
      setCellInteger(converted_, toInt(text()));
    } else {
      converted_ = value_;
    }
  } else {
    converted_ = value_;
  }
  return &converted_;
}

// A double is rounded with llround. Text must parse whole, or toInt throws. Any other kind reads
// its integer cell.
int64_t ValueBuffer::asInt() const {
  switch (kind_) {
    case Storage::Double:
      return std::llround(value_.d);
    case Storage::String:
      return toInt(text());
    default:
      return cellInteger(value_);
  }
}

// A buffer that is not text returns one shared empty string. Otherwise the text is converted on
// every call, and toUtf8 throws std::range_error on an unpaired surrogate; the returned reference
// is overwritten by the next call.
const std::string& ValueBuffer::asUtf8() {
  static const std::string kNoText;
  if (kind_ != Storage::String) return kNoText;
  utf8_text_ = toUtf8(text());
  return utf8_text_;
}

// Stops at the first zero unit, or at the end of the storage, and ignores the record's length; a
// text with an embedded zero is cut there.
std::u16string ValueBuffer::text() const {
  const char16_t* begin = text_storage_.data();
  return std::u16string(begin, std::find(begin, begin + text_storage_.size(), u'\0'));
}

// The pool

template <class Buffer>
Buffer* transferBufferPool(Buffer* given) {
  // One list per Buffer type, shared by every caller. A non-null block is handed back to the list
  // and nullptr is returned. A null request takes the block returned most recently, or allocates a
  // new one when the list is empty. Blocks on the list are freed at program exit.
  static std::vector<std::unique_ptr<Buffer>> free;
  if (given != nullptr) {
    // The block is owned before push_back, so if push_back throws the block is freed rather than
    // lost.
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

IdentifierAccessor::IdentifierAccessor(int32_t existing) : handle_(existing) {
  // Attributes of a given handle are read at once; zero leaves them unread. A handle passed in is
  // never deleted by this object.
  if (handle_ != 0) readAttributes();
}

// Nothing is asked of the runtime until createHandle.
IdentifierAccessor::IdentifierAccessor(std::u16string identifier) : name_(std::move(identifier)) {}

// Deletes only the handle this object created and the element-range handle it fetched; a handle
// given to the constructor stays with the caller.
IdentifierAccessor::~IdentifierAccessor() {
  try {
    WideInterface* runtime = currentInterface();
    if (created_handle_ != 0) runtime->IdentifierHandleDelete(created_handle_);
    if (range_handle_ != 0) runtime->IdentifierHandleDelete(range_handle_);
  } catch (...) {
    // A missing entry point: the handles stay with the runtime.
  }
}

void IdentifierAccessor::noteFailure() { failure_.note(*currentInterface()); }

// On refusal with a nonzero code the failure is kept and false is returned. A refusal with code 0
// still returns true with handle_ set to created_handle_, which may be 0; the VelmoIOHandler
// constructor checks for that zero.
bool IdentifierAccessor::createHandle(const int32_t* domain, const int32_t* slicing, int32_t flags) {
  WideInterface* runtime = currentInterface();
  const int32_t status = runtime->IdentifierHandleCreate(identifierName().c_str(), domain, slicing,
                                                         flags | DefaultHandleFlags, &created_handle_);
  if (status != 1) {
    std::u16string text;
    if (const int32_t code = lastRuntimeError(*runtime, text); code != 0) {
      keepFailure(RuntimeFailure{true, code, std::move(text)});
      return false;
    }
  }
  handle_ = created_handle_;
  return true;
}

// Each query is made before "&& answered" is tested, so a refusal never skips the queries after
// it, and one noteFailure covers any refusal. Bool storage is remembered in bool_storage_ before
// it is folded into Int.
bool IdentifierAccessor::readAttributes() {
  WideInterface* runtime = currentInterface();
  bool answered = runtime->AttributeType(handle_, &identifier_type_) == 1;
  int32_t full = 0, sliced = 0;
  answered = runtime->AttributeDimension(handle_, &full, &sliced) == 1 && answered;
  full_dimension_ = full;
  sliced_dimension_ = sliced;
  answered = runtime->AttributeSlicing(handle_, slicing_) == 1 && answered;
  answered = runtime->AttributeStorage(handle_, &storage_type_) == 1 && answered;
  bool_storage_ = storage_type_ == Storage::Bool;
  storage_type_ = heldKind(storage_type_);
  if (!answered) noteFailure();
  return answered;
}

// Read once and cached. A failed read leaves name_ empty, so the next call asks the runtime again.
const std::u16string& IdentifierAccessor::identifierName() {
  if (name_.empty() && handle_ != 0) {
    bool failed = false;
    name_ = readName(*currentInterface(), handle_, failed);
    if (failed) noteFailure();
  }
  return name_;
}

// Only element-valued identifiers have a range. Its handle is fetched once and kept, so the
// destructor can delete it.
std::u16string IdentifierAccessor::rangeName() {
  if (identifier_type_ != IdentifierType::ElementValued) return u"";
  WideInterface* runtime = currentInterface();
  if (range_handle_ == 0 && runtime->AttributeElementRange(handle_, &range_handle_) != 1) noteFailure();
  if (range_handle_ == 0) return u"";
  bool failed = false;
  std::u16string range = readName(*runtime, range_handle_, failed);
  if (failed) noteFailure();
  return range;
}

// A subset or index is a calendar when its root set is one, so the question goes to the root
// domain's handle at the sliced offset. An offset outside 0..kDomainRoom−1 asks about handle 0
// instead. The root domain is loaded only for a calendar, so that calendarSet can return the root
// set.
void IdentifierAccessor::askRootCalendar(int32_t set) {
  const VelmoRootDomain roots(set);
  keepFailure(roots.failure);
  int32_t first = 0;
  if (roots.sliced_dimension > 0 && roots.sliced_offset >= 0 && roots.sliced_offset < kDomainRoom) {
    first = roots.handles[roots.sliced_offset];
  }
  calendar_state_ = currentInterface()->SetIsCalendar(first);
  if (calendar_state_ != 0) {
    root_domain_.load(set);
    keepFailure(root_domain_.failure);
  }
}

// A negative calendar_state_ means not yet asked; the first answer is cached. Types above Subset
// other than Index answer false without asking the runtime.
bool IdentifierAccessor::isCalendar() {
  const int32_t type = identifier_type_;
  if (type > IdentifierType::Subset && type != IdentifierType::Index) return false;
  if (calendar_state_ < 0) {
    if (type == IdentifierType::Subset || type == IdentifierType::Index) {
      askRootCalendar(handle_);
    } else {
      calendar_state_ = currentInterface()->SetIsCalendar(handle_);
    }
  }
  return calendar_state_ != 0;
}

// This shares calendar_state_ with isCalendar. The temporary accessor reads the range's type
// without creating or fetching handles of its own, so its destructor leaves range_handle_ in
// place.
bool IdentifierAccessor::rangeIsCalendar() {
  if (identifier_type_ != IdentifierType::ElementValued) return false;
  if (calendar_state_ < 0) {
    WideInterface* runtime = currentInterface();
    if (range_handle_ == 0 && runtime->AttributeElementRange(handle_, &range_handle_) != 1) noteFailure();
    const IdentifierAccessor range(range_handle_);
    keepFailure(range.failure_);
    if (range.identifier_type_ == IdentifierType::Subset) {
      askRootCalendar(range_handle_);
    } else {
      calendar_state_ = runtime->SetIsCalendar(range_handle_);
    }
  }
  return calendar_state_ != 0;
}

// Returns the root set when the root domain holds a nonzero handle at a valid sliced offset;
// otherwise returns this identifier's own handle.
int32_t IdentifierAccessor::calendarSet() const {
  const int64_t at = root_domain_.sliced_offset;
  if (root_domain_.sliced_dimension > 0 && at >= 0 && at < kDomainRoom && root_domain_.handles[at] != 0) {
    return root_domain_.handles[at];
  }
  return handle_;
}

// VelmoIOHandler

template <int32_t V, int32_t E>
VelmoIOHandler<V, E>::VelmoIOHandler(const std::u16string& identifier, int32_t maxStringLength, bool usePool,
                                     int32_t handleFlags)
    : IdentifierAccessor(identifier),
      use_pool_(usePool),
      max_string_length_(clampCapacity(maxStringLength)),
      value_(Storage::String, kMinTextCapacity, 0) {
  // Whatever the outcome of the create, attributes are read before handle() is checked.
  createHandle(nullptr, nullptr, handleFlags);
  readAttributes();
  if (handle() == 0) {
    // A handle refused without an error code still leaves no identifier to
    // read or write.
    if (!failure().failed) noteFailure();
    return;
  }
  set_like_ = isSetLikeType(identifierType());
  string_storage_ = storageType() == Storage::String;
  if (string_storage_) {
    // Writes budget max_string_length_ units per value, so a full batch of strings fits
    // kMaxTextCapacity. Reads budget at least kStringReadUnits per value, whatever the maximum
    // length, so a read batch of strings is never larger than a write batch.
    write_batch_ = std::min(V, kMaxTextCapacity / max_string_length_);
    read_batch_ = max_read_batch_ = std::min(V, kMaxTextCapacity / std::max(max_string_length_, kStringReadUnits));
    value_.setTextBufferSize(max_string_length_);
  }
  // value_ was built as a String, so its text storage already exists; kind and tuple length are
  // set directly afterwards.
  value_.kind_ = storageType();
  value_.tuple_length_ = slicedDimension();
  value_.prepareRead();
  // Indexed identifiers are reset to their first value. Count and position both at 0 make the
  // first read fetch a batch.
  if (slicedDimension() != 0) {
    if (currentInterface()->ValueResetHandle(handle()) != 1) recordFailure();
    read_count_ = read_position_ = 0;
  }
  // Taken last: only the text area can fail after this, and then the block
  // goes back, so a buffer is never lost.
  transfer_buffer_ = use_pool_ ? transferBufferPool<Buffer>(nullptr) : new Buffer;
  if (string_storage_) {
    try {
      strings_ = transfer_buffer_->textArea();
    } catch (...) {
      // No room for the texts: the block goes back, never lost.
      if (use_pool_) {
        transferBufferPool<Buffer>(transfer_buffer_);
      } else {
        delete transfer_buffer_;
      }
      transfer_buffer_ = nullptr;
      throw;
    }
  }
  plain_values_ = slicedDimension() != 0 && !set_like_ && !string_storage_;
  set_members_ = slicedDimension() != 0 && set_like_;
}

template <int32_t V, int32_t E>
VelmoIOHandler<V, E>::~VelmoIOHandler() {
  // A handler whose handle was refused, or whose text area failed, has no buffer and nothing to
  // send.
  if (transfer_buffer_ == nullptr) return;
  try {
    // After a failure what is queued is what the runtime refused, or came
    // after it: it is not sent again.
    if (!failure().failed) flush();
  } catch (...) {
    // A missing entry point: what was queued is lost.
  }
  try {
    if (use_pool_) {
      transferBufferPool<Buffer>(transfer_buffer_);
    } else {
      delete transfer_buffer_;
    }
  } catch (...) {
  }
}

// Each call resolves again through elementNumber, whose UTF-16 cache answers repeats; a name that
// resolves to nothing leaves 0 in the entry.
template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveUtf8(std::string_view utf8Name, bool lookupOnly) {
  auto found = element_by_utf8_name_.find(utf8Name);
  if (found == element_by_utf8_name_.end()) found = element_by_utf8_name_.emplace(std::string(utf8Name), 0).first;
  // References into the map survive a rehash.
  int32_t& entry = found->second;
  entry = elementNumber(toUtf16(found->first), lookupOnly);
  return entry;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::elementNumber(const std::u16string& wideName, bool lookupOnly) {
  // Types that are not set-like, and empty names, give 0, as an empty cell does. Only a nonzero
  // number is final: a name cached as 0, for example after a lookup-only miss, reaches the runtime
  // again on the next call.
  if (!isSetLikeType(identifierType()) || wideName.empty()) return 0;
  int32_t& entry = element_by_name_.try_emplace(wideName, 0).first->second;
  if (entry != 0) return entry;
  entry = resolveWide(wideName, lookupOnly);
  return entry;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveName(std::string_view utf8Name, bool lookupOnly) {
  if (!isSetLikeType(identifierType()) || utf8Name.empty()) return 0;
  // Most names are ASCII, and as cleaning would leave them: widened byte for
  // unit in the pass that tells, and looked up as they are.
  const size_t n = utf8Name.size();
  // Longer names skip the ASCII pass: they need cleaning and cutting anyway.
  if (n <= kTrimmedNameUnits) {
    wide_scratch_.resize(n);
    const velmo_platform::AsciiScan scan = velmo_platform::widenAscii(utf8Name, wide_scratch_.data());
    if (!scan.beyond_ascii) {
      // The scan has already ruled out control units, so space stands in as the lowest unit.
      if (!scan.controls && cleanAsItIs(n, wide_scratch_.front(), wide_scratch_.back(), u' ')) {
        return findOrAdd(wide_scratch_.c_str(), lookupOnly);
      }
      return resolveWide(wide_scratch_, lookupOnly);
    }
  }
  // The strict conversion reports and throws what the quick one refuses.
  if (!assignUtf16(utf8Name, wide_scratch_)) wide_scratch_ = toUtf16(std::string(utf8Name));
  return resolveWide(wide_scratch_, lookupOnly);
}

// Requires a nonempty name, because front, back and min_element are read unchecked; both callers
// return earlier for an empty one.
template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::resolveWide(const std::u16string& wideName, bool lookupOnly) {
  // Most names are as cleaning would leave them: looked up as they are.
  if (cleanAsItIs(wideName.size(), wideName.front(), wideName.back(),
                  *std::min_element(wideName.begin(), wideName.end()))) {
    return findOrAdd(wideName.c_str(), lookupOnly);
  }
  std::u16string clean = wideName;
  trimEnds(clean, kElementNameTrimSet);
  // A name the set holds as it is, blanks, control characters and length
  // included (its names are read back so), is that element; only a name it
  // lacks is cleaned (and cut) first.
  if (clean != wideName) {
    // Example: u" Topeka " cleans to u"Topeka"; the name with its blanks is looked up first, and
    // only if that finds nothing is u"Topeka" used. lookUp records no failure, so failure().failed
    // here means a failure kept earlier, and that stops the resolution.
    if (const int32_t found = lookUp(wideName.c_str()); found != 0 || failure().failed) return found;
    // Nothing but blanks: no name, as an empty cell.
    if (clean.empty()) return 0;
  }
  // An overlong cleaned name is looked up whole first; only when that finds nothing is it cut to
  // kTrimmedNameUnits and added.
  if (clean.size() > kTrimmedNameUnits) {
    if (const int32_t found = lookUp(clean.c_str()); found != 0 || failure().failed) return found;
    cutTrimmedName(clean);
  }
  return findOrAdd(clean.c_str(), lookupOnly);
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::findOrAdd(const char16_t* clean, bool lookupOnly) {
  // A lookup-only call never adds an element, and a miss gives 0.
  if (lookupOnly) return lookUp(clean);
  int32_t element = 0, created = 0;
  if (currentInterface()->SetElementNumber(handle(), clean, 1, &element, &created) != 1) {
    recordFailure();
    return 0;
  }
  // The element is made a member of this set, as a queued 1 at its tuple.
  value_.tuple_[0] = element;
  value_.setNumber(1);
  if (slicedDimension() != 0) {
    queueValue(value_.tuple_, value_.recordAs(storageType()), true);
  } else {
    assignScalar(value_);
  }
  return element;
}

template <int32_t V, int32_t E>
std::string_view VelmoIOHandler<V, E>::elementToName(int32_t element) {
  // Element 0, and any identifier that is not set-like, give an empty view.
  if (element == 0 || !isSetLikeType(identifierType())) return {};
  if (const std::string_view known = name_by_element_.find(element); known.data() != nullptr) return known;
  value_.tuple_[0] = element;
  // A sliced dimension of 0 marks a declaration domain not yet loaded, so it is loaded only once.
  if (declaration_domain_.sliced_dimension == 0) declaration_domain_.load(handle());
  std::string_view kept;
  const int32_t status = declaration_domain_.takeName(0, element, [&](std::u16string_view units) {
    kept = name_by_element_.keepUtf16(element, units);
    // When keepUtf16 stores nothing, the units are kept here and converted after the call through
    // toUtf8, which throws on an unpaired surrogate.
    if (kept.data() == nullptr) wide_scratch_.assign(units);
  });
  if (status != 1) {
    // The runtime's own element has a name: none is a failure, the domain's
    // own when its load failed first.
    keepFailure(declaration_domain_.failure);
    noteFailure();
    return {};
  }
  // The strict conversion reports and throws what the quick one refuses.
  return kept.data() != nullptr ? kept : name_by_element_.keep(element, toUtf8(wide_scratch_));
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::dateToElement(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                            int32_t second, int32_t& element) {
  // An identifier that is not a calendar answers 0 without asking the runtime. Otherwise the
  // question goes to the root set when there is one.
  if (!isCalendar()) return 0;
  int32_t found = 0;
  const int32_t status =
      currentInterface()->SetDateToElement(calendarSet(), year, month, day, hour, minute, second, &found);
  // A moment the calendar lacks and a lookup that failed are reported
  // alike: neither is a failure, both are no element.
  if (status == 1) element = found;
  return status;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::elementDate(int32_t element, Date& date) {
  // Unlike dateToElement, a refusal here is noted as a failure; date is written only on success.
  if (element == 0 || !isCalendar()) return false;
  Date d;
  if (currentInterface()->SetElementToDate(calendarSet(), element, &d.year, &d.month, &d.day, &d.hour, &d.minute,
                                           &d.second) != 1) {
    noteFailure();
    return false;
  }
  date = d;
  return true;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::empty() {
  if (currentInterface()->IdentifierEmpty(handle()) == 1) return true;
  noteFailure();
  return false;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::valueCount() {
  int32_t count = 0;
  // −1 marks a refused count; no failure is recorded.
  return currentInterface()->ValueCard(handle(), &count) == 1 ? count : -1;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::holdsElement(int32_t element) {
  // Example: if element 3 is named "Topeka" in the declaration domain, the answer is true only
  // when this set maps "Topeka" back to 3. A name that cannot be read answers false without noting
  // a failure.
  if (element == 0 || !isSetLikeType(identifierType())) return false;
  // The number's name (as elementToName reads one), then the element of
  // that name in this set: the same number when the set holds it.
  if (declaration_domain_.sliced_dimension == 0) declaration_domain_.load(handle());
  std::u16string name;
  if (declaration_domain_.takeName(0, element, [&](std::u16string_view units) { name.assign(units); }) != 1) {
    return false;
  }
  int32_t found = 0;
  return currentInterface()->SetNameToElement(handle(), name.c_str(), &found) == 1 && found == element;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::lookUp(const char16_t* name) {
  int32_t element = 0;
  // A name the set lacks and a lookup that failed are reported alike:
  // neither is a failure, both are no element.
  if (currentInterface()->SetNameToElement(handle(), name, &element) == 1) return element;
  return 0;
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::recordFailure() {
  // Fills the code and texts first, so the failure kept carries the runtime's code and message.
  captureLastError();
  keepFailure(RuntimeFailure{true, last_error_code_, last_runtime_text_});
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::discardPending() {
  // Drops what is queued without sending it.
  pending_elements_ = pending_values_ = pending_total_ = 0;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::queueSlow(const int32_t* tuple, const ValueRecord& record, bool flushWhenFull) {
  // No buffer means nothing can be queued. An identifier with no index is assigned at once.
  if (transfer_buffer_ == nullptr) return false;
  const int64_t width = slicedDimension();
  if (width == 0) return assignRecord(record);
  if (set_like_ && cellInteger(record) == 1) {
    // When the list is full, makeRoom sends the queue first; if that leaves no room, for example
    // because element additions were refused, this value is not queued.
    if (pending_elements_ == E && !makeRoom()) return false;
    transfer_buffer_->elements[pending_elements_++] = tuple[0];
    return counted(flushWhenFull);
  }
  if (pending_values_ == write_batch_ && !makeRoom()) return false;
  const int32_t at = pending_values_;
  // Tuples are stored row after row, width entries each: with width 2, slot 3 uses entries 6 and
  // 7.
  copyTuple(transfer_buffer_->tuples + at * width, tuple, width);
  if (string_storage_) {
    // The text is copied into this slot's own part of the string area, so the caller may reuse its
    // record at once.
    copyText(record, transfer_buffer_->values[at], strings_ + int64_t{at} * max_string_length_,
             max_string_length_);
  } else {
    transfer_buffer_->values[at] = record;
  }
  pending_values_ = at + 1;
  return counted(flushWhenFull);
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::assignRecord(const ValueRecord& record) {
  const int32_t status = currentInterface()->ValueAssign(handle(), nullptr, &record);
  if (status != 1) recordFailure();
  return status == 1;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::assignScalar(ValueBuffer& buffer) {
  return assignRecord(buffer.recordAs(storageType()));
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::flushStatus() {
  WideInterface* runtime = currentInterface();
  if (pending_elements_ > 0) {
    const int32_t added =
        runtime->SetAddElementRecursiveMulti(handle(), pending_elements_, transfer_buffer_->elements);
    // Element additions are sent before value assignments. The element count is cleared even when
    // the additions are refused: those additions are dropped, not sent again.
    pending_elements_ = 0;
    if (added != 1) {
      // The assignments stay queued for the next flush.
      pending_total_ = 0;
      recordFailure();
      return added;
    }
  }
  int32_t status = 1;
  if (pending_values_ > 0) {
    Buffer& b = *transfer_buffer_;
    status = slicedDimension() != 0 ? runtime->ValueAssignMulti(handle(), pending_values_, b.tuples, b.values)
                                    : runtime->ValueAssign(handle(), nullptr, &b.values[0]);
    pending_values_ = 0;
  }
  pending_total_ = 0;
  if (status != 1) recordFailure();
  return status;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::flush() {
  if (transfer_buffer_ == nullptr) return false;
  flushStatus();
  // The answer is read from last_error_code_, which captureLastError sets.
  return last_error_code_ == 0;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::makeRoom() {
  flushStatus();
  // True only when the send left room in both the value list and the element list.
  return pending_values_ < write_batch_ && pending_elements_ < E;
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::prepareCells(int32_t count) {
  ValueRecord* cells = transfer_buffer_->values;
  if (string_storage_) {
    for (int32_t i = 0; i < count; ++i) {
      // Each string cell points at its own slot of the string area, max_string_length_ units wide.
      cells[i].s = {max_string_length_, strings_ + int64_t{i} * max_string_length_};
    }
  } else if (storageType() == Storage::Int) {
    // Integer cells are zeroed before each fetch; double cells are left as they were.
    std::fill(cells, cells + count, ValueRecord{});
  }
}

template <int32_t V, int32_t E>
void VelmoIOHandler<V, E>::copyTextOut(const ValueRecord& cell, ValueBuffer& out) const {
  // Cut to what both the handler and the out buffer hold.
  out.ensureTextStorage();
  copyText(cell, out.value_, out.text_storage_.data(), std::min(max_string_length_, out.text_capacity_));
  // Example: a 300-unit cell read by a handler whose maximum is 255 reports 255.
  out.value_.s.length = std::min(cell.s.length, max_string_length_);
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::nextValueSlow(ValueBuffer& out) {
  // A negative read count means the reading has ended.
  if (transfer_buffer_ == nullptr || read_count_ < 0) return false;
  WideInterface* runtime = currentInterface();
  if (slicedDimension() == 0) {
    out.kind_ = storageType();
    out.tuple_length_ = 0;
    out.prepareRead();
    // No value stored is no failure: the prepared empty value is the answer.
    if (runtime->ValueRetrieve(handle(), nullptr, &out.value_) != 1 && !endsValues(captureLastError())) {
      recordFailure();
    }
    if (string_storage_) {
      // A text cut to fit may end inside a pair.
      char16_t* text = out.text_storage_.data();
      // A terminator is forced at the last slot, so the length scan stays inside the storage; the
      // text is then cut to whole characters.
      text[out.text_capacity_ - 1] = u'\0';
      text[wholeCharacterUnits(text, std::char_traits<char16_t>::length(text))] = u'\0';
    } else if (storageType() == Storage::Int) {
      // Stores the integer the runtime wrote into .i through setCellInteger.
      setCellInteger(out.value_, out.value_.i);
    }
    read_count_ = -1;
    return true;
  }
  // Each call fetches a new batch and returns its first value.
  if (!fetchBatch()) return false;
  copyOut(read_position_++, out);
  return true;
}

template <int32_t V, int32_t E>
bool VelmoIOHandler<V, E>::fetchBatch() {
  const int32_t room = read_batch_;
  read_position_ = 0;
  read_count_ = room;
  // Batches double up to max_read_batch_: starting at 4 with a maximum of 16, they run 4, 8, 16,
  // 16.
  read_batch_ = std::min(max_read_batch_, 2 * read_batch_);
  prepareCells(room);
  int32_t delivered = room;
  // delivered goes in as the room and comes back as the count; a count above the room is clipped
  // to the room.
  const int32_t status =
      currentInterface()->ValueNextMulti(handle(), &delivered, transfer_buffer_->tuples, transfer_buffer_->values);
  if (status != 1 || delivered <= 0) {
    // The runtime ends a reading with a failed call whose code says so;
    // any other failure ends it too, and is one.
    if (status != 1 && !endsValues(captureLastError())) recordFailure();
    read_count_ = -1;
    return false;
  }
  read_count_ = std::min(delivered, room);
  return true;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::nextBatch(const int32_t*& tuples, const ValueRecord*& cells) {
  // Returns 0 for an identifier with no index, for a reading that has ended, and when there is no
  // buffer.
  if (transfer_buffer_ == nullptr || read_count_ < 0 || slicedDimension() == 0) return 0;
  if (read_position_ >= read_count_ && !fetchBatch()) return 0;
  const int32_t first = read_position_;
  // The rest of the current batch is handed over at once and marked as read. The pointers stay
  // valid until the next fetch overwrites the buffer.
  read_position_ = read_count_;
  tuples = transfer_buffer_->tuples + int64_t{first} * slicedDimension();
  cells = transfer_buffer_->values + first;
  return read_count_ - first;
}

template <int32_t V, int32_t E>
int32_t VelmoIOHandler<V, E>::captureLastError() {
  last_error_text_.clear();
  last_error_code_ = lastRuntimeError(*currentInterface(), last_runtime_text_);
  const int32_t code = last_error_code_;
  // Codes that end a reading, and code 0, get no message text.
  if (code == 0 || endsValues(code)) return code;
  // Example: identifier Distance with runtime text T and code 130 gives u"Distance: T (error
  // 130)".
  last_error_text_ = identifierName() + u": " + last_runtime_text_ + u" (error " + decimal(code) + u")";
  return code;
}

// V = E = 1024: a write batch holds at most 1024 values, and at most 1024 element additions are
// queued before a send.
template class VelmoIOHandler<1024, 1024>;

std::shared_ptr<IOHandler> makeIOHandler(const std::u16string& identifier) {
  // The handler gets pooled transfer buffers, the minimum text capacity, and no extra handle
  // flags.
  return std::make_shared<IOHandler>(identifier, kMinTextCapacity, true, 0);
}

}  // namespace velmo_bridge
