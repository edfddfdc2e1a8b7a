/*
 * Builds the small widgets that settings rows are put together from. The free functions return new
 * widgets or layouts that belong to the parent passed in, or else to the layout the caller adds
 * them to. ClickArea paints a background behind a layout of children and is the button under
 * ChoiceMenu's closed face and under every OptionCard; both fill it first and call
 * letClicksThrough() last. What a choice or card shows as current is fixed when it is built: a
 * click only runs the callback, and a new current value needs a new widget.
 */
#include "app/settings/Rows.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLayout>
#include <QRegularExpression>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::settings {

using ui::systemFont;

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
// opacity 0.6 comes out at 0.3. The colour is a copy, so the caller's own stays as it was.
QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

QColor onInkText(Look look) { return look.night ? ui::rgb255(20, 26, 46) : QColor(Qt::white); }

// Sets three roles because Qt widgets take their text colour from different ones: a label from
// WindowText, an input field from Text, a button from ButtonText. It starts from the widget's
// present palette, so the other roles keep their colours.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Left to itself, QLabel guesses whether a text is rich text, and a text holding tags would be
  // read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(wrap);
  // The vertical policy makes the size hint the least height, so a layout that runs short of room
  // does not squeeze the wrapped lines.
  if (wrap) label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  setTextColour(label, colour);
  return label;
}

namespace {

// Keeps the whole string in text() and shortens it only while painting, so a label that grows
// wider again shows more of it without being set anew.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // As high as the line; as narrow as the first letters and the ellipsis.
  QSize minimumSizeHint() const override {
    // "Notifications" asks for no more than the width of "Not…" plus margins. A plain QLabel
    // without wrapping asks for its whole line as the minimum, and the row could then not make it
    // narrower.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(text().left(3) + QChar(0x2026)) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    // The foreground role follows the background role and can be WindowText, Text or ButtonText,
    // the three that setTextColour() fills.
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shown());
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Painting and tool tip both use shown(), so the tip is there exactly when letters are left
    // out. The empty string takes it away again once the text fits.
    setToolTip(shown() == text() ? QString() : text());
  }

 private:
  // Measures against the contents rectangle, the same one paintEvent() draws in; a text that fits
  // comes back unchanged.
  QString shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }
};

}  // namespace

QLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  QLabel* label = new ElidedLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  setTextColour(label, colour);
  return label;
}

QLabel* markdownLabel(const QString& markdown, const QFont& font, const QColor& colour, const QColor& link,
                      QWidget* parent) {
  // "[text](address)" becomes a link drawn in `link`; everything else stays plain text.
  static const QRegularExpression linkPattern(QStringLiteral("\\[([^\\]]*)\\]\\(([^)\\s]*)\\)"));
  QString html;
  // The first character not yet copied. In "See [keys](page) now" the match runs from 4 to 16:
  // "See " is copied, then the link, and `at` moves to 16, where " now" begins.
  qsizetype at = 0;
  for (auto match = linkPattern.globalMatch(markdown); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    // Escaped because the label reads the result as rich text: a "<" or "&" in the message must
    // show as itself.
    html += markdown.mid(at, found.capturedStart() - at).toHtmlEscaped();
    // Escaping the address also turns its quotes into entities, so they cannot end the href
    // attribute early. The three values go into one arg() call, which fills all places at once;
    // with chained calls a "%2" inside an address would be taken for a place to fill.
    html += QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                .arg(found.captured(2).toHtmlEscaped(), link.name(QColor::HexRgb), found.captured(1).toHtmlEscaped());
    at = found.capturedEnd();
  }
  // The rest after the last link. Without any link `at` is still 0 and the whole text passes
  // through here.
  html += markdown.mid(at).toHtmlEscaped();
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setText(html);
  label->setFont(font);
  label->setWordWrap(true);
  label->setOpenExternalLinks(true);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  setTextColour(label, colour);
  return label;
}

QLabel* symbolLabel(const QString& icon, double points, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(ui::symbolGlyph(icon), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::symbolFont(points));
  // The glyph's own text says nothing to a screen reader, so the symbol's name stands in for it.
  label->setAccessibleName(icon);
  setTextColour(label, colour);
  return label;
}

