// One iconv conversion direction between two named character sets, and the
// name of the process's own character set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "velmo_platform/platform.h"

namespace velmoifc_Common {

class CharSetConverter {
 public:
  class Exception : public std::runtime_error {
   public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
  };
  // iconv met input that ends inside a character.
  class MalformedCharacterException : public Exception {
   public:
    MalformedCharacterException() : Exception("input bytes are invalid according to the input charset") {}
  };
  // iconv met a sequence it cannot convert (EILSEQ).
  class UnmappableCharacterException : public Exception {
   public:
    UnmappableCharacterException() : Exception("character cannot be represented in the output charset") {}
  };
  // Any other iconv failure; keeps the C library's error number.
  class SystemException : public Exception {
   public:
    explicit SystemException(int errorNumber);
    // The number with a message of the caller's in place of strerror's.
    SystemException(int errorNumber, const std::string& message) : Exception(message), code_(errorNumber) {}
    virtual int32_t code() const { return code_; }

   private:
    int32_t code_;
  };

  using WideUnit = velmo_platform::WideUnit;
  using WideString = velmo_platform::WideString;

  CharSetConverter() = default;
  virtual ~CharSetConverter();
  CharSetConverter(const CharSetConverter&) = delete;
  CharSetConverter& operator=(const CharSetConverter&) = delete;

  // Closes, then opens from -> to with iconv's names; false (and closed)
  // when iconv refuses them. The names asked for are kept either way.
  bool open(const char* from, const char* to);
  // The same after narrowing both names with the C library's conversion;
  // SystemException when a name does not narrow unit for byte.
  bool open(const WideUnit* from, const WideUnit* to);
  void close();
  bool isOpen() const { return handle != kClosed; }
  const std::string& fromName() const { return from_; }
  const std::string& toName() const { return to_; }

  // Converts `count` input units (NULs included) into `out`, replacing its
  // content. Throws the exceptions above, or std::runtime_error "malformed
  // character" when iconv stops with input left but no error; out then
  // holds what was converted so far. 0 units give an empty out without an
  // iconv call.
  void convert(const char* bytes, size_t count, WideString& out);
  void convert(const WideUnit* chars, size_t count, std::string& out);
  void convert(const char* bytes, size_t count, std::string& out);
  // NUL-terminated input.
  void convert(const char* bytes, WideString& out);
  void convert(const WideUnit* chars, std::string& out);
  void convert(const char* bytes, std::string& out);

  // Whole strings, out first sized to in.size() * ratio units (at least
  // one for a non-empty input). A step that stops with input left throws
  // MalformedCharacterException; the narrow-to-narrow form resets the
  // conversion state at the end.
  void convertWhole(const std::string& in, std::string& out, double ratio);
  void convertWhole(const std::string& in, WideString& out);
  void convertWhole(const WideString& in, std::string& out, double ratio);

 private:
  enum StepResult { kDone = 0, kInputLeft = 1, kOutputFull = 2 };

  template <class In, class Out>
  void run(const In* in, size_t count, std::basic_string<Out>& out, size_t firstSize, bool whole);

  int convertStep(char*& in, size_t& inLeft, char*& out, size_t& outLeft);
  int flush(char*& out, size_t& outLeft);
  int reset();
  int callIconv(char** in, size_t* inLeft, char** out, size_t* outLeft);

  static inline void* const kClosed = reinterpret_cast<void*>(-1);
  void* handle = kClosed;
  std::string from_;
  std::string to_;
};

// The process's character set: the codeset of the C library's LC_CTYPE
// locale when its name carries one, else the charset of the process code
// page. False when neither gives one; out is then untouched.
bool localCharset(std::string& out);
// The codeset of a locale name language_territory.codeset[@modifier].
bool parseLocaleCodeset(const char* locale, std::string& out);
// The charset of the process code page (velmo_platform::ansiCodePage).
bool ansiCodePageCharset(std::string& out);
// The iconv name of a Windows code page, or null.
const char* codePageName(int codePage);

}  // namespace velmoifc_Common
