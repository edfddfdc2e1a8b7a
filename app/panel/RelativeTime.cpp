/*
 * Turns the signed gap between two moments into a short phrase in the reader's language.
 * relativeTime() passes the gap in seconds to amountOf() for a unit and a whole count, then has
 * ICU word it with a formatter cached per locale. An ICU failure gives an empty string. The cache
 * has no lock, so calls must stay on one thread.
 */
#include "app/panel/RelativeTime.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/core/Clock.hpp"

namespace corvane::panel {

namespace {

// Negative values lie in the past, positive ones ahead.
struct Amount {
  double value;
  URelativeDateTimeUnit unit;
};

// The largest unit that fits at least once, counted in whole units towards zero.
Amount amountOf(double seconds) {
  // Months and years have fixed lengths here, so 364 days is still under a year and counts as 12
  // months.
  constexpr double minute = 60, hour = 3600, day = 86400, week = 7 * day, month = 30 * day, year = 365 * day;
  const double size = std::abs(seconds);
  // trunc() drops the part unit on both sides of now: -119 seconds gives -1 minute, where floor()
  // would give -2.
  auto whole = [seconds](double unit) { return std::trunc(seconds / unit); };
  if (size < minute) return {whole(1), UDAT_REL_UNIT_SECOND};
  if (size < hour) return {whole(minute), UDAT_REL_UNIT_MINUTE};
  if (size < day) return {whole(hour), UDAT_REL_UNIT_HOUR};
  if (size < week) return {whole(day), UDAT_REL_UNIT_DAY};
  if (size < month) return {whole(week), UDAT_REL_UNIT_WEEK};
  if (size < year) return {whole(month), UDAT_REL_UNIT_MONTH};
  return {whole(year), UDAT_REL_UNIT_YEAR};
}

// One formatter per locale name, made on first use (main thread only, as every view).
const icu::RelativeDateTimeFormatter* formatterFor(const QString& locale) {
  static std::map<QString, std::unique_ptr<icu::RelativeDateTimeFormatter>> made;
  auto found = made.find(locale);
  if (found == made.end()) {
    const icu::Locale chosen = locale.isEmpty() ? icu::Locale::getDefault() : icu::Locale(locale.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(chosen, nullptr, UDAT_STYLE_SHORT,
                                                                      UDISPCTX_CAPITALIZATION_NONE, status);
    // The null is cached too, so a locale that failed is not tried again.
    if (U_FAILURE(status)) formatter.reset();
    found = made.emplace(locale, std::move(formatter)).first;
  }
  return found->second.get();
}

}  // namespace

QString relativeTime(app::Date then, app::Date now, const QString& locale) {
  const double seconds = std::chrono::duration<double>(then - now).count();
  const Amount amount = amountOf(seconds);
  const icu::RelativeDateTimeFormatter* formatter = formatterFor(locale);
  if (formatter == nullptr) return QString();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  // A whole zero is written without a sign ("0 sec. ago" reads oddly as "-0").
  formatter->formatNumeric(amount.value == 0 ? 0.0 : amount.value, amount.unit, text, status);
  if (U_FAILURE(status)) return QString();
  // The length is passed because ICU's buffer need not end in a zero; QString copies the
  // characters before `text` goes.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

app::Date currentDate() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(platform::currentClock().wallNow());
}

}  // namespace corvane::panel
