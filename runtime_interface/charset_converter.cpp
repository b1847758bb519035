/*
 * Wraps an iconv descriptor that converts text between two named character sets into growing
 * std::basic_string buffers, and finds the process's own character set. A conversion needs a
 * successful open first, because callIconv throws SystemException(EBADF) while the converter is
 * closed. Every convert and convertWhole overload goes through run. run calls convertStep until
 * the input is used up, doubles the output whenever iconv reports E2BIG, then flushes the shift
 * state and trims the unused tail. localCharset tries the LC_CTYPE locale's codeset before the
 * code-page table.
 */
#include "velmo_runtime_interface/charset_converter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cuchar>

#include "code_page_names.h"
#include "velmo_platform/code_page.h"

namespace velmoifc_Common {

namespace {

iconv_t descriptor(void* handle) { return static_cast<iconv_t>(handle); }

// The byte form of a charset name: one byte per unit, or SystemException.
std::string narrowName(const CharSetConverter::WideUnit* name) {
  std::string out;
  std::mbstate_t state{};
  size_t units = 0;
  char bytes[MB_LEN_MAX];
  // Each UTF-16 unit is narrowed on its own. A unit that fails adds no bytes, and a unit that
  // gives several bytes adds extra ones, so the size check below rejects any name that is not one
  // byte per unit.
  for (; name[units] != 0; ++units) {
    const size_t n = std::c16rtomb(bytes, name[units], &state);
    if (n != static_cast<size_t>(-1)) out.append(bytes, n);
  }
  if (out.size() != units) throw CharSetConverter::SystemException(errno);
  return out;
}

template <class Unit>
size_t terminatedLength(const Unit* text) {
  return std::char_traits<Unit>::length(text);
}

}  // namespace

CharSetConverter::SystemException::SystemException(int errorNumber)
    : Exception(std::strerror(errorNumber)), code_(errorNumber) {}

CharSetConverter::~CharSetConverter() { close(); }

bool CharSetConverter::open(const char* from, const char* to) {
  close();
  // A null name is kept as an empty string, so fromName and toName never return a view of null.
  from_ = from != nullptr ? from : "";
  to_ = to != nullptr ? to : "";
  // iconv_open takes the target name first, the reverse of this method's parameter order.
  const iconv_t cd = iconv_open(to_.c_str(), from_.c_str());
  // On failure handle is still kClosed from the close above, so isOpen stays false.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  handle = cd;
  return true;
}

bool CharSetConverter::open(const WideUnit* from, const WideUnit* to) {
  const std::string narrowFrom = narrowName(from);
  const std::string narrowTo = narrowName(to);
  return open(narrowFrom.c_str(), narrowTo.c_str());
}

void CharSetConverter::close() {
  if (isOpen()) {
    iconv_close(descriptor(handle));
    handle = kClosed;
  }
}

int CharSetConverter::callIconv(char** in, size_t* inLeft, char** out, size_t* outLeft) {
  // A closed converter fails as iconv does on an invalid descriptor.
  if (!isOpen()) throw SystemException(EBADF);
  // iconv signals failure only by (size_t)-1 with errno set; any other count, irreversible
  // conversions included, counts as done.
  if (iconv(descriptor(handle), in, inLeft, out, outLeft) != static_cast<size_t>(-1)) return kDone;
  switch (errno) {
    case E2BIG: return kOutputFull;
    // EINVAL from iconv means the input ends partway through a multibyte sequence.
    case EINVAL: throw MalformedCharacterException();
    case EILSEQ: throw UnmappableCharacterException();
    default: throw SystemException(errno);
  }
}

int CharSetConverter::convertStep(char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
  const int r = callIconv(&in, &inLeft, &out, &outLeft);
  if (r == kOutputFull) return kOutputFull;
  // Without an error iconv has consumed all input, so kInputLeft reaches run only if iconv
  // returned early; run treats that as failure.
  return inLeft == 0 ? kDone : kInputLeft;
}

// Null input asks iconv to write the bytes that return a stateful output charset to its initial
// shift state.
int CharSetConverter::flush(char*& out, size_t& outLeft) { return callIconv(nullptr, nullptr, &out, &outLeft); }

// All-null arguments reset the descriptor's state without writing anything.
int CharSetConverter::reset() { return callIconv(nullptr, nullptr, nullptr, nullptr); }

template <class In, class Out>
void CharSetConverter::run(const In* in, size_t count, std::basic_string<Out>& out, size_t firstSize, bool whole) {
  out.resize(firstSize);
  // Every caller passes firstSize 0 for empty input, so out ends empty here.
  if (count == 0) return;
  // iconv's prototype takes a non-const char**, hence the cast; iconv reads the input but does not
  // write to it.
  char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inLeft = count * sizeof(In);
  char* outPtr = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * sizeof(Out);
  // Doubles out and moves the window to the rest of it, past what was written.
  const auto grow = [&] {
    // Example with char16_t output: size 4 and outLeft 2 bytes give written 3; out grows to 8
    // units and the window starts at unit 3 with 10 bytes left.
    const size_t written = out.size() - outLeft / sizeof(Out);
    out.resize(out.size() * 2);
    // data() is read again because the resize may have moved the buffer.
    outPtr = reinterpret_cast<char*>(out.data() + written);
    outLeft = (out.size() - written) * sizeof(Out);
  };
  // Erases the unwritten tail; min bounds the count by out.size().
  const auto trim = [&] { out.erase(out.size() - std::min(outLeft / sizeof(Out), out.size())); };
  try {
    while (inLeft > 0) {
      const int r = convertStep(inPtr, inLeft, outPtr, outLeft);
      if (r == kDone) break;
      if (r == kInputLeft) {
        if (whole) throw MalformedCharacterException();
        throw std::runtime_error("malformed character");
      }
      // kOutputFull: iconv stopped at a full buffer and has moved inPtr past what it converted, so
      // the loop resumes there.
      grow();
    }
    while (flush(outPtr, outLeft) == kOutputFull) grow();
  } catch (...) {
    // The partial result is what was converted before the failure.
    trim();
    // Rethrown after trimming, so the caller sees the partial output together with the error.
    throw;
  }
  trim();
}

// The first buffer holds one output unit per input unit; run doubles it as needed.
void CharSetConverter::convert(const char* bytes, size_t count, WideString& out) { run(bytes, count, out, count, false); }
void CharSetConverter::convert(const WideUnit* chars, size_t count, std::string& out) {
  run(chars, count, out, count, false);
}
void CharSetConverter::convert(const char* bytes, size_t count, std::string& out) { run(bytes, count, out, count, false); }

void CharSetConverter::convert(const char* bytes, WideString& out) { convert(bytes, terminatedLength(bytes), out); }
void CharSetConverter::convert(const WideUnit* chars, std::string& out) {
  convert(chars, terminatedLength(chars), out);
}
void CharSetConverter::convert(const char* bytes, std::string& out) { convert(bytes, terminatedLength(bytes), out); }

namespace {

// The first output size for a whole-string conversion. A ratio that would
// give no room (0, negative, NaN) gives one unit, so that doubling always
// makes room; one past what a string can hold fails in the resize.
size_t firstWholeSize(size_t inputUnits, double ratio, size_t maxSize) {
  if (inputUnits == 0) return 0;
  // Example: 10 input units with ratio 1.5 give 15 units; ratio 0.05 gives 0.5, which becomes 1.
  const double want = static_cast<double>(inputUnits) * ratio;
  if (!(want >= 1.0)) return 1;
  if (want >= static_cast<double>(maxSize)) return maxSize;
  return static_cast<size_t>(want);
}

}  // namespace

void CharSetConverter::convertWhole(const std::string& in, std::string& out, double ratio) {
  run(in.data(), in.size(), out, firstWholeSize(in.size(), ratio, out.max_size()), true);
  // An empty input returns before any iconv call, as convert does.
  if (!in.empty()) reset();
}

void CharSetConverter::convertWhole(const std::string& in, WideString& out) {
  // Wide output starts with one unit per input byte.
  run(in.data(), in.size(), out, in.size(), true);
}

void CharSetConverter::convertWhole(const WideString& in, std::string& out, double ratio) {
  run(in.data(), in.size(), out, firstWholeSize(in.size(), ratio, out.max_size()), true);
}

bool parseLocaleCodeset(const char* locale, std::string& out) {
  if (locale == nullptr) return false;
  const char* dot = std::strchr(locale, '.');
  // A name with no dot, or one that ends at the dot, has no codeset: "C" and "en_US." both give
  // false.
  if (dot == nullptr || dot[1] == '\0') return false;
  std::string codeset(dot + 1);
  const size_t at = codeset.find('@');
  // Example: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15", while "x.UTF-8@" keeps its bare
  // trailing '@' and gives "UTF-8@".
  if (at != std::string::npos && at + 1 < codeset.size()) codeset.resize(at);
  out = std::move(codeset);
  return true;
}

const char* codePageName(int codePage) {
  // lower_bound needs CodePageNameTable sorted by ascending codePage; the equality test below
  // rejects the next larger row it may land on.
  const auto row = std::lower_bound(CodePageNameTable.begin(), CodePageNameTable.end(), codePage,
                                    [](const CodePageName& r, int cp) { return r.codePage < cp; });
  return row != CodePageNameTable.end() && row->codePage == codePage ? row->name : nullptr;
}

bool ansiCodePageCharset(std::string& out) {
  const char* name = codePageName(velmo_platform::ansiCodePage());
  if (name == nullptr) return false;
  out = name;
  return true;
}

bool localCharset(std::string& out) {
  // A null locale argument only queries the current LC_CTYPE name and leaves the locale unchanged.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  // The default "C" locale has no dot, so it falls through to the code page.
  if (locale != nullptr && parseLocaleCodeset(locale, out)) return true;
  return ansiCodePageCharset(out);
}

}  // namespace velmoifc_Common