QWidget* iconText(const QString& icon, const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  // pixelSize() is -1 for a font that was sized in points, and the symbol then takes 12. A font of
  // 13 pixels gives a symbol of 13.
  row->addWidget(symbolLabel(icon, font.pixelSize() > 0 ? font.pixelSize() : 12, colour));
  row->addWidget(textLabel(text, font, colour));
  return box;
}

// The box has no parent yet: it belongs to the caller until a layout or parent takes it. `inner`
// becomes its child.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(inner);
  return box;
}

QWidget* column(const std::vector<QWidget*>& rows, int spacing, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* row : rows) {
    // A null entry leaves out the row and its spacing too, so callers can pass nullptr for a row
    // that does not apply.
    if (row != nullptr) layout->addWidget(row);
  }
  return box;
}

// ---- clickable area ---------------------------------------------------------------------------

ClickArea::ClickArea(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  ui::makeClickable(this);
}

void ClickArea::setBackground(const QColor& fill, const QColor& border, double borderWidth, double radius) {
  fill_ = fill;
  border_ = border;
  borderWidth_ = borderWidth;
  radius_ = radius;
  // The colours are only read while painting, so a change needs a repaint to be seen.
  update();
}

// Tells assistive tools only. Nothing is repainted, so the caller gives the chosen look through
// setBackground().
void ClickArea::setSelected(bool selected) {
  selected_ = selected;
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
}

void ClickArea::letClicksThrough() {
  // findChildren() searches all levels, but finds only the children that exist now. The icon tile
  // of an OptionCard is a button itself and would keep the clicks that land on it.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ClickArea::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
QSize ClickArea::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void ClickArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  // A negative radius becomes half the height, so an area 30 high gets ends of radius 15 and keeps
  // its capsule shape when it grows.
  const double radius = radius_ < 0 ? box.height() / 2 : radius_;
  if (fill_.alpha() > 0) ui::fillRounded(painter, box, radius, fill_);
  if (borderWidth_ > 0 && border_.alpha() > 0) ui::strokeRoundedInside(painter, box, radius, border_, borderWidth_);
  // An area without rounded corners of its own (a row of a list) shows its focus slightly rounded.
  ui::paintFocusRing(painter, *this, ui::roundedPath(box, radius > 0 ? radius : 8));
}

// The layout and its labels have no parent widget until the caller adds the layout to one that is
// installed on a widget.
QVBoxLayout* titleAndDetail(const QString& title, const QString& detail, Look look) {
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(textLabel(title, systemFont(12.5, QFont::DemiBold), look.ink()));
  QLabel* detailLabel = textLabel(detail, systemFont(11.5), look.muted(), true);
  detailLabel->setObjectName(QStringLiteral("rowDetail"));
  texts->addWidget(detailLabel);
  return texts;
}

// ---- switch row -------------------------------------------------------------------------------

