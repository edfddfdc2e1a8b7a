/*
 * Builds the duck's quick-controls card and draws its rows, its buttons and its background. The
 * constructor lays out a fixed header above a scrolling body and copies what it needs from the
 * model: the look, the pet, the shortcuts, the number of waiting replies and the auto-read state.
 * Of these choices only the summary level's hint is followed afterwards, so the other values
 * change by building a new card, as PetMenuController does for each showing. Clicks on the
 * playback, command and footer buttons pass through act(), which dismisses the card and then runs
 * a script command or calls back. The rows share one class that animates hover and press and
 * leaves the label to a painter function.
 */
#include "app/panel/PetMenu.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/Hotkeys.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::panel {

namespace {

constexpr double cardRadius = 19;
constexpr double cardBorder = 1.5;
// Used for both the row's fill and its focus ring, so that the two outlines coincide.
constexpr double rowRadius = 8;

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

// The header's and the count badge's blue: the night water's deep blue, or the pond blue by day.
QColor headerBlue(bool night) { return night ? ui::rgb255(38, 70, 112) : ui::pondBlue(); }

// A recorded global shortcut as a key sequence for the window's buttons (Carbon bits: ⌃ Ctrl,
// ⌥ Alt, ⇧ Shift, ⌘ Meta); empty while the command has none.
QKeySequence sequenceOf(const app::Combo& combo) {
  // A negative key code means no shortcut. A button given the empty sequence grabs no key.
  if (combo.key < 0) return {};
  QString text;
  // The modifier names are Qt's portable, untranslated ones, which is why the text is parsed as
  // PortableText below. The control and option bits with a key named "R" give "Ctrl+Alt+R".
  if (combo.mods & app::controlBit) text += QStringLiteral("Ctrl+");
  if (combo.mods & app::optionBit) text += QStringLiteral("Alt+");
  if (combo.mods & app::shiftBit) text += QStringLiteral("Shift+");
  if (combo.mods & app::commandBit) text += QStringLiteral("Meta+");
  return QKeySequence::fromString(text + app::keyName(combo.key), QKeySequence::PortableText);
}

// A symbol glyph, centred in `box`.
void drawSymbol(QPainter& painter, const QRectF& box, const QString& name, double points, bool bold,
                const QColor& colour) {
  QFont font = ui::symbolFont(points);
  font.setBold(bold);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, ui::symbolGlyph(name));
}

// The "Read this tab" button: the chunky ink button with the orange play mark, the title and the
// shortcut on its face.
class ReadButton : public ui::ChunkyButton {
 public:
  ReadButton(ui::Look look, QWidget* parent) : ChunkyButton(QStringLiteral("Read this tab"), look, false, false, parent) {
    // Takes the width the stop button leaves in the playback line, at a fixed height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintLabel(QPainter& painter, const QRectF& face) override {
    // With 12 of padding, a mark 9 wide and a gap of 9, the title starts 30 from the face's left
    // edge. Title and shortcut share one box and are aligned to its opposite ends.
    const QRectF inner = face.adjusted(12, 0, -12, 0);
    const QRectF mark(inner.left(), face.center().y() - 6, 9, 12);
    painter.fillPath(ui::trianglePath(mark), ui::voiceOrange());
    const QFont titleFont = ui::systemFont(13, QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(textColour());
    const QRectF titleBox(mark.right() + 9, face.top(), inner.right() - mark.right() - 9, face.height());
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setFont(ui::systemFont(11, QFont::Medium));
    painter.setPen(withOpacity(textColour(), 0.55));
    painter.drawText(titleBox, Qt::AlignRight | Qt::AlignVCenter, ui::shortcutLabel(QStringLiteral("read")));
  }
};

}  // namespace

// ---- row style ----------------------------------------------------------------------------------

