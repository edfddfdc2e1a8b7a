#pragma once
// Switches the process's C locale (LC_ALL) for one scope and puts the previous one back, so that a
// test can check that a text is written the same under a German locale (decimal comma) as under
// "C". scripts/setup generates de_DE.UTF-8.

#include <clocale>
#include <string>

namespace testsupport {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    applied_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Whether the locale exists and is now in force.
  bool applied() const { return applied_; }

 private:
  std::string previous_;
  bool applied_ = false;
};

// The German locale the tests use; ASSERT_TRUE(german.applied()) << kGermanLocaleHint.
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";
inline constexpr const char* kGermanLocaleHint = "scripts/setup generates the German locale";

}  // namespace testsupport
