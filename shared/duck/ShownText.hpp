#pragma once
// Outside text (a reply, its project's name, a terminal's title) as the app and the caption island
// show it.

#include <QString>

namespace corvane::duck {

// Without the bidirectional embedding, override and isolate controls (U+202A-202E, U+2066-2069):
// each would make what follows it show in another order than it is written ("exe.png" for the
// "gnp.exe" after a right-to-left override). Right-to-left letters keep their own direction.
QString withoutBidiControls(QString text);

}  // namespace corvane::duck