PetMenuRow::PetMenuRow(ui::Look look, QSize size, LabelPainter paintLabel, QWidget* parent)
    : QAbstractButton(parent), look_(look), size_(size), paintLabel_(std::move(paintLabel)), ticker_(this) {
  // The ticker holds pointers to both values. It is declared after them in the class, so it is
  // destroyed first; keep that order. In this class each new target set with easeTo is followed by
  // a kick.
  ticker_.watch(&hoverFill_);
  ticker_.watch(&press_);
  // Makes Qt repaint the row when the pointer enters or leaves.
  setAttribute(Qt::WA_Hover);
  setMinimumSize(size);
  ui::makeClickable(this);
  // The button's signals are used instead of mouse handlers because they also cover a press with
  // the space bar, and a held pointer that slides off the row and back.
  connect(this, &QAbstractButton::pressed, this, [this] {
    ui::easeTo(press_, 1, 0.1);
    ticker_.kick();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    ui::easeTo(press_, 0, 0.1);
    ticker_.kick();
  });
}

// Blends from the hover fill to the press fill instead of adding them. Under the pointer and half
// pressed it gives 0.5 * 0.14 + 0.5 * 0.07 = 0.105; fully pressed it gives 0.14, not 0.21.
double PetMenuRow::fillOpacity() const {
  const double pressed = press_.valueAt(ui::animationNow());
  const double hovered = hoverFill_.valueAt(ui::animationNow());
  return pressed * 0.14 + (1 - pressed) * hovered * 0.07;
}

double PetMenuRow::pressScale() const { return 1 - 0.02 * press_.valueAt(ui::animationNow()); }

void PetMenuRow::enterEvent(QEnterEvent* event) {
  // The flag flips at once while the fill takes 0.12 seconds, so hover() can be true with
  // fillOpacity() still near 0.
  hover_ = true;
  ui::easeTo(hoverFill_, 1, 0.12);
  ticker_.kick();
  QAbstractButton::enterEvent(event);
}

void PetMenuRow::leaveEvent(QEvent* event) {
  hover_ = false;
  ui::easeTo(hoverFill_, 0, 0.12);
  ticker_.kick();
  QAbstractButton::leaveEvent(event);
}

void PetMenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  // Scales about the row's centre, not its top left corner. In a row 42 wide the left edge, 21
  // from the centre, moves to 20.58 at full press. Fill, label and focus ring are all drawn under
  // this transform and shrink together.
  painter.translate(box.center());
  painter.scale(pressScale(), pressScale());
  painter.translate(-box.center());
  const double opacity = fillOpacity();
  if (opacity > 0) ui::fillRounded(painter, box, rowRadius, withOpacity(look_.ink(), opacity));
  // Calling an empty std::function would throw, so a row without a label painter shows just its
  // fill and focus ring.
  if (paintLabel_) paintLabel_(painter, box);
  ui::paintFocusRing(painter, *this, ui::roundedPath(box, rowRadius));
}

// ---- the card -----------------------------------------------------------------------------------

QString PetMenu::levelHint(const QString& mode) {
  if (mode == QLatin1String("brief")) return QStringLiteral("Just the outcome, in one sentence.");
  if (mode == QLatin1String("detailed")) return QStringLiteral("The outcome, context and next steps.");
  if (mode == QLatin1String("full")) return QStringLiteral("Everything in the reply, spoken naturally.");
  // Any mode not matched above, including an empty one, gets this text. The comparison is exact
  // and case-sensitive.
  return QStringLiteral("The key points, in 2–4 short sentences.");
}

