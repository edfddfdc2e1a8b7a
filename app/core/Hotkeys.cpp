#include "app/core/Hotkeys.hpp"

#include <QVariantList>
#include <algorithm>

#include "app/core/Model.hpp"
#include "platform/desktop/GlobalHotkeys.hpp"

namespace corvane::app {

namespace {

// Keys without a letter, named as Linux desktops print them (the stored codes are those of the
// Mac's keys at the same places: 51 is the key left of the digits' end, Backspace on a PC).
const std::map<qint64, QString>& namedKeys() {
  static const std::map<qint64, QString> names = {
      {49, QStringLiteral("Space")},     {36, QStringLiteral("Return")},     {48, QStringLiteral("Tab")},
      {51, QStringLiteral("Backspace")}, {117, QStringLiteral("Delete")},    {53, QStringLiteral("Esc")},
      {123, QStringLiteral("Left")},     {124, QStringLiteral("Right")},     {126, QStringLiteral("Up")},
      {125, QStringLiteral("Down")},     {115, QStringLiteral("Home")},      {119, QStringLiteral("End")},
      {116, QStringLiteral("Page Up")},  {121, QStringLiteral("Page Down")},
  };
  return names;
}

constexpr qint64 defaultMods = controlBit | optionBit;

}  // namespace

const std::vector<qint64>& functionKeys() {
  static const std::vector<qint64> keys = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                           103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
  return keys;
}

QString keyName(qint64 code) {
  const auto& fKeys = functionKeys();
  const auto f = std::find(fKeys.begin(), fKeys.end(), code);
  if (f != fKeys.end()) return QStringLiteral("F%1").arg(f - fKeys.begin() + 1);
  const auto named = namedKeys().find(code);
  if (named != namedKeys().end()) return named->second;
  // The layout's symbol is what the user sees on the key. Where the display cannot tell it (no X
  // keyboard map: offscreen drawing, no display), the key at that place still has its ANSI symbol.
  const QString name = QString::fromStdString(platform::desktop::layoutKeyName(code)).toUpper();
  if (!name.trimmed().isEmpty()) return name;
  const QString usName = QString::fromStdString(platform::desktop::usKeyName(code));
  return usName.isEmpty() ? QStringLiteral("?") : usName;
}

QStringList comboParts(const Combo& combo) {
  if (combo.key < 0) return {};
  QStringList parts = modifierNames(combo.mods);
  parts << keyName(combo.key);
  return parts;
}

QStringList modifierNames(qint64 mods) {
  QStringList names;
  const std::pair<qint64, const char*> modifiers[] = {
      {controlBit, "Ctrl"}, {optionBit, "Alt"}, {shiftBit, "Shift"}, {commandBit, "Super"}};
  for (const auto& [bit, name] : modifiers) {
    if (mods & bit) names << QString::fromLatin1(name);
  }
  return names;
}

QString comboLabel(const Combo& combo) { return comboParts(combo).join(u'+'); }

// Each default is Ctrl+Alt and a letter that no common Linux desktop (GNOME, KDE Plasma, Xfce,
// Cinnamon, MATE) keeps for itself: they lock the screen with Ctrl+Alt+L, KDE Plasma raises the
// window that asks for attention with Ctrl+Alt+A, so "language" takes N and "auto" U. A combo the
// user recorded is stored and stays whatever the defaults are (only changes from them are saved).
const std::vector<HotkeyRow>& Hotkeys::all() {
  static const std::vector<HotkeyRow> rows = {
      {QStringLiteral("read"), 15, QStringLiteral("Read focused tab")},
      {QStringLiteral("jump"), 38, QStringLiteral("Go to talking tab")},
      {QStringLiteral("more"), 46, QStringLiteral("Tell me more")},
      {QStringLiteral("stop"), 1, QStringLiteral("Stop")},
      {QStringLiteral("catchup"), 13, QStringLiteral("What did I miss?")},
      {QStringLiteral("auto"), 32, QStringLiteral("Auto-read on / off")},
      {QStringLiteral("language"), 45, QString::fromUtf8("English \xE2\x86\x94 your other language")},
      {QStringLiteral("cycle"), 9, QStringLiteral("Cycle detail level")},
      {QStringLiteral("grind"), 5, QStringLiteral("Grind mode on / off")},
      {QStringLiteral("selected"), 14, QStringLiteral("Read what's selected, in any app")},
  };
  return rows;
}

Combo Hotkeys::standard(const QString& cmd) {
  for (const HotkeyRow& row : all()) {
    if (row.cmd == cmd) return Combo{row.key, defaultMods};
  }
  return Combo{-1, defaultMods};
}

ComboMap Hotkeys::defaults() {
  ComboMap combos;
  for (const HotkeyRow& row : all()) combos.insert(row.cmd, standard(row.cmd));
  return combos;
}

ComboMap Hotkeys::load(const QSettings* settings) {
  ComboMap combos = defaults();
  if (!settings) return combos;
  const QVariant stored = settings->value(QStringLiteral("hotkeys"));
  if (stored.typeId() != QMetaType::QVariantMap) return combos;
  ComboMap changes;
  const QVariantMap map = stored.toMap();
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    // Only an array of integers counts; anything else spoils the whole stored value.
    if (entry.value().typeId() != QMetaType::QVariantList && entry.value().typeId() != QMetaType::QStringList) return combos;
    const QVariantList values = entry.value().toList();
    std::vector<qint64> numbers;
    for (const QVariant& value : values) {
      bool ok = false;
      const qint64 number = value.toString().toLongLong(&ok);
      if (!ok) return combos;
      numbers.push_back(number);
    }
    if (numbers.size() != 2) continue;
    // Hand-edited values outside what the app writes are skipped.
    if (numbers[0] < -1 || numbers[0] > 65535 || numbers[1] < 0 || numbers[1] > 0xFFFFFFFFLL) continue;
    changes.insert(entry.key(), Combo{numbers[0], numbers[1]});
  }
  for (auto change = changes.begin(); change != changes.end(); ++change) combos.insert(change.key(), change.value());
  return combos;
}

