// The Feedback page: a bug report, an idea or any message, sent through the hook script; when that
// fails, the same message can go out from the user's mail program.
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"

namespace corvane::settings {

using ui::systemFont;

namespace {

// One choice of message type. The id is the value kept in state_.fbKind and handed to the send
// command and the mail link; the label and icon make up its chip, and the placeholder is the
// editor's hint while that chip is chosen.
struct Kind {
  QString id, label, icon, placeholder;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The order here is the order of the chips from left to right.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = {
      {QStringLiteral("bug"), QStringLiteral("Bug"), QStringLiteral("ladybug"),
       QStringLiteral("What happened, and what did you expect? The steps to get there help most.")},
      {QStringLiteral("idea"), QStringLiteral("Idea"), QStringLiteral("lightbulb"),
       QStringLiteral("What should Quib do? What would it help you with?")},
      {QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("bubble.left"),
       QStringLiteral("Anything on your mind.")},
  };
  return table;
}

// Spaces and line breaks alone count as empty. The Send button and sendFeedback both use this
// test, so the button is never enabled for a text that sending would turn down.
bool blank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

// Builds the whole page from state_, and the handlers write each edit back there, so building the
// page again keeps the chosen kind, the text, the email and the switch. The editor, details label,
// Send button and outcome area are also kept in members, because the methods below change them in
// place.
QWidget* SettingsView::feedbackPage() {
  const Look now = look();
  auto* chips = new QWidget;
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 12);
  chipRow->setSpacing(8);
  chipRow->addStretch(1);
  // Filled in by the loop from the chosen kind; it stays empty if state_.fbKind matches no id in
  // the table.
  QString placeholder;
  for (const Kind& kind : kinds()) {
    const bool chosen = state_.fbKind == kind.id;
    if (chosen) placeholder = kind.placeholder;
    auto* chip = new ClickArea;
    chip->setAccessibleName(kind.label);
    chip->setSelected(chosen);
    chip->setBackground(chosen ? now.ink() : withOpacity(now.paper(), 0.6), now.ink(), 1.5, -1);
    auto* face = new QHBoxLayout(chip);
    face->setContentsMargins(13, 7, 13, 7);
    face->addWidget(iconText(kind.icon, kind.label, systemFont(12, QFont::DemiBold), chosen ? onInkText(now) : now.ink()));
    chip->letClicksThrough();
    connect(chip, &QAbstractButton::clicked, this, [this, id = kind.id] {
      state_.fbKind = id;
      refresh();
    });
    chipRow->addWidget(chip);
  }
  chipRow->addStretch(1);

