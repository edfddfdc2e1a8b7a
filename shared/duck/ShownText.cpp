/*
 * Filters its by-value copy one UTF-16 unit at a time; surrogate pairs never match.
 */
#include "shared/duck/ShownText.hpp"

namespace corvane::duck {

QString withoutBidiControls(QString text) {
  text.removeIf([](QChar c) {
    const char16_t unit = c.unicode();
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
  });
  return text;
}

}  // namespace corvane::duck
