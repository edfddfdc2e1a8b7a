// The header row and the status block of the panel's main page.
#include <QFontMetricsF>
#include <QPainter>

#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/ShownText.hpp"

namespace corvane::panel {

// ---- header -------------------------------------------------------------------------------------

Header::Header(Panel& panel) : panel_(panel) {
  // Colours are taken from the look once. When day turns to night or back, the panel builds a new
  // header, so nothing here recolours itself.
  const ui::Look look = panel.look();
  setAttribute(Qt::WA_TranslucentBackground);
  QHBoxLayout* layout = row(this, 8);
  layout->addWidget(new ui::Logo(1.5, this), 0, Qt::AlignVCenter);
  auto* name = new TextBlock(QStringLiteral("Corvane"), ui::displayFont(24), look.ink(), 1, this);
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  name->setMinimumWidth(name->sizeHint().width());  // never cut
  name->setObjectName(QStringLiteral("productName"));
  layout->addWidget(name, 0, Qt::AlignVCenter);
  flame_ = new Symbol(QStringLiteral("flame.fill"), 16, ui::voiceOrange(), false, this);
  layout->addWidget(flame_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  // Its face and tip stay empty until refresh() below. The pages are 0 and 1, so 1 - page() is the
  // other one: 0 gives 1 and 1 gives 0.
  pageButton_ = new RoundButton(QString(), QString(), look, [this] { panel_.setPage(1 - panel_.page()); }, this);
  feedback_ = new RoundButton(QStringLiteral("bubble.left"), QStringLiteral("Feedback: a bug or an idea"), look, [this] {
    // The page is chosen before the settings are opened, so that they can start on it.
    panel_.model().setSettingsPage(app::Page::feedback);
    panel_.openSettings();
  }, this);
  settings_ = new RoundButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), look,
                              [this] { panel_.openSettings(); }, this);
  quit_ = new RoundButton(QStringLiteral("power"), QStringLiteral("Quit Corvane"), look, [this] {
    // A quit action given by the panel's owner takes precedence; without one the application's
    // event loop is ended directly.
    if (panel_.actions().quit) {
      panel_.actions().quit();
    } else {
      QCoreApplication::quit();
    }
  }, this);
  for (RoundButton* button : {pageButton_, feedback_, settings_, quit_}) layout->addWidget(button, 0, Qt::AlignVCenter);
  refresh();
}

// Sets each changing part from the panel's present state and remembers nothing itself, so it may
// run any number of times. Panel::refresh() calls it.
void Header::refresh() {
  const bool replies = panel_.page() == 1;
  pageButton_->setFace(replies ? QStringLiteral("chevron.left") : QStringLiteral("clock.arrow.circlepath"),
                       replies ? QStringLiteral("Back") : QStringLiteral("Replies"));
  flame_->setVisible(panel_.model().grind());
  // The row is full with the flame in it: its gaps narrow so that the name keeps its whole width.
  layout()->setSpacing(panel_.model().grind() ? 4 : 8);
  flame_->setToolTip(QStringLiteral("Grind mode is on  ") + ui::shortcutLabel(QStringLiteral("grind")));
}

// ---- main button --------------------------------------------------------------------------------

namespace {

constexpr double markWidth = 11, markHeight = 14;

}  // namespace

MainButton::MainButton(Panel& panel, ui::Look look)
    : ChunkyButton(QString(), look), panel_(panel), ticker_(this) {
  ticker_.watch(&shift_);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The action is looked up at the click, so setFace() can change what the button does without a
    // new connection.
    switch (face_.action) {
      case MainAction::stop: panel_.commands().stop(); break;
      case MainAction::openSettings: panel_.openSettings(); break;
      case MainAction::read: panel_.commands().read(); break;
    }
  });
}

void MainButton::setFace(const MainButtonFace& face) {
  face_ = face;
  // The title may hold a reply's project name.
  face_.title = duck::withoutBidiControls(face.title);
  // The base button was given an empty text and the title is painted by hand, so assistive tools
  // get it from here.
  setAccessibleName(face_.title);
  update();
}

double MainButton::markShift() const { return shift_.valueAt(ui::animationNow()); }

// Sends the mark towards 2 to the right while the pointer is inside and back to 0 after it leaves.
// The ticker is kicked once the spring has its new target. The panel is told last: it updates the
// pond's hint and asks this button to repaint.
void MainButton::hoverChanged(bool inside) {
  ui::springTo(shift_, inside ? 2 : 0, ui::SpringCurve{0.2, 1.0});
  ticker_.kick();
  panel_.setReadHover(inside);
}