QWidget* toggleRow(const QString& title, const QString& detail, bool on, Look look, std::function<void(bool)> set,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(12);
  QVBoxLayout* texts = titleAndDetail(title, detail, look);
  texts->setContentsMargins(0, 0, 8, 0);
  layout->addLayout(texts, 1);
  auto* toggle = new ui::PondToggle(look, title, row);
  // Set before the connection is made, so showing the stored value does not call `set`.
  toggle->setChecked(on);
  QObject::connect(toggle, &QAbstractButton::toggled, row, [set = std::move(set)](bool value) {
    if (set) set(value);
  });
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

// ---- choice menu ------------------------------------------------------------------------------

ChoiceMenu::ChoiceMenu(const QString& title, const QString& current, Choices choices, Look look,
                       std::function<void(const QString&)> pick, QWidget* parent)
    : QWidget(parent), current_(current), choices_(std::move(choices)), pick_(std::move(pick)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(8);
  layout->addWidget(textLabel(title, systemFont(12.5, QFont::DemiBold), look.ink()));
  layout->addStretch(1);
  layout->addSpacing(4);

  button_ = new ClickArea(this);
  button_->setAccessibleName(title);
  // The radius of -1 asks ClickArea for a capsule.
  button_->setBackground(withOpacity(look.paper(), 0.6), look.ink(), 1.5, -1);
  auto* face = new QHBoxLayout(button_);
  face->setContentsMargins(12, 7, 12, 7);
  face->setSpacing(0);
  face->addWidget(textLabel(shownLabel(), systemFont(11.5, QFont::DemiBold), look.ink()));
  button_->letClicksThrough();
  layout->addWidget(button_);

  menu_ = new QMenu(this);
  menu_->setFont(systemFont(12.5));
  for (const auto& [value, label] : choices_) {
    QAction* action = menu_->addAction(label);
    action->setData(value);
    action->setCheckable(true);
    action->setChecked(value == current_);
    // The lambda holds its own copy of the value, not a reference to the loop's entry.
    connect(action, &QAction::triggered, this, [this, value = value] { choose(value); });
  }
  // popup() wants screen coordinates: the point (0, height) puts the menu's corner at the button's
  // lower left. It returns at once and does not wait for a choice.
  connect(button_, &QAbstractButton::clicked, this,
          [this] { menu_->popup(button_->mapToGlobal(QPoint(0, button_->height()))); });
}

// A stored value that is not among the choices still shows, as its raw text.
QString ChoiceMenu::shownLabel() const {
  for (const auto& [value, label] : choices_) {
    if (value == current_) return label;
  }
  return current_;
}

// current_ stays as it is: the closed face goes on showing the old label until the owner builds
// the menu again.
void ChoiceMenu::choose(const QString& value) {
  if (pick_) pick_(value);
}

// ---- option card ------------------------------------------------------------------------------

OptionCard::OptionCard(const QString& icon, const QString& title, const QString& detail, const QStringList& tags,
                       bool on, bool opens, Look look, std::function<void()> action, QWidget* parent)
    : ClickArea(parent), title_(title), detail_(detail) {
  setAccessibleName(title);
  // Narrower than its one-line size where the page is, and as much taller as the lines its detail
  // and tags then take.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setSelected(on);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);

  // The icon tile, 32 x 32.
  auto* tile = new ClickArea(this);
  // The tile is a ClickArea only for its painted background; its clicks go to the card.
  tile->setFixedSize(32, 32);
  tile->setBackground(on ? look.ink() : withOpacity(look.ink(), 0.08), Qt::transparent, 0, 8);
  auto* tileLayout = new QHBoxLayout(tile);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  QLabel* glyph = symbolLabel(icon, 15, on ? onInkText(look) : look.ink());
  glyph->setAlignment(Qt::AlignCenter);
  tileLayout->addWidget(glyph);
  layout->addWidget(tile, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(textLabel(title, systemFont(13, QFont::DemiBold), look.ink()));
  texts->addWidget(textLabel(detail, systemFont(11.5), look.muted(), true));
  // Without tags no layout is added, so the texts do not end in an extra gap of 3.
  if (!tags.isEmpty()) {
    // The tags go on to a second line where the card is narrow.
    auto* tagRow = new ui::FlowLayout(5, 4);
    tagRow->setContentsMargins(0, 2, 0, 0);
    for (const QString& tag : tags) {
      QLabel* chip = textLabel(tag, systemFont(10.5), look.muted());
      chip->setObjectName(QStringLiteral("tag"));
      // The selector with the object name keeps border and padding to the chip itself. HexArgb
      // carries the alpha along: an opaque ink at 0.35 is written as "#59" followed by its red,
      // green and blue.
      chip->setStyleSheet(QStringLiteral("QLabel#tag { border: 1px solid %1; border-radius: 8px; padding: 1px 6px; }")
                              .arg(withOpacity(look.ink(), 0.35).name(QColor::HexArgb)));
      tagRow->addWidget(chip);
    }
    texts->addLayout(tagRow);
  }
  layout->addLayout(texts, 1);
  layout->addSpacing(8);
  if (opens) layout->addWidget(symbolLabel(QStringLiteral("chevron.right"), 13, look.muted()), 0, Qt::AlignVCenter);
  layout->addWidget(on ? symbolLabel(QStringLiteral("checkmark.circle.fill"), 20, look.ink())
                       : symbolLabel(QStringLiteral("circle"), 20, withOpacity(look.muted(), 0.5)),
                    0, Qt::AlignVCenter);
  // Has to come after the last child is added, the chevron and the check included.
  letClicksThrough();
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QWidget* rule(Look look, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->addWidget(new ui::PondRule(look));
  return box;
}

}  // namespace corvane::settings