// The look is settled here for the card's whole life, and the painters below keep copies of its
// colours. value_or evaluates its argument first, so the model's look is read even when a preview
// look is given.
PetMenu::PetMenu(app::Model& m, PetMenuActions actions, std::optional<bool> previewNight, QWidget* parent)
    : QWidget(parent), m_(m), actions_(std::move(actions)), look_{previewNight.value_or(ui::nightLook(m.panelLook()))} {
  setAttribute(Qt::WA_TranslucentBackground);
  // One point more on each side than the card itself, matching the layout's margins of 1 and the
  // inset in paintEvent.
  setFixedWidth(cardWidth + 2);
  const QColor ink = look_.ink();
  const QColor muted = look_.muted();

  auto* card = new QVBoxLayout(this);
  card->setContentsMargins(1, 1, 1, 1);
  card->setSpacing(0);

  // Header.
  header_ = new QWidget(this);
  auto* top = new QHBoxLayout(header_);
  top->setContentsMargins(16, 12, 16, 12);
  top->setSpacing(9);
  const duck::Duck& duck = duck::petDuck(m_.pet().toStdString());
  auto* face = new ui::Pixels(duck.idle, duck.icon ? 0.85 : 0.65, look_.sprites(), header_);
  face->setAccessibleName(QString());
  top->addWidget(face);
  title_ = new QLabel(QStringLiteral("Corvane"), header_);
  title_->setFont(ui::displayFont(20));
  QPalette titlePalette = title_->palette();
  titlePalette.setColor(QPalette::WindowText, ink);
  title_->setPalette(titlePalette);
  top->addWidget(title_);
  top->addStretch(1);
  // The painter function runs long after this constructor has returned, so it must capture the
  // colour by value.
  auto* close = new PetMenuRow(look_, QSize(26, 26), [ink](QPainter& painter, const QRectF& box) {
    drawSymbol(painter, box, QStringLiteral("xmark"), 10, true, ink);
  });
  // The tooltip names Esc, but the card handles no keys itself: PetMenuController's event filter
  // does.
  close->setToolTip(QStringLiteral("Close  Esc"));
  close->setAccessibleName(QStringLiteral("Close quick controls"));
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (actions_.dismiss) actions_.dismiss();
  });
  close_ = close;
  top->addWidget(close);
  card->addWidget(header_);

  // Body: below the header, scrolling in a card lower than it (on a short work area).
  auto* bodyPage = new QWidget(this);
  // The widgets below are created with the card as parent, but adding them to this layout,
  // directly or through a nested one, moves them to the page. That is what makes them scroll with
  // it.
  auto* body = new QVBoxLayout(bodyPage);
  body->setContentsMargins(14, 14, 14, 14);
  body->setSpacing(12);
  body_ = ui::clearScrollArea(bodyPage, look_, this);
  ui::barTakesRightMargin(body_, body);
  card->addWidget(body_);

  auto* playback = new QHBoxLayout;
  playback->setSpacing(8);
  auto* read = new ReadButton(look_, this);
  // Read once, so a shortcut changed later does not reach this card. A button's shortcut works
  // only while its own window is active.
  read->setShortcut(sequenceOf(m_.hotkeys().value(QStringLiteral("read"), app::Combo::off())));
  connect(read, &QAbstractButton::clicked, this, [this] { act([] { ui::runScript({QStringLiteral("read")}); }); });
  read_ = read;
  playback->addWidget(read, 1);
  auto* stop = new PetMenuRow(look_, QSize(42, 46), [ink](QPainter& painter, const QRectF& box) {
    ui::strokeRoundedInside(painter, box, 12, ink, 1.5);
    drawSymbol(painter, box, QStringLiteral("stop.fill"), 11, false, ink);
  });
  stop->setShortcut(sequenceOf(m_.hotkeys().value(QStringLiteral("stop"), app::Combo::off())));
  stop->setToolTip(QStringLiteral("Stop  ") + ui::shortcutLabel(QStringLiteral("stop")));
  stop->setAccessibleName(QStringLiteral("Stop playback"));
  connect(stop, &QAbstractButton::clicked, this, [this] { act([] { ui::runScript({QStringLiteral("stop")}); }); });
  stop_ = stop;
  playback->addWidget(stop);
  body->addLayout(playback);

  levels_ = new ui::LevelPicker(m_, look_, levelHint(m_.mode()), this);
  body->addWidget(levels_);
  body->addWidget(new ui::PondRule(look_, this));

  auto* commands = new QVBoxLayout;
  commands->setSpacing(2);
  // The order here is the index that commandRow() takes. A count of 0 shows no badge.
  rows_[0] = commandButton(QStringLiteral("Tell me more"), QStringLiteral("plus"), QStringLiteral("more"), 0);
  rows_[1] = commandButton(QStringLiteral("Go to talking tab"), QStringLiteral("arrow.up.forward"),
                           QStringLiteral("jump"), 0);
  rows_[2] = commandButton(QStringLiteral("Catch up"), QStringLiteral("tray"), QStringLiteral("catchup"),
                           static_cast<int>(m_.waiting().size()));
  for (QAbstractButton* row : rows_) commands->addWidget(row);
  body->addLayout(commands);
  body->addWidget(new ui::PondRule(look_, this));

  auto* autoRow = new QHBoxLayout;
  auto* autoLabel = new QLabel(QStringLiteral("Auto-read replies"), this);
  autoLabel->setFont(ui::systemFont(12, QFont::Medium));
  QPalette labelPalette = autoLabel->palette();
  labelPalette.setColor(QPalette::WindowText, ink);
  autoLabel->setPalette(labelPalette);
  autoRow->addWidget(autoLabel);
  autoRow->addStretch(1);
  auto* toggle = new ui::PondToggle(look_, QStringLiteral("Auto-read replies"), this);
  // Set before the connection below, which listens to clicked and not toggled: setting the switch
  // from code therefore runs no script.
  toggle->setChecked(m_.autoRead());
  toggle->setToolTip(QStringLiteral("Read new replies automatically  ") + ui::shortcutLabel(QStringLiteral("auto")));
  connect(toggle, &QAbstractButton::clicked, this, [this](bool on) {
    // Does not go through act(), so the card stays open. The model is updated before the script is
    // run.
    m_.setAutoRead(on);
    ui::runScript({on ? QStringLiteral("on") : QStringLiteral("off")});
  });
  auto_ = toggle;
  autoRow->addWidget(toggle);
  body->addLayout(autoRow);

  auto* footer = new QHBoxLayout;
  auto footerButton = [this, muted](const QString& icon, const QString& title) {
    const QFont font = ui::systemFont(11, QFont::Medium);
    const QFont symbol = ui::symbolFont(11);
    // The sizes must agree with the painter below: 16 is its padding of 8 on each side, 6 the gap
    // after the icon, and 14 in the height is 7 above and below. An icon 11 wide and a title 48
    // wide make 11 + 6 + 48 + 16 = 81.
    const double width = QFontMetricsF(symbol).horizontalAdvance(ui::symbolGlyph(icon)) + 6 +
                         QFontMetricsF(font).horizontalAdvance(title) + 16;
    const double height = std::max(QFontMetricsF(font).height(), QFontMetricsF(symbol).height()) + 14;
    auto* button = new PetMenuRow(
        look_, QSizeF(width, height).toSize(), [icon, title, font, symbol, muted](QPainter& painter, const QRectF& box) {
          const QRectF inner = box.adjusted(8, 7, -8, -7);
          painter.setFont(symbol);
          painter.setPen(muted);
          const double iconWidth = QFontMetricsF(symbol).horizontalAdvance(ui::symbolGlyph(icon));
          painter.drawText(QRectF(inner.left(), inner.top(), iconWidth, inner.height()), Qt::AlignCenter,
                           ui::symbolGlyph(icon));
          painter.setFont(font);
          painter.drawText(inner.adjusted(iconWidth + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
        });
    button->setAccessibleName(title);
    button->setText(title);
    return button;
  };
  settings_ = footerButton(QStringLiteral("gearshape"), QStringLiteral("Settings"));
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    act([this] {
      if (actions_.openSettings) actions_.openSettings();
    });
  });
  hide_ = footerButton(QStringLiteral("eye.slash"), QStringLiteral("Hide Quib"));
  connect(hide_, &QAbstractButton::clicked, this, [this] { act([this] { m_.setShowPet(false); }); });
  footer->addWidget(settings_);
  footer->addStretch(1);
  footer->addWidget(hide_);
  body->addLayout(footer);

  // The level picker's hint follows the level chosen while the card is open.
  connect(&m_, &app::Model::modeChanged, this, [this] {
    // The picker may have no hint label. The card is the connection's context object, so the
    // connection ends when the card is deleted.
    if (levels_->hintLabel() != nullptr) levels_->hintLabel()->setText(levelHint(m_.mode()));
  });
  // Uses the sizeHint() below, which reads the layout, the header and the body, so it has to come
  // after all of them are in place.
  adjustSize();
}

