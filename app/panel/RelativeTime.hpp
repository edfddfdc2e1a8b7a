#pragma once
// Ages such as "5 min. ago" in the user's language: the largest whole unit (seconds, minutes,
// hours, days, weeks, months, years) between a moment and "now", numeric and abbreviated, through
// ICU's relative date formatter.

#include <QString>

#include "app/core/StateFiles.hpp"

namespace corvane::panel {

// `then` relative to `now` ("in 2 hr." for a moment ahead). `locale` is an ICU locale name; empty
// means the user's (from the environment).
QString relativeTime(app::Date then, app::Date now, const QString& locale = QString());

// The moment shown as "now": the wall time of the process's current clock.
app::Date currentDate();

}  // namespace corvane::panel
