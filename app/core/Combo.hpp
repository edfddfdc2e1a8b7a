#pragma once
// A global shortcut: a key code and a set of modifier bits. Key −1 means the command has none.

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace corvane::app {

struct Combo {
  qint64 key = -1;
  qint64 mods = 0;
  static Combo off() { return Combo{}; }
  bool operator==(const Combo&) const = default;
};

using ComboMap = QMap<QString, Combo>;

}  // namespace corvane::app