  auto* editor = new QPlainTextEdit;
  editor->setAccessibleName(QStringLiteral("Message"));
  editor->setPlainText(state_.fbText);
  editor->setPlaceholderText(placeholder);
  editor->setFont(systemFont(13));
  editor->setFixedHeight(140);
  editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 2px solid %2; "
                                       "border-radius: 10px; padding: 8px; }")
                            .arg(now.paper().name(QColor::HexArgb), now.ink().name(QColor::HexArgb)));
  QPalette palette = editor->palette();
  palette.setColor(QPalette::PlaceholderText, now.muted());
  editor->setPalette(palette);
  // Connected only after setPlainText above: filling the box from state_ would otherwise run this
  // handler, which clears the "sent" state and so would drop the thank-you line on a rebuild.
  connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] {
    state_.fbText = editor->toPlainText();
    // Typing again leaves the thank-you state.
    if (state_.fbState == u"sent") state_.fbState.clear();
    updateFeedbackControls();
  });
  fbEditor_ = editor;

  auto* emailRow = new QWidget;
  auto* email = new QHBoxLayout(emailRow);
  email->setContentsMargins(0, 5, 0, 5);
  email->setSpacing(8);
  email->addWidget(textLabel(QStringLiteral("Your email"), systemFont(12.5, QFont::DemiBold), now.ink()));
  email->addStretch(1);
  email->addSpacing(6);
  auto* address = new QLineEdit(state_.fbEmail);
  address->setAccessibleName(QStringLiteral("Your email"));
  address->setPlaceholderText(QStringLiteral("Optional, if you'd like an answer"));
  // At most 240 wide, narrower in a narrow column (a small work area at a large scale, where the
  // window cannot have its least width) so the page never scrolls sideways.
  address->setMaximumWidth(240);
  address->setMinimumWidth(120);
  ui::pondInput(address, now);
  // Only stores the text. The address is optional and plays no part in whether Send is enabled, so
  // the controls need no update.
  connect(address, &QLineEdit::textChanged, this, [this](const QString& text) { state_.fbEmail = text; });
  email->addWidget(address);

  QWidget* details = toggleRow(QStringLiteral("Include app details"),
                               state_.fbDetailsText.isEmpty()
                                   ? QStringLiteral("Linux, its kernel version and your Corvane settings.")
                                   : state_.fbDetailsText,
                               state_.fbDetails, now, [this](bool on) {
                                 state_.fbDetails = on;
                                 refresh();
                               });
  // Found by its object name so that loadFeedbackDetails can swap the text in later. findChild
  // gives null when there is no such label, which is why the pointer is tested there.
  fbDetailsLabel_ = details->findChild<QLabel*>(QStringLiteral("rowDetail"));
  QWidget* form = column({chips, editor, rule(now), emailRow, rule(now), details});

  // Made without a caption; updateFeedbackControls sets it, along with the enabled state and the
  // fade.
  auto* send = new ui::ChunkyButton(QString(), now);
  send->setAccessibleName(QStringLiteral("Send"));
  send->setFixedWidth(200);
  connect(send, &QAbstractButton::clicked, this, [this] { sendFeedback(); });
  fbSend_ = send;
  // An empty holder for the result of a send. Its layout must be set here, since
  // updateFeedbackControls takes it from the widget without a null check.
  auto* outcome = new QWidget;
  auto* outcomeLayout = new QVBoxLayout(outcome);
  outcomeLayout->setContentsMargins(0, 0, 0, 0);
  fbOutcome_ = outcome;

  QWidget* page = column(
      {textLabel(QStringLiteral("Something broken, or something you wish Quib did? Tell me."),
                 systemFont(13), now.ink(), true),
       new ui::PondSection(QString(), now, form,
                           footerLabel(QStringLiteral("Only what's on this page is sent: no replies, no keys, no file "
                                                      "names."))),
       send, outcome},
      15);
  // Has to come after fbSend_ and fbOutcome_ are set: it gives the new button its caption and
  // brings back the outcome of an earlier send.
  updateFeedbackControls();
  return page;
}

// Brings the Send button and the outcome area in line with state_, so call it after changing
// fbText, fbState or fbMailUnopened. The outcome area is emptied and refilled on each call; with
// fbState empty or "sending" it stays empty.
void SettingsView::updateFeedbackControls() {
  const Look now = look();
  if (fbSend_) {
    const bool empty = blank(state_.fbText);
    const bool sending = state_.fbState == u"sending";
    fbSend_->setText(sending ? QStringLiteral("\u27a4  Sending\u2026") : QStringLiteral("\u27a4  Send"));
    // Disabled in two cases that look different: a text of two spaces gives a faded button at
    // 0.45, while a message on its way keeps full opacity and shows the sending caption.
    fbSend_->setEnabled(!empty && !sending);
    // The effect from an earlier call is reused. The widget owns its effect, and setting another
    // one would delete the first.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(fbSend_->graphicsEffect());
    if (!fade) {
      fade = new QGraphicsOpacityEffect(fbSend_);
      fbSend_->setGraphicsEffect(fade);
    }
    fade->setOpacity(empty ? 0.45 : 1.0);
    // At night the filled face is the light ink: faded, it still reads as a lit button. The empty
    // message's Send takes the outlined face there, faded like the kit's disabled controls.
    if (auto* chunky = dynamic_cast<ui::ChunkyButton*>(fbSend_.data())) chunky->setOutline(empty && now.night);
  }
  if (!fbOutcome_) return;
  QLayout* layout = fbOutcome_->layout();
  // takeAt passes the item to the caller, and deleting an item does not delete its widget, so both
  // are released. The widget goes through deleteLater because this can run inside the click of the
  // "Email it" button being removed here.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  if (state_.fbState == u"sent") {
    QWidget* thanks = iconText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Thank you! It's on its way to me."),
                               systemFont(12.5, QFont::DemiBold), now.ink());
    thanks->setObjectName(QStringLiteral("feedbackSent"));
    layout->addWidget(thanks);
  } else if (state_.fbState == u"failed" || state_.fbState == u"kept") {
    // Not sent: where the message is kept, and the mail instead.
    const bool kept = state_.fbState == u"kept";
    // Stays empty when the answer named no place, so the messages below leave that sentence out.
    const QString keptIn =
        state_.fbKeptIn.isEmpty()
            ? QString()
            : QStringLiteral("Your message is kept on this computer, in ") +
                  homeShown(state_.fbKeptIn, QString::fromStdString(m_.paths().home)) + QStringLiteral(".");
    const QString said =
        kept ? QStringLiteral("Not sent: this copy of Corvane has no address to send feedback to. ") + keptIn +
                   QStringLiteral(" You can email it instead.")
             : QStringLiteral("It didn't go through. Check the email address, or send it by email instead.") +
                   (keptIn.isEmpty() ? QString() : u' ' + keptIn);
    auto* failed = new QWidget;
    failed->setObjectName(kept ? QStringLiteral("feedbackKept") : QStringLiteral("feedbackFailed"));
    auto* row = new QHBoxLayout(failed);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(textLabel(said, systemFont(12, QFont::Medium), kept ? now.ink() : ui::voiceOrange(), true), 1);
    row->addWidget(new ui::SmallButton(QStringLiteral("envelope"), QStringLiteral("Email it"), now, true, true,
                                       QString(), [this] { emailFeedback(); }),
                   0, Qt::AlignTop);
    layout->addWidget(failed);
    if (state_.fbMailUnopened) {
      QLabel* noMail = textLabel(QStringLiteral("No mail program opens mail links on this computer. Write to ") +
                                     QString::fromLatin1(feedbackAddress) + QStringLiteral(" from your mail instead."),
                                 systemFont(12, QFont::Medium), ui::voiceOrange(), true);
      // The text can be selected so the address can be copied into another mail program.
      noMail->setObjectName(QStringLiteral("feedbackNoMail"));
      noMail->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(noMail);
    }
  }
}

