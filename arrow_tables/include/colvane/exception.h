#pragma once

#include <exception>
#include <memory>
#include <string>

namespace colvane {

// The layer's exception: a UTF-8 text and a wide text (UTF-16 or UTF-32, by the
// size of wchar_t), either of which is made from the other on first demand, one
// wide character per code point. Sequences that do not convert become U+FFFD, so
// that a message is never lost to its encoding.
class Exception : public std::exception {
 public:
  explicit Exception(const char* text);
  explicit Exception(const wchar_t* text);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  const char* what() const noexcept override;
  virtual const wchar_t* wideWhat() const noexcept;

 private:
  struct Texts {
    std::string narrow;
    std::wstring wide;
  };
  std::unique_ptr<Texts> texts;
};

}  // namespace colvane
