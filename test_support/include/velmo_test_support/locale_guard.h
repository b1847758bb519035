// Sets the C library's LC_CTYPE locale for a scope and restores it after.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace velmo_test {

class LocaleGuard {
 public:
  explicit LocaleGuard(const char* locale) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    if (std::setlocale(LC_CTYPE, locale) == nullptr) ADD_FAILURE() << "locale " << locale << " is not available";
  }
  ~LocaleGuard() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string previous_;
};

}  // namespace velmo_test