void MainButton::enterEvent(QEnterEvent* event) {
  ChunkyButton::enterEvent(event);
  hoverChanged(true);
}

void MainButton::leaveEvent(QEvent* event) {
  ChunkyButton::leaveEvent(event);
  hoverChanged(false);
}

// Works inwards from both ends: the mark moves x to the right, the hint moves the right edge to
// the left, and the title gets what remains. On a face 300 wide from 0, the inner part runs from
// 18 to 282. The read mark and its gap bring x to 18 + 11 + 11 = 40, a hint 30 wide brings the
// right edge to 282 - 30 - 11 = 241, and the title has 201.
void MainButton::paintLabel(QPainter& painter, const QRectF& face) {
  const QRectF inner = face.adjusted(18, 0, -18, 0);
  const double middle = inner.center().y();
  double x = inner.left();
  const QColor text = textColour();
  painter.setPen(text);
  if (face_.action == MainAction::read) {
    const double shift = panel_.readHover() || markShift() != 0 ? markShift() : 0;
    painter.fillPath(ui::trianglePath(QRectF(x + shift, middle - markHeight / 2, markWidth, markHeight)),
                     ui::voiceOrange());
    // Leaves the shift out, so the title stands still while the mark moves.
    x += markWidth;
  } else {
    const bool stop = face_.action == MainAction::stop;
    painter.setFont(ui::symbolFont(stop ? 12 : 13));
    const QString glyph = ui::symbolGlyph(stop ? QStringLiteral("stop.fill") : QStringLiteral("gearshape.fill"));
    // Glyph widths differ, so the title's start is measured here, not fixed as for the triangle.
    const double width = QFontMetricsF(painter.font()).horizontalAdvance(glyph);
    painter.drawText(QRectF(x, face.top(), width, face.height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
    x += width;
  }
  x += 11;
  double right = inner.right();
  // A missing or empty hint takes neither width nor gap, and the title may run to the inner edge.
  if (face_.hint && !face_.hint->isEmpty()) {
    QFont hintFont = ui::systemFont(12, QFont::Medium);
    painter.setFont(hintFont);
    const double width = QFontMetricsF(hintFont).horizontalAdvance(*face_.hint);
    painter.save();
    // Multiplied with the opacity already set, so a button drawn faded fades its hint too. The
    // restore below gives the title its full strength back.
    painter.setOpacity(painter.opacity() * 0.55);
    painter.drawText(QRectF(right - width, face.top(), width, face.height()), Qt::AlignVCenter | Qt::AlignRight,
                     *face_.hint);
    painter.restore();
    right -= width + 11;
  }
  const QFont titleFont = ui::systemFont(15, QFont::DemiBold);
  // The painter still holds the glyph's or the hint's font here.
  painter.setFont(titleFont);
  painter.setPen(text);
  // When mark and hint use up the face, the difference turns negative; the title then gets a width
  // of 0.
  const QString title = QFontMetricsF(titleFont).elidedText(face_.title, Qt::ElideRight, std::max(0.0, right - x));
  painter.drawText(QRectF(x, face.top(), std::max(0.0, right - x), face.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   title);
}

// ---- badge --------------------------------------------------------------------------------------

namespace {

const QString outLoud = QStringLiteral("out loud.");
// In degrees. QPainter turns clockwise for positive angles, so this lifts the right end.
constexpr double badgeTilt = -2;

}  // namespace

OutLoudBadge::OutLoudBadge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(outLoud);
}

QSize OutLoudBadge::sizeHint() const {
  // Font and plate size must match those in paintEvent(), or the tilted corners are cut. A plate
  // of 120 x 40 turned by 2 degrees covers about 121.3 x 44.2, and the hint for it is 124 x 46.
  const QFontMetricsF metrics(ui::displayFont(27));
  // Room for the tilt on every side.
  return QSizeF(metrics.horizontalAdvance(outLoud) + 14 + 4, metrics.height() + 3 + 6).toSize();
}

void OutLoudBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = ui::displayFont(27);
  const QFontMetricsF metrics(font);
  const QSizeF box(metrics.horizontalAdvance(outLoud) + 14, metrics.height() + 3);
  // The origin goes to the middle before the turn, so the plate rotates about its own centre and
  // can be laid out evenly around 0.
  painter.translate(QRectF(rect()).center());
  painter.rotate(badgeTilt);
  const QRectF plate(QPointF(-box.width() / 2, -box.height() / 2), box);
  ui::fillRounded(painter, plate, 6, ui::voiceOrange());
  painter.setFont(font);
  painter.setPen(ui::rgb255(35, 32, 28));
  // Text drawn at a point stands on its baseline, hence the ascent. The 7 is half of the 14 added
  // to the width.
  painter.drawText(QPointF(plate.left() + 7, plate.top() + metrics.ascent()), outLoud);
}

// ---- hero ---------------------------------------------------------------------------------------

Hero::Hero(Panel& panel) : panel_(panel) {
  const ui::Look look = panel.look();
  setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* layout = column(this, 14);
  QVBoxLayout* status = column(6);
  QHBoxLayout* headlineRow = row(9);
  headline_ = new TextBlock(QString(), ui::displayFont(27), look.ink(), 1, this);
  headline_->setMinScale(0.8);
  headline_->setObjectName(QStringLiteral("headline"));
  badge_ = new OutLoudBadge(this);
  headlineRow->addWidget(headline_, 1);
  headlineRow->addWidget(badge_, 0, Qt::AlignVCenter);
  // After the badge: the rest of the row stays empty.
  tail_ = new QWidget(this);
  tail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  headlineRow->addWidget(tail_, 1);
  // Kept because refresh() changes the headline's stretch in this row.
  headlineRow_ = headlineRow;
  QWidget* headlineBox = boxed(headlineRow, this);
  // A fixed height keeps the parts below in place when the badge comes or goes.
  headlineBox->setFixedHeight(38);
  status->addWidget(headlineBox);
  // As many lines as it takes: a problem line is read whole (the panel scrolls when it must).
  second_ = new TextBlock(QString(), ui::systemFont(12.5), look.muted(), 0, this);
  second_->setObjectName(QStringLiteral("secondLine"));
  status->addWidget(second_);
  layout->addLayout(status);

  button_ = new MainButton(panel, look);
  button_->setObjectName(QStringLiteral("mainButton"));
  layout->addWidget(button_);

  notice_ = new RowButton(QBoxLayout::LeftToRight, this);
  notice_->setObjectName(QStringLiteral("updateNotice"));
  notice_->row()->setSpacing(6);
  notice_->add(new Symbol(QStringLiteral("arrow.down.circle.fill"), 13, ui::voiceOrange()), 0, Qt::AlignVCenter);
  noticeTitle_ = new TextBlock(QString(), ui::systemFont(11.5, QFont::DemiBold), look.ink());
  noticeTitle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  notice_->add(noticeTitle_, 0, Qt::AlignVCenter);
  auto* whatsNew = new TextBlock(QStringLiteral("See what's new"), ui::systemFont(11.5, QFont::Medium), look.muted());
  whatsNew->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  notice_->add(whatsNew, 0, Qt::AlignVCenter);
  notice_->add(new Symbol(QStringLiteral("chevron.right"), 9, look.muted(), true), 0, Qt::AlignVCenter);
  notice_->row()->addStretch(1);
  connect(notice_, &QAbstractButton::clicked, this, [this] {
    // The panel's owner may hide it first; the check runs either way.
    if (panel_.actions().hide) panel_.actions().hide();
    panel_.updates().check();
  });
  layout->addWidget(notice_);
  // Fills in the texts and the button's face, which are empty until now, and settles what is
  // visible.
  refresh();
}

void Hero::refresh() {
  const app::Model& m = panel_.model();
  const Headline line = panel::headline(m);
  headline_->setText(line.text);
  // The talking name is cut at its tail to leave room for the badge; other headlines shrink first.
  headline_->setMinScale(line.outLoud ? 1.0 : 0.8);
  // With the badge, the headline takes only the width it needs, the badge follows it directly and
  // the tail fills the rest. Without it, badge and tail are hidden and the headline may use the
  // whole row.
  headlineRow_->setStretchFactor(headline_, line.outLoud ? 0 : 1);
  badge_->setVisible(line.outLoud);
  tail_->setVisible(line.outLoud);
  second_->setText(panel::secondLine(m));
  // The namespace is needed: Hero's own mainButton() would hide the free function here.
  button_->setFace(panel::mainButton(m));
  const std::optional<QString>& ready = panel_.updates().ready();
  notice_->setVisible(ready.has_value());
  // Without a ready version the notice is hidden and its old texts may stay. With "1.1" the title
  // reads "Corvane 1.1 is ready".
  if (ready) {
    noticeTitle_->setText(QStringLiteral("Corvane ") + *ready + QStringLiteral(" is ready"));
    notice_->setAccessibleName(QStringLiteral("Corvane ") + *ready +
                               QStringLiteral(" is ready. See what's new and install it."));
  }
}

}  // namespace corvane::panel