QSize PetMenu::sizeHint() const {
  // A scroll area's own hint is capped at a few dozen lines.
  const QMargins m = layout()->contentsMargins();
  // Asks the page inside the scroll area for its full height. With a header 50 high and a page 400
  // high the card is 1 + 50 + 400 + 1 = 452.
  return {cardWidth + 2, m.top() + header_->sizeHint().height() + body_->widget()->sizeHint().height() + m.bottom()};
}

// `cmd` does three jobs: it selects the shortcut label, looks up the hotkey, and is the argument
// the script runs with.
QAbstractButton* PetMenu::commandButton(const QString& title, const QString& icon, const QString& cmd, int count) {
  // Local copies, so the painter captures values and does not depend on the card.
  const ui::Look look = look_;
  const QString shortcut = ui::shortcutLabel(cmd);
  auto* row = new PetMenuRow(look_, QSize(cardWidth - 28, 33), [=](QPainter& painter, const QRectF& box) {
    const QRectF inner = box.adjusted(8, 0, -8, 0);
    double x = inner.left();
    drawSymbol(painter, QRectF(x, inner.top(), 17, inner.height()), icon, 12, true, look.muted());
    // Measured from the row's left edge, the title starts at 8 + 17 + 10 = 35. A title 70 wide
    // then puts the badge at 35 + 70 + 10 = 115.
    x += 17 + 10;
    const QFont titleFont = ui::systemFont(12, QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(look.ink());
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    painter.drawText(QRectF(x, inner.top(), titleWidth + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    x += titleWidth + 10;
    if (count >= 1) {
      const QFont badgeFont = ui::systemFont(10, QFont::DemiBold);
      const QString number = QString::number(count);
      // The padding is 6 at each side and 2 above and below. A radius of half the height rounds
      // the ends into a pill.
      const double w = ui::tabularWidth(badgeFont, number) + 12;
      const double h = QFontMetricsF(badgeFont).height() + 4;
      const QRectF badge(x, inner.center().y() - h / 2, w, h);
      ui::fillRounded(painter, badge, h / 2, withOpacity(headerBlue(look.night), 0.2));
      painter.setFont(badgeFont);
      painter.setPen(look.ink());
      ui::drawTabularText(painter, badge, number);
    }
    painter.setFont(ui::systemFont(11));
    painter.setPen(look.muted());
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, shortcut);
  });
  // Must come before setShortcut: QAbstractButton::setText replaces the shortcut with the text's
  // mnemonic, or clears it when there is none. The text is not drawn from here; the painter draws
  // its own copy.
  row->setText(title);
  row->setAccessibleName(title);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->setShortcut(sequenceOf(m_.hotkeys().value(cmd, app::Combo::off())));
  connect(row, &QAbstractButton::clicked, this, [this, cmd] { act([cmd] { ui::runScript({cmd}); }); });
  return row;
}

void PetMenu::act(std::function<void()> then) {
  // The card closes first; what the button does comes after.
  if (actions_.dismiss) actions_.dismiss();
  // `then` may still use the card, as the settings and hide buttons do, so dismiss must not delete
  // it. PetMenuController only hides the window here and deletes the old card at the next showing.
  then();
}

void PetMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QPainterPath shape = ui::roundedPath(card, cardRadius);
  painter.fillPath(shape, look_.paper());
  painter.save();
  // Keeps the header's band inside the rounded top corners. The clip is lifted again before the
  // border is drawn, which goes last so that it lies over the band.
  painter.setClipPath(shape);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. A header at y 1 and 50
  // high has bottom 50, so the band is 50 + 1 - 1 = 50 high.
  painter.fillRect(QRectF(card.left(), card.top(), card.width(), header_->geometry().bottom() + 1 - card.top()),
                   withOpacity(headerBlue(look_.night), look_.night ? 0.35 : 0.18));
  painter.restore();
  ui::strokeRoundedInside(painter, card, cardRadius, look_.ink(), cardBorder);
}

}  // namespace corvane::panel
