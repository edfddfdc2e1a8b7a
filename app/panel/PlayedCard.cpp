// The played card of the main page: the reply playing now or played last, and the waiting row.
#include <QPainter>

#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/panel/RelativeTime.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::panel {

// The gaps are margins of a wrapper box, so the rule itself carries no spacing and each caller
// picks its own. It sits outside the unnamed namespace because the quick settings card calls it
// too, with 14 and 14 where this card passes 12 and 12.
QWidget* spacedRule(ui::Look look, int above, int below) {
  QVBoxLayout* layout = column(0);
  layout->setContentsMargins(0, above, 0, below);
  layout->addWidget(new ui::PondRule(look));
  return boxed(layout);
}

// Adding `content` to the card's layout makes it a child of the card, so it is deleted together
// with the card. The card itself is returned without a parent, and whoever places it takes it
// over.
QWidget* paddedCard(ui::Look look, QWidget* content) {
  auto* card = new ui::PondCard(look);
  QVBoxLayout* layout = column(card, 0);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(content);
  return card;
}

namespace {

// Places `widget` with space above it.
QWidget* below(QWidget* widget, int above) {
  QVBoxLayout* layout = column(0);
  layout->setContentsMargins(0, above, 0, 0);
  layout->addWidget(widget);
  return boxed(layout);
}

}  // namespace

// Makes every widget once; refresh() later changes only texts, visibility and enabled states. The
// texts that depend on the model therefore start empty here.
PlayedCard::PlayedCard(Panel& panel) : panel_(panel) {
  const ui::Look look = panel.look();
  setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* layout = column(this, 0);

  empty_ = new TextBlock(QStringLiteral("Nothing played yet. What you hear shows up here, with a way back to its tab."),
                         ui::systemFont(12), look.muted(), 0, this);
  layout->addWidget(empty_);

  // One container for the status row, name, gist and buttons, so that refresh() can swap all of it
  // for the empty line with a single setVisible().
  reply_ = new QWidget(this);
  QVBoxLayout* reply = column(reply_, 0);
  QHBoxLayout* statusRow = row(6);
  dot_ = new Dot(7, ui::voiceOrange());
  status_ = new TextBlock(QString(), ui::systemFont(11, QFont::DemiBold), look.muted());
  age_ = new TextBlock(QString(), ui::systemFont(11, QFont::DemiBold), look.muted());
  age_->setAlignment(Qt::AlignRight);
  statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(age_);
  reply->addLayout(statusRow);
  name_ = new TextBlock(QString(), ui::systemFont(14, QFont::DemiBold), look.ink());
  reply->addWidget(below(name_, 8));
  gist_ = new TextBlock(QString(), ui::systemFont(12), look.muted(), 2);
  reply->addWidget(below(gist_, 3));
  QHBoxLayout* buttons = row(8);
  openTab_ = new ui::SmallButton(QStringLiteral("arrow.up.forward"), QStringLiteral("Open tab"), look, true, false,
                                 QString(), [this] {
                                   // The reply is looked up when the button is pressed, not when
                                   // it is made, because the card stays while the last played
                                   // reply changes. With none, the press does nothing.
                                   if (const app::OptionalReply& r = panel_.model().lastPlayed()) panel_.commands().jump(r->key);
                                 });
  // The label stays empty here because it names the level that comes next; refresh() fills it in,
  // or hides the button when there is no next level.
  more_ = new ui::SmallButton(QStringLiteral("plus"), QString(), look, true, false, QString(),
                              [this] { panel_.commands().more(); });
  again_ = new ui::SmallButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Again"), look, true, false,
                               QStringLiteral("Play it once more"), [this] { panel_.commands().again(); });
  for (ui::SmallButton* button : {openTab_, more_, again_}) buttons->addWidget(button);
  reply->addWidget(below(boxed(buttons), 12));
  layout->addWidget(reply_);

  // The rule belongs to the card and not to reply_, so it also parts the empty line from the
  // waiting row.
  layout->addWidget(spacedRule(look, 12, 12));

  QHBoxLayout* waiting = row(8);
  waitingButton_ = new RowButton(QBoxLayout::LeftToRight, this);
  waitingButton_->setObjectName(QStringLiteral("waitingButton"));
  waitingButton_->setToolTip(QStringLiteral("What's waiting, and what you heard"));
  waitingButton_->row()->setSpacing(7);
  waitingSymbol_ = new Symbol(QStringLiteral("checkmark"), 11, look.ink(), true);
  waitingCount_ = new TextBlock(QString(), ui::systemFont(12.5, QFont::DemiBold), look.ink());
  waitingCount_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  waitingNames_ = new TextBlock(QString(), ui::systemFont(12), look.muted());
  waitingButton_->add(waitingSymbol_, 0, Qt::AlignVCenter);
  waitingButton_->add(waitingCount_, 0, Qt::AlignVCenter);
  waitingButton_->add(waitingNames_, 0, Qt::AlignVCenter);
  waitingButton_->add(new Symbol(QStringLiteral("chevron.right"), 9, look.muted(), true), 0, Qt::AlignVCenter);
  // The stretch packs the symbol, count, names and chevron to the left. The button itself takes
  // the free width of the row, so a click on the blank part after the chevron counts as well.
  waitingButton_->row()->addStretch(1);
  connect(waitingButton_, &QAbstractButton::clicked, this, [this] { panel_.setPage(1); });
  waiting->addWidget(waitingButton_, 1);

  playAll_ = new RowButton(QBoxLayout::LeftToRight, this);
  playAll_->setObjectName(QStringLiteral("playAll"));
  playAll_->row()->setSpacing(6);
  playAll_->row()->setContentsMargins(11, 6, 11, 6);
  playAll_->add(new PlayMark(QSizeF(7, 9), ui::voiceOrange()), 0, Qt::AlignVCenter);
  // The capsule behind this text is filled with look.ink(), so the text cannot use ink as the
  // other labels do: it is dark blue at night and white by day.
  auto* playAllText = new TextBlock(QStringLiteral("Play all"), ui::systemFont(11.5, QFont::DemiBold),
                                    look.night ? ui::rgb255(20, 26, 46) : QColor(Qt::white));
  playAllText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  playAll_->add(playAllText, 0, Qt::AlignVCenter);
  // `look` is captured by value: the fill runs at paint time, long after this constructor's local
  // is gone.
  playAll_->setFill([look](QPainter& painter, const QRectF& box) { painter.fillPath(ui::capsulePath(box), look.ink()); });
  playAll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(playAll_, &QAbstractButton::clicked, this, [this] { panel_.commands().catchup(); });
  waiting->addWidget(playAll_, 0, Qt::AlignVCenter);
  layout->addLayout(waiting);
  // Has to stay last, since refresh() uses nearly all the widgets made above without checking them
  // for null.
  refresh();
}

