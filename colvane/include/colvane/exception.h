#pragma once

#include <exception>
#include <memory>
#include <string>

namespace colvane {

// The layer's exception: a UTF-8 text and a UTF-16 text, either of which is made
// from the other on first demand (code points above U+FFFF as surrogate pairs).
// Sequences that do not convert become U+FFFD, so that a message is never lost
// to its encoding.
class Exception : public std::exception {
 public:
  explicit Exception(const char* text);
  explicit Exception(const char16_t* text);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  const char* what() const noexcept override;
  virtual const char16_t* wideWhat() const noexcept;

 private:
  struct Texts {
    std::string narrow;
    std::u16string wide;
  };
  std::unique_ptr<Texts> texts;
};

}  // namespace colvane
