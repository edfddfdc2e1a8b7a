#include "app/ui/LevelPicker.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/core/SharedTables.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::ui {

const Options& levelOptions() {
  static const Options options = [] {
    Options made;
    for (const app::Level& level : app::levels()) made.emplace_back(level.id, level.label);
    return made;
  }();
  return options;
}

namespace {

constexpr double switchPadding = 3;
constexpr double optionSpacing = 2;
constexpr double optionVerticalPadding = 7;
const SpringCurve switchSpring{0.3, 0.85};

QFont optionFont() { return systemFont(12, QFont::DemiBold); }

void colourText(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

class OptionButton final : public PressButton {
 public:
  OptionButton(const QString& label, Look look, QWidget* parent) : PressButton(parent), look_(look) {
    setText(label);
    setCheckable(true);  // checked = the chosen option, for assistive tools
    setAccessibleName(label);
  }

 protected:
  void paintLabel(QPainter& painter) override {
    painter.setFont(optionFont());
    painter.setPen(isChecked() ? look_.onInk() : look_.muted());
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
  QPainterPath hitShape() const override { return capsulePath(rect()); }
  // A press never unchecks: the switch decides what is chosen.
  void nextCheckState() override {}

 private:
  Look look_;
};

// The orange notice standing in for the levels while grind mode is on. Its height follows its
// width: a text that does not fit one line takes the lines it needs (grindNoticeLines).
class GrindNotice final : public QAbstractButton {
 public:
  GrindNotice(Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    makeClickable(this);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(systemFont(12, QFont::DemiBold));
    const NoticeLines laid = grindNoticeLines(text(), std::max(width(), 1));
    return QSize(static_cast<int>(std::ceil(QFontMetricsF(symbolFont(12)).horizontalAdvance(symbolGlyph(QStringLiteral("flame.fill"))) + 7 +
                                            metrics.horizontalAdvance(text()) + 28)),
                 heightFor(laid));
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }
  // Takes the height its text needs at its width.
  void fitHeight() {
    const int height = heightFor(grindNoticeLines(text(), std::max(width(), 1)));
    if (height != this->height() || minimumHeight() != height) {
      setFixedHeight(height);
      updateGeometry();
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    fitHeight();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    strokeRoundedInside(painter, box, std::min(box.height() / 2, 22.0), voiceOrange(), 2);
    const NoticeLines laid = grindNoticeLines(text(), box.width());
    const double scale = laid.scale;
    const QString glyph = symbolGlyph(QStringLiteral("flame.fill"));
    const double glyphWidth = QFontMetricsF(symbolFont(12 * scale)).horizontalAdvance(glyph);
    const QFontMetricsF metrics(systemFont(12 * scale, QFont::DemiBold));
    double widest = 0;
    for (const QString& line : laid.lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const double room = box.width() - 28;
    const double left = box.center().x() - std::min(room, glyphWidth + 7 + widest) / 2;
    painter.setFont(symbolFont(12 * scale));
    painter.setPen(voiceOrange());
    painter.drawText(QRectF(left, 0, glyphWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
    painter.setFont(systemFont(12 * scale, QFont::DemiBold));
    painter.setPen(look_.ink());
    const double textLeft = left + glyphWidth + 7;
    const double textHeight = metrics.height() * static_cast<double>(laid.lines.size());
    double top = (box.height() - textHeight) / 2;
    for (const QString& line : laid.lines) {
      painter.drawText(QRectF(textLeft, top, box.right() - 14 - textLeft, metrics.height()),
                       Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
      top += metrics.height();
    }
    paintFocusRing(painter, *this, capsulePath(box));
  }

 private:
  // One line keeps the notice's own height; more lines add theirs at the shrunk size.
  static int heightFor(const NoticeLines& laid) {
    const double one = QFontMetricsF(systemFont(12, QFont::DemiBold)).height();
    const double each = QFontMetricsF(systemFont(12 * laid.scale, QFont::DemiBold)).height();
    const double lines = laid.lines.size() <= 1 ? one : each * static_cast<double>(laid.lines.size());
    return static_cast<int>(std::ceil(lines + 18));
  }
  Look look_;
};

}  // namespace

NoticeLines grindNoticeLines(const QString& text, double width) {
  const QString glyph = symbolGlyph(QStringLiteral("flame.fill"));
  const auto room = [&](double scale) {
    return width - 28 - QFontMetricsF(symbolFont(12 * scale)).horizontalAdvance(glyph) - 7;
  };
  const double whole = QFontMetricsF(systemFont(12, QFont::DemiBold)).horizontalAdvance(text);
  // Shrinks to 0.85 of its size, no further, when the row does not fit.
  const double scale = std::clamp(room(1.0) / std::max(whole, 1.0), 0.85, 1.0);
  const QFontMetricsF metrics(systemFont(12 * scale, QFont::DemiBold));
  const double space = room(scale);
  if (metrics.horizontalAdvance(text) <= space) return {{text}, scale};
  // Broken between words; a word wider than the room stands on a line of its own.
  NoticeLines laid{{}, scale};
  QString line;
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? word : line + u' ' + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(longer) > space) {
      laid.lines << line;
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.isEmpty()) laid.lines << line;
  return laid;
}

// ---- LevelSwitch ------------------------------------------------------------------------------

LevelSwitch::LevelSwitch(Options options, QString selected, Look look, std::function<void(const QString&)> pick,
                         QWidget* parent)
    : QWidget(parent), options_(std::move(options)), selected_(std::move(selected)), look_(look),
      pick_(std::move(pick)), ticker_(this) {
  ticker_.watch(&position_);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (const auto& [identifier, label] : options_) {
    auto* button = new OptionButton(label, look_, this);
    connect(button, &QAbstractButton::clicked, this, [this, id = identifier] {
      if (pick_) pick_(id);
    });
    buttons_.push_back(button);
  }
  setSelected(selected_);
  layOut();
}

QSize LevelSwitch::sizeHint() const {
  const QFontMetricsF metrics(optionFont());
  double widest = 0;
  for (const auto& option : options_) widest = std::max(widest, metrics.horizontalAdvance(option.second) + 16);
  const double count = static_cast<double>(options_.size());
  return QSizeF(2 * switchPadding + widest * count + optionSpacing * std::max(0.0, count - 1),
                2 * switchPadding + metrics.height() + 2 * optionVerticalPadding)
      .toSize();
}

QSize LevelSwitch::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

QRectF LevelSwitch::optionRect(std::size_t index) const {
  const double count = static_cast<double>(options_.size());
  const double share = (width() - 2 * switchPadding - optionSpacing * std::max(0.0, count - 1)) / count;
  return QRectF(switchPadding + static_cast<double>(index) * (share + optionSpacing), switchPadding, share,
                height() - 2 * switchPadding);
}

std::optional<std::size_t> LevelSwitch::chosenIndex() const {
  for (std::size_t i = 0; i < options_.size(); ++i)
    if (options_[i].first == selected_) return i;
  return std::nullopt;
}

void LevelSwitch::setSelected(const QString& selected) {
  selected_ = selected;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(options_[i].first == selected_);
  if (const auto chosen = chosenIndex()) {
    // The first choice is where the highlight starts; later ones slide it there.
    if (placed_) springTo(position_, static_cast<double>(*chosen), switchSpring);
    else position_.jumpTo(static_cast<double>(*chosen));
    placed_ = true;
  }
  ticker_.kick();
}

QRectF LevelSwitch::highlight() const {
  if (!chosenIndex()) return QRectF();
  const QRectF first = optionRect(0);
  return first.translated(position_.valueAt(animationNow()) * (first.width() + optionSpacing), 0);
}

void LevelSwitch::layOut() {
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(optionRect(i).toRect());
}

void LevelSwitch::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void LevelSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF lit = highlight();
  if (!lit.isEmpty()) painter.fillPath(capsulePath(lit), look_.ink());
  strokeRoundedInside(painter, rect(), height() / 2.0, look_.ink(), 2);
}

// ---- LevelPicker ------------------------------------------------------------------------------

LevelPicker::LevelPicker(Look look, std::optional<QString> hint, QWidget* parent)
    : LevelPicker(app::Model::shared(), look, std::move(hint), parent) {}

LevelPicker::LevelPicker(app::Model& m, Look look, std::optional<QString> hint, QWidget* parent)
    : QWidget(parent), m_(m), look_(look) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(7);

  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  auto* title = new QLabel(tr("How much you hear"), this);
  title->setFont(systemFont(11.5, QFont::DemiBold));
  colourText(title, look.muted());
  header->addWidget(title);
  header->addStretch(1);
  flame_ = new QLabel(symbolGlyph(QStringLiteral("flame.fill")), this);
  flame_->setFont(symbolFont(11));
  header->addWidget(flame_);
  grindLabel_ = new QLabel(tr("Grind"), this);
  grindLabel_->setFont(systemFont(11.5, QFont::DemiBold));
  header->addWidget(grindLabel_);
  toggle_ = new PondToggle(look, tr("Grind mode"), this);
  toggle_->setScale(0.75, QSize(34, 20));
  header->addWidget(toggle_);
  stack->addLayout(header);
  // The switch shows the model's grind; a click asks for the flip and the model answers.
  connect(toggle_, &QAbstractButton::clicked, this, [this] {
    toggleGrindMode();
    refresh();
  });

  switch_ = new LevelSwitch(levelOptions(), m_.mode(), look, [this](const QString& level) {
    m_.setMode(level);
    runScript({level});
  }, this);
  switch_->setAccessibleName(tr("Reading detail"));
  stack->addWidget(switch_);
  if (hint) {
    hint_ = new QLabel(*hint, this);
    hint_->setFont(systemFont(11));
    hint_->setWordWrap(false);
    colourText(hint_, look.muted());
    stack->addWidget(hint_);
  }

  notice_ = new GrindNotice(look, this);
  connect(notice_, &QAbstractButton::clicked, this, [this] {
    toggleGrindMode();
    refresh();
  });
  stack->addWidget(notice_);

  connect(&m_, &app::Model::grindChanged, this, [this] { refresh(); });
  connect(&m_, &app::Model::modeChanged, this, [this] { refresh(); });
  connect(&m_, &app::Model::hotkeysChanged, this, [this] { refresh(); });
  refresh();
}

void LevelPicker::refresh() {
  const bool grind = m_.grind();
  if (toggle_->isChecked() != grind) toggle_->setChecked(grind);
  toggle_->setToolTip(tr("Grind mode: the outcome and your decisions, founder style  ") +
                      shortcutLabel(QStringLiteral("grind")));
  colourText(flame_, grind ? voiceOrange() : look_.muted());
  colourText(grindLabel_, grind ? look_.ink() : look_.muted());
  switch_->setVisible(!grind);
  if (hint_ != nullptr) hint_->setVisible(!grind);
  notice_->setVisible(grind);
  notice_->setText(tr("Just the outcome and your calls.") + keySentence(shortcutLabel(QStringLiteral("more")), tr(" More: "), QString()));
  static_cast<GrindNotice*>(notice_)->fitHeight();
  notice_->setToolTip(tr("Switch Grind off  ") + shortcutLabel(QStringLiteral("grind")));
  if (switch_->selected() != m_.mode()) switch_->setSelected(m_.mode());
}

}  // namespace corvane::ui