// Sends the message once: the state becomes "sending" before the command starts, so a second call
// returns at the top until the answer arrives.
void SettingsView::sendFeedback() {
  if (blank(state_.fbText) || state_.fbState == u"sending") return;
  state_.fbState = QStringLiteral("sending");
  updateFeedbackControls();
  // The answer may come after the view is gone; the QPointer is null by then and the callback
  // stops.
  QPointer<SettingsView> self(this);
  // A new attempt drops the note about a missing mail program, so it does not show up under the
  // next outcome.
  state_.fbMailUnopened = false;
  commands_.feedback(state_.fbKind, state_.fbEmail, state_.fbDetails, state_.fbText, [self](const app::FeedbackAnswer& answer) {
    if (!self) return;
    SettingsState& state = self->state_;
    state.fbKeptIn = answer.keptIn;
    if (answer.outcome == app::FeedbackAnswer::Outcome::sent) {
      // Emptying the box after a send is not an edit: the thank-you line stays.
      state.fbText.clear();
      // Clearing the editor runs its textChanged handler straight away. The state is still
      // "sending" at that point, so the handler leaves it alone; were "sent" set first, the
      // handler would wipe it.
      if (self->fbEditor_) self->fbEditor_->clear();
      state.fbState = QStringLiteral("sent");
    } else {
      state.fbState = answer.outcome == app::FeedbackAnswer::Outcome::kept ? QStringLiteral("kept") : QStringLiteral("failed");
    }
    // Needed for a failed or kept message, where the editor is untouched and no signal updates the
    // controls.
    self->updateFeedbackControls();
  });
}

// Counts as opened only when the link is valid, an open service is set and that service returns
// true. The message stays in the editor and fbState is unchanged either way.
void SettingsView::emailFeedback() {
  const QUrl address = feedbackMail(state_.fbKind, state_.fbText, state_.fbDetails, state_.fbDetailsText);
  const bool opened = address.isValid() && services_.open && services_.open(address);
  // Nothing took the mail: say so, and where to write instead.
  if (opened == state_.fbMailUnopened) {
    // Reached only when the note has to change: a first failure (opened false, flag false) shows
    // it, and a later success (opened true, flag true) removes it. A repeated failure leaves the
    // outcome area as it is.
    state_.fbMailUnopened = !opened;
    updateFeedbackControls();
  }
}

// Asks for the details text and keeps it in state_, where a later build of the page and
// emailFeedback read it. An empty answer is stored too, but the label keeps the text it has.
void SettingsView::loadFeedbackDetails() {
  QPointer<SettingsView> self(this);
  commands_.feedbackDetails([self](const QString& details) {
    if (!self) return;
    self->state_.fbDetailsText = details;
    // Shown in place: the page is not built again under a message being written (its caret and
    // focus stay) nor under anything that holds one of its controls.
    if (self->fbDetailsLabel_ && !details.isEmpty()) self->fbDetailsLabel_->setText(details);
  });
}

}  // namespace corvane::settings
