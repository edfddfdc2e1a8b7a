/*
 * Turns raw Qt key presses into shortcut codes and feeds them to the recording rules while one
 * command is being recorded. start() puts an event filter on the application; eventFilter()
 * translates a press and passes it to keyDown(), which takes the filter off once the recorder
 * holds no command. The key caps keep no copy of that state: they compare their own command with
 * the recorder's and redraw on `changed` or `hotkeysChanged`.
 */
#include "app/settings/ShortcutRecorder.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include "app/settings/Rows.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"
#include "platform/desktop/GlobalHotkeys.hpp"

namespace corvane::settings {

// The lookup runs only from macOS to X, so the reverse is a search over codes 0 to 127; the lowest
// match wins.
std::optional<qint64> macKeyCode(quint32 xKeyCode) {
  for (qint64 code = 0; code < 128; ++code) {
    const auto x = platform::desktop::xKeyCode(code);
    if (x && *x == xKeyCode) return code;
  }
  return std::nullopt;
}

qint64 carbonModifiers(Qt::KeyboardModifiers modifiers) {
  qint64 bits = 0;
  if (modifiers & Qt::ControlModifier) bits |= app::controlBit;
  if (modifiers & Qt::AltModifier) bits |= app::optionBit;
  if (modifiers & Qt::ShiftModifier) bits |= app::shiftBit;
  if (modifiers & Qt::MetaModifier) bits |= app::commandBit;
  return bits;
}

// `resume` is copied into resume_ before it is moved into recorder_. Members initialize in
// declaration order, so declaring recorder_ above resume_ would leave reset() with a moved-from
// function.
ShortcutRecorder::ShortcutRecorder(app::Model& model, QSettings* defaults, std::function<void()> pause,
                                   std::function<void()> resume, QObject* parent)
    : QObject(parent),
      model_(model),
      defaults_(defaults),
      resume_(resume),
      recorder_(model, defaults, std::move(pause), std::move(resume)) {}

ShortcutRecorder::~ShortcutRecorder() { watchKeys(false); }

void ShortcutRecorder::watchKeys(bool on) {
  // Repeated calls change nothing, so stop() may run without a recording. The null check covers a
  // recorder that outlives the application object.
  if (on == watching_ || qApp == nullptr) return;
  watching_ = on;
  if (on) qApp->installEventFilter(this);
  else qApp->removeEventFilter(this);
}

void ShortcutRecorder::start(const QString& cmd) {
  recorder_.start(cmd);
  watchKeys(true);
  Q_EMIT changed();
}

void ShortcutRecorder::stop() {
  // Read before the recorder stops, so that stopping an idle one emits nothing.
  const bool wasRecording = recorder_.cmd().has_value();
  recorder_.stop();
  watchKeys(false);
  if (wasRecording) Q_EMIT changed();
}

void ShortcutRecorder::keyDown(qint64 code, qint64 carbonMods) {
  recorder_.keyDown(code, carbonMods);
  // The filter stays as long as the recorder still holds a command. `changed` goes out either way,
  // because a press can change the notes alone.
  if (!recorder_.cmd()) watchKeys(false);
  Q_EMIT changed();
}

void ShortcutRecorder::reset() {
  stop();
  model_.setHotkeys(app::Hotkeys::defaults());
  // Saves what the model holds, so setHotkeys() has to come first.
  app::Hotkeys::save(defaults_, model_.hotkeys());
  if (resume_) resume_();
  Q_EMIT changed();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (!recorder_.cmd()) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // no shortcut of the window acts while keys are recorded
    return true;
  }
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* press = static_cast<QKeyEvent*>(event);
  // The window hands the press on to its widget, where it is judged once.
  if (!watched->isWidgetType()) return false;
  // A held key is judged once; its repeats are swallowed.
  if (press->isAutoRepeat()) return true;
  const int key = press->key();
  if (key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Meta ||
      key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr) {
    return true;  // modifiers alone are not a shortcut
  }
  // A key without a macOS code is swallowed too, and the recording goes on.
  if (const auto code = macKeyCode(press->nativeScanCode())) keyDown(*code, carbonModifiers(press->modifiers()));
  return true;
}

// ---- key cap ----------------------------------------------------------------------------------

namespace {

QFont capFont() { return ui::systemFont(12, QFont::Medium); }

}  // namespace

KeyCap::KeyCap(const QString& cmd, app::Model& model, ShortcutRecorder& recorder, ui::Look look, QWidget* parent)
    : PressButton(parent), cmd_(cmd), model_(model), recorder_(recorder), look_(look) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (recording()) recorder_.stop();
    else recorder_.start(cmd_);
  });
  connect(&recorder_, &ShortcutRecorder::changed, this, [this] { refresh(); });
  connect(&model_, &app::Model::hotkeysChanged, this, [this] { refresh(); });
  refresh();
}

// An idle recorder's empty optional equals no command, so no cap is recording then.
bool KeyCap::recording() const { return recorder_.cmd() == cmd_; }

QString KeyCap::label() const {
  if (recording()) return QString::fromUtf8("Press keys\xE2\x80\xA6");
  const auto combo = model_.hotkeys().find(cmd_);
  // A missing entry and a negative key both mean that the shortcut is off.
  if (combo == model_.hotkeys().end() || combo->key < 0) return QStringLiteral("Off");
  return app::comboLabel(*combo);
}

void KeyCap::refresh() {
  const bool on = recording();
  setToolTip(on ? QStringLiteral("Press the new keys. Esc cancels, Delete turns it off.")
                : QStringLiteral("Click to change"));
  const auto combo = model_.hotkeys().find(cmd_);
  const bool off = combo == model_.hotkeys().end() || combo->key < 0;
  setAccessibleName(on ? QStringLiteral("Recording a new shortcut")
                       : QStringLiteral("Shortcut ") + (off ? QStringLiteral("off") : label()) +
                             QStringLiteral(", click to change"));
  // The label decides sizeHint(), and the size policy is fixed, so the layout has to ask again.
  updateGeometry();
  update();
}

QSize KeyCap::sizeHint() const {
  const QFontMetricsF metrics(capFont());
  const double width = std::max(54.0, metrics.horizontalAdvance(label()) + 18);
  // toSize() rounds to the nearest pixel; the extra one makes up for rounding down. A label 60.3
  // wide gives 78.3, then 78, then 79.
  return QSizeF(width, metrics.height() + 6).toSize() + QSize(1, 0);
}

void KeyCap::paintLabel(QPainter& painter) {
  const bool on = recording();
  const QRectF box = rect();
  ui::fillRounded(painter, box, 6, on ? look_.ink() : withOpacity(look_.paper(), 0.6));
  ui::strokeRoundedInside(painter, box, 6, on ? look_.ink() : withOpacity(look_.ink(), 0.4), 1);
  const auto combo = model_.hotkeys().find(cmd_);
  const bool off = combo == model_.hotkeys().end() || combo->key < 0;
  painter.setPen(on ? look_.onInk() : (off ? look_.muted() : look_.ink()));
  painter.setFont(capFont());
  painter.drawText(box, Qt::AlignCenter, label());
}

}  // namespace corvane::settings
