// The replies page: counts, the waiting replies with play and open-tab buttons, and the heard
// replies, each of which opens to its whole text with a copy button.
#include <QPainter>
#include <QScrollArea>

#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/panel/RelativeTime.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::panel {

namespace {

// The card's border, drawn over the scrolled rows.
class ListBorder : public QWidget {
 public:
  ListBorder(ui::Look look, QWidget* parent) : QWidget(parent), look_(look) {
    // This widget covers the whole card and lies above the rows, so without this it would take the
    // clicks and wheel turns meant for them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ui::strokeRoundedInside(painter, rect(), 16, look_.ink(), 2);
  }

 private:
  ui::Look look_;
};

// The list's card: paper with a 2-wide ink border, radius 16, taking all the room left.
class ListCard : public QWidget {
 public:
  // The border is a child of the card but never joins its layout, which would set it beside the
  // list instead of over it.
  explicit ListCard(ui::Look look) : look_(look), border_(new ListBorder(look, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // Puts the border back on top of the content.
  void raiseBorder() { border_->raise(); }

 protected:
  // Only the paper is painted here. Children are painted after their parent, so a border drawn
  // here could be covered by the rows; that is why it is a widget of its own.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ui::fillRounded(painter, rect(), 16, look_.paper());
  }
  // Nothing else sizes the border, since no layout manages it.
  void resizeEvent(QResizeEvent*) override { border_->setGeometry(rect()); }

 private:
  ui::Look look_;
  ListBorder* border_;
};

// The button under an expanded heard row.
class CopyButton : public ui::PressButton {
 public:
  CopyButton(ui::Look look, QWidget* parent) : PressButton(parent), look_(look) {
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // Measures with the same fonts and the same gap of 4 that paintLabel() draws with, so the two
  // must change together. toSize() rounds to the nearest whole number, and the extra 1 keeps that
  // from cutting the text: a width of 100.4 would become 100, but 101.4 becomes 101.
  QSize sizeHint() const override {
    const QFontMetricsF text(ui::systemFont(11, QFont::DemiBold)), icon(ui::symbolFont(11));
    return QSizeF(icon.horizontalAdvance(glyph()) + 4 + text.horizontalAdvance(title) + 1,
                  std::max(text.height(), icon.height()))
        .toSize();
  }
  static inline const QString title = QStringLiteral("Copy spoken text");

 protected:
  // The icon's width is measured while the symbol font is set, because the text starts 4 after it.
  // The text's box reaches past the right edge, which does not matter for left-aligned text.
  void paintLabel(QPainter& painter) override {
    painter.setPen(look_.ink());
    painter.setFont(ui::symbolFont(11));
    const double iconWidth = QFontMetricsF(painter.font()).horizontalAdvance(glyph());
    painter.drawText(QRectF(0, 0, iconWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, glyph());
    painter.setFont(ui::systemFont(11, QFont::DemiBold));
    painter.drawText(QRectF(iconWidth + 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  }

 private:
  static QString glyph() { return ui::symbolGlyph(QStringLiteral("doc.on.doc")); }
  ui::Look look_;
};

QWidget* divider(ui::Look look) {
  auto* rule = new ui::PondRule(look);
  rule->setObjectName(QStringLiteral("rule"));
  return rule;
}

// Joins all ages as the rows would word them, so that refresh() can tell when a label is out of
// date although the replies are the same. In English 61 and 119 seconds both read "1 min. ago" and
// leave the text alone; at 120 seconds it changes. The loop relies on lastHeardRow() giving a
// negative index for an empty history.
QString agesOf(const app::ReplyList& waiting, const app::History& history, app::Date now) {
  QString ages;
  for (const app::Reply& reply : waiting) ages += relativeTime(reply.date, now) + QLatin1Char('|');
  for (qsizetype i = 0; i <= lastHeardRow(history.size()); ++i) ages += relativeTime(history[i].date(), now) + QLatin1Char('|');
  return ages;
}

}  // namespace

// Keeps references to the model and the commands, so both must outlive the page. The closing
// refresh() builds the first list, with no row expanded.
RepliesPage::RepliesPage(const app::Model& m, app::Commands& commands, ui::Look look, Requests requests)
    : m_(m), commands_(commands), look_(look), requests_(std::move(requests)) {
  setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* layout = column(this, 16);
  layout->setContentsMargins(0, 0, 0, 12);
  QVBoxLayout* heading = column(6);
  heading->addWidget(new TextBlock(QStringLiteral("Replies"), ui::displayFont(27), look.ink()));
  stats_ = new TextBlock(QString(), ui::systemFont(12.5), look.muted());
  stats_->setObjectName(QStringLiteral("stats"));
  heading->addWidget(stats_);
  layout->addLayout(heading);
  card_ = new ListCard(look);
  // The rows stay inside the card's border.
  column(card_, 0)->setContentsMargins(2, 2, 2, 2);
  // The stretch of 1 gives the card all the height that the heading and the usage line leave over.
  layout->addWidget(card_, 1);
  usage_ = new TextBlock(QString(), ui::systemFont(11), look.muted());
  usage_->setObjectName(QStringLiteral("usageLine"));
  layout->addWidget(usage_);
  refresh(std::nullopt);
}

// The two text lines are set on each call, but the list is rebuilt only if something it shows has
// changed, as a rebuild replaces all its widgets. `expanded` is the id of the one opened heard
// entry, or none; the page doesn't change it itself but asks for that through requests_.
void RepliesPage::refresh(const std::optional<QString>& expanded) {
  const app::Model& m = m_;
  const app::Date now = currentDate();
  stats_->setText(statsLine(m.history(), m.usage(), now));
  const app::OptionalText usage = m.usageLine();
  usage_->setVisible(usage.has_value());
  usage_->setText(usage.value_or(QString()));

  // Cutting the history first means that a change beyond the rows shown causes no rebuild. mid()
  // simply returns fewer entries when the history is shorter.
  const app::History shown = m.history().mid(0, heardRowsShown);
  const QString ages = agesOf(m.waiting(), shown, now);
  // built_ matters on the first call: with no replies at all, the fresh page's empty snapshot
  // would match the model, and not even the line for an empty list would be made.
  if (built_ && shown == shownHistory_ && m.waiting() == shownWaiting_ && expanded == shownExpanded_ &&
      ages == shownAges_) {
    return;
  }
  // The snapshot must be stored before rebuildList(), which reads these fields, as the row
  // builders do, and not the model.
  shownHistory_ = shown;
  shownWaiting_ = m.waiting();
  shownExpanded_ = expanded;
  shownAges_ = ages;
  built_ = true;
  rebuildList();
}

void RepliesPage::rebuildList() {
  const ui::Look look = look_;
  // The old rows may hold the button whose press led here: they go once that event is handled.
  if (list_ != nullptr) {
    card_->layout()->removeWidget(list_);
    // The old list remains a child of the card until the deferred delete, so it is hidden to keep
    // it from showing along with the new one.
    list_->hide();
    list_->deleteLater();
  }
  // One scroll area for the list or the line that stands for it: where the panel is short (a small
  // work area) what does not fit scrolls, with the pond's slim bar to show that there is more and
  // where it is (a list that hid its bar hid its last rows from anyone without a wheel, and the line
  // was cut to its first line).
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ui::pondScrollBar(scroll, look);
  // Makes `rows` follow the viewport's width, so texts are laid out to the visible width; this
  // also suits the horizontal bar being off.
  scroll->setWidgetResizable(true);
  scroll->setAttribute(Qt::WA_TranslucentBackground);
  // Without a filled background the card's paper shows through behind the rows.
  scroll->viewport()->setAutoFillBackground(false);
  auto* rows = new QWidget;
  rows->setAttribute(Qt::WA_TranslucentBackground);
  if (shownWaiting_.isEmpty() && shownHistory_.isEmpty()) {
    auto* empty = new TextBlock(QStringLiteral("Nothing read yet. Replies you hear land here, on this computer only."),
                                ui::systemFont(12.5), look.muted(), 0);
    QVBoxLayout* padded = column(rows, 0);
    padded->setContentsMargins(16, 16, 16, 16);
    padded->addWidget(empty);
    padded->addStretch(1);
  } else {
    QVBoxLayout* layout = column(rows, 0);
    layout->setContentsMargins(16, 0, 16, 0);
    if (!shownWaiting_.isEmpty()) {
      QHBoxLayout* title = row(8);
      title->addWidget(section(QStringLiteral("Waiting · ") + QString::number(shownWaiting_.size())), 1);
      auto* playAll = new RowButton(QBoxLayout::LeftToRight);
      playAll->setObjectName(QStringLiteral("playAllLink"));
      auto* text = new TextBlock(QStringLiteral("Play all"), ui::systemFont(11.5, QFont::DemiBold), look.ink());
      text->setUnderline(true);
      playAll->add(text);
      playAll->setToolTip(catchUpHelp());
      playAll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      connect(playAll, &QAbstractButton::clicked, this, [this] { commands_.catchup(); });
      // The link sits level with the title's text (which has 14 above and 2 below).
      QVBoxLayout* link = column(0);
      link->setContentsMargins(0, 14, 0, 2);
      link->addWidget(playAll);
      title->addLayout(link);
      layout->addLayout(title);
      for (const app::Reply& reply : shownWaiting_) {
        layout->addWidget(waitingRow(reply));
        layout->addWidget(divider(look));
      }
      // This sits inside the waiting branch on purpose of layout: the title parts heard rows from
      // waiting ones, and a list of heard replies alone goes without it.
      if (!shownHistory_.isEmpty()) layout->addWidget(section(QStringLiteral("Heard")));
    }
    const qsizetype last = lastHeardRow(shownHistory_.size());
    for (qsizetype i = 0; i <= last; ++i) {
      layout->addWidget(historyRow(shownHistory_[i], static_cast<int>(i)));
      // Rules stand only between heard rows: with three rows `last` is 2, so rows 0 and 1 get one
      // and row 2 does not. Waiting rows above are each followed by a rule, the last one too.
      if (i != last) layout->addWidget(divider(look));
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading its
    // rows apart.
    layout->addStretch(1);
  }
  // The scroll area takes ownership of `rows`. Qt wants the widget's layout in place before this
  // call, so it comes after the rows are filled in.
  scroll->setWidget(rows);
  list_ = scroll;
  list_->setObjectName(QStringLiteral("repliesList"));
  card_->layout()->addWidget(list_);
  // The new list was added after the border and so lies above it; raising the border puts it back
  // on top. The cast holds because the constructor makes card_ a ListCard.
  static_cast<ListCard*>(card_)->raiseBorder();
}

// The margins of 14 and 2 are repeated for the "Play all" link in rebuildList(); change both
// together or the link no longer lines up with the title.
QWidget* RepliesPage::section(const QString& title) {
  auto* text = new TextBlock(title, ui::systemFont(11, QFont::DemiBold), look_.muted());
  QVBoxLayout* layout = column(0);
  layout->setContentsMargins(0, 14, 0, 2);
  layout->addWidget(text);
  QWidget* box = boxed(layout);
  box->setObjectName(QStringLiteral("section"));
  box->setAccessibleName(title);
  return box;
}

QWidget* RepliesPage::waitingRow(const app::Reply& reply) {
  const ui::Look look = look_;
  QHBoxLayout* layout = row(8);
  layout->setContentsMargins(0, 11, 0, 11);
  QVBoxLayout* texts = column(4);
  QHBoxLayout* top = row(6);
  top->addWidget(new Dot(7, ui::voiceOrange()), 0, Qt::AlignVCenter);
  auto* name = new TextBlock(reply.name, ui::systemFont(12.5, QFont::DemiBold), look.ink());
  top->addWidget(name, 1);
  auto* age = new TextBlock(relativeTime(reply.date, currentDate()), ui::systemFont(11), look.muted());
  age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  top->addWidget(age);
  texts->addLayout(top);
  texts->addWidget(new TextBlock(reply.gist, ui::systemFont(12), look.muted(), 2));
  layout->addLayout(texts, 1);
  // The handlers hold a copy of the key, not the reply: `reply` refers into shownWaiting_, which
  // the next refresh() may replace while the old button still exists.
  const QString key = reply.key;
  auto* play = new RoundButton(QStringLiteral("play.fill"), QStringLiteral("Play this reply"), look,
                               [this, key] { commands_.read(key); });
  auto* open = new RoundButton(QStringLiteral("arrow.up.forward"), QStringLiteral("Open its tab"), look,
                               [this, key] { commands_.jump(key); });
  open->setDisabledOpacity(0.3);
  // A reply whose tab can't be reached keeps its button, faded and disabled, so the buttons of all
  // rows stay in line.
  open->setEnabled(reply.canJump);
  layout->addWidget(play, 0, Qt::AlignVCenter);
  layout->addWidget(open, 0, Qt::AlignVCenter);
  QWidget* box = boxed(layout);
  box->setObjectName(QStringLiteral("waitingRow"));
  box->setAccessibleName(reply.key);
  return box;
}

// The row is tied to its entry by id, since positions shift as new replies are heard; `position`
// is only stored as a property on the box.
QWidget* RepliesPage::historyRow(const app::SpeechEntry& entry, int position) {
  const ui::Look look = look_;
  const QString id = entry.id();
  // An empty shownExpanded_ equals no id, so then each row is built closed.
  const bool expanded = shownExpanded_ == id;
  QVBoxLayout* layout = column(5);
  layout->setContentsMargins(0, 11, 0, 11);
  auto* button = new RowButton(QBoxLayout::TopToBottom);
  button->setObjectName(QStringLiteral("heardRowButton"));
  button->row()->setSpacing(4);
  QHBoxLayout* top = row(8);
  top->addWidget(new TextBlock(entry.project, ui::systemFont(12.5, QFont::DemiBold), look.ink()), 1);
  auto* when = new TextBlock(relativeTime(entry.date(), currentDate()), ui::systemFont(11), look.muted());
  when->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  top->addWidget(when);
  QWidget* topRow = boxed(top);
  button->add(topRow);
  // A closed row limits the text to 2 lines; 0 lifts the limit for the opened one.
  auto* text = new TextBlock(entry.text, ui::systemFont(12), look.muted(), expanded ? 0 : 2);
  text->setObjectName(QStringLiteral("heardText"));
  button->add(text);
  // Expansion follows the entry's id: one stored id, so opening one row closes any other.
  connect(button, &QAbstractButton::clicked, this, [this, id] {
    // The page only reports the press; the new state comes back through refresh(). The check is
    // needed because calling an empty std::function throws.
    if (requests_.toggleEntry) requests_.toggleEntry(id);
  });
  layout->addWidget(button);
  // The copy button is placed under the row's button and not inside it, so pressing it does not
  // also close the row.
  if (expanded) {
    auto* copy = new CopyButton(look, nullptr);
    copy->setObjectName(QStringLiteral("copyButton"));
    // Copied for the handler, because `entry` refers into shownHistory_, which a later refresh()
    // may replace.
    const QString spoken = entry.text;
    connect(copy, &QAbstractButton::clicked, this, [this, spoken] {
      if (requests_.copy) requests_.copy(spoken);
    });
    QVBoxLayout* padded = column(0);
    padded->setContentsMargins(0, 2, 0, 0);
    padded->addWidget(copy, 0, Qt::AlignLeft);
    layout->addLayout(padded);
  }
  QWidget* box = boxed(layout);
  box->setObjectName(QStringLiteral("heardRow"));
  box->setProperty("position", position);
  return box;
}

}  // namespace corvane::panel