void PlayedCard::refresh() {
  const app::Model& m = panel_.model();
  const app::OptionalReply& played = m.lastPlayed();
  empty_->setVisible(!played);
  reply_->setVisible(played.has_value());
  if (played) {
    // "Now" needs both a speaking key and a match with the last played reply. If another reply's
    // key is speaking, this one is still shown as last played.
    const bool now = m.speakingKey() && *m.speakingKey() == played->key;
    dot_->setVisible(now);
    QString status = now ? QStringLiteral("Now playing") : QStringLiteral("Last played");
    if (const std::optional<QString> level = levelName(m.lastLevel())) status += QStringLiteral(" · ") + *level;
    status_->setText(status);
    // The age is left out while the reply is being heard, and also when no time is known, which
    // keeps the dereference below valid. A reply played 300 seconds ago reads "5 min. ago" in
    // English.
    const bool showAge = !now && m.lastPlayedAt().has_value();
    age_->setVisible(showAge);
    if (showAge) age_->setText(relativeTime(*m.lastPlayedAt(), currentDate()));
    name_->setText(played->name);
    gist_->setText(played->gist);
    openTab_->setEnabled(played->canJump);
    openTab_->setToolTip(QStringLiteral("Go to the tab it came from  ") + ui::shortcutLabel(QStringLiteral("jump")));
    // No next level means there is nothing more to ask for, so the button goes away instead of
    // being greyed out.
    const std::optional<QString> next = nextLevel(m.lastLevel());
    more_->setVisible(next.has_value());
    if (next) {
      more_->setLabel(QStringLiteral("plus"), moreTitle(*next));
      more_->setToolTip(moreHelp(*next));
    }
  }

  const bool waiting = !m.waiting().isEmpty();
  waitingSymbol_->setName(waiting ? QStringLiteral("tray.full") : QStringLiteral("checkmark"));
  waitingCount_->setText(waiting ? QString::number(m.waiting().size()) + QStringLiteral(" waiting")
                                 : QStringLiteral("All caught up"));
  // The count has a Fixed size policy, so the layout takes its width from the size hint. This
  // makes the layout ask again when, say, "All caught up" turns into "12 waiting".
  waitingCount_->updateGeometry();
  waitingNames_->setVisible(waiting);
  waitingNames_->setText(panel::waitingNames(m.waiting()));
  playAll_->setVisible(waiting);
  playAll_->setToolTip(catchUpHelp());
}

}  // namespace corvane::panel