void Hotkeys::save(QSettings* settings, const ComboMap& combos) {
  if (!settings) return;
  QVariantMap stored;
  for (auto entry = combos.begin(); entry != combos.end(); ++entry) {
    if (entry.value() == standard(entry.key())) continue;
    stored.insert(entry.key(), QVariantList{entry.value().key, entry.value().mods});
  }
  settings->setValue(QStringLiteral("hotkeys"), stored);
}

HotkeyRegistry::HotkeyRegistry(Model& model, std::function<void(const QString&)> act, QObject* context) : model_(model) {
  try {
    grabs_ = std::make_unique<platform::desktop::GlobalHotkeys>([act, context](std::uint32_t id) {
      if (id < 1 || id > Hotkeys::all().size()) return;
      const QString cmd = Hotkeys::all()[id - 1].cmd;
      QMetaObject::invokeMethod(context, [act, cmd] { act(cmd); }, Qt::QueuedConnection);
    });
  } catch (const std::runtime_error&) {
    grabs_.reset();  // no display: no global shortcuts
  }
}

HotkeyRegistry::~HotkeyRegistry() = default;

void HotkeyRegistry::pause() {
  if (grabs_) grabs_->clear();
}

void HotkeyRegistry::registerAll() {
  pause();
  StringSet taken;
  const ComboMap& combos = model_.hotkeys();
  std::uint32_t id = 0;
  for (const HotkeyRow& row : Hotkeys::all()) {
    ++id;
    const auto combo = combos.find(row.cmd);
    if (combo == combos.end() || combo->key < 0) continue;
    if (!grabs_ || !grabs_->add(id, combo->key, combo->mods)) taken.insert(row.cmd);
  }
  model_.setHotkeysTaken(taken);
}

KeyRecorder::KeyRecorder(Model& model, QSettings* defaults, std::function<void()> pause, std::function<void()> resume)
    : model_(model), defaults_(defaults), pause_(std::move(pause)), resume_(std::move(resume)) {}

void KeyRecorder::start(const QString& cmd) {
  stop();
  cmd_ = cmd;
  notes_.erase(cmd);
  if (pause_) pause_();
}

void KeyRecorder::stop() {
  if (!cmd_) return;
  cmd_.reset();
  if (resume_) resume_();
}

void KeyRecorder::keyDown(qint64 code, qint64 mods) {
  if (!cmd_) return;
  const QString cmd = *cmd_;
  const qint64 modifiers = mods & (commandBit | shiftBit | optionBit | controlBit);
  auto store = [&](Combo combo) {
    ComboMap combos = model_.hotkeys();
    combos.insert(cmd, combo);
    model_.setHotkeys(combos);
    Hotkeys::save(defaults_, combos);
    notes_.erase(cmd);
    stop();
  };
  if (modifiers == 0 && (code == 51 || code == 117)) return store(Combo::off());
  if (modifiers == 0 && code == 53) return stop();
  const auto& fKeys = functionKeys();
  const bool functionKey = std::find(fKeys.begin(), fKeys.end(), code) != fKeys.end();
  if (!functionKey && !(modifiers & (controlBit | optionBit)) && modifiers != (shiftBit | commandBit)) {
    notes_[cmd] = QStringLiteral("Add Ctrl or Alt, so it doesn't take another app's shortcut.");
    return;
  }
  const Combo combo{code, modifiers};
  for (const HotkeyRow& row : Hotkeys::all()) {
    if (row.cmd == cmd) continue;
    const auto other = model_.hotkeys().find(row.cmd);
    if (other != model_.hotkeys().end() && *other == combo) {
      notes_[cmd] = comboLabel(combo) + QString::fromUtf8(" already does \xE2\x80\x9C") + row.title + QString::fromUtf8("\xE2\x80\x9D.");
      return;
    }
  }
  store(combo);
}

}  // namespace corvane::app
