// The Setup page: how the product works, then four steps: a quality preset, the coding agents'
// hooks, reading selected text, and a test of the voice.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"

namespace corvane::settings {

using ui::systemFont;

namespace {

// Builds one line of the "How Corvane works" list. The symbol gets a fixed 18 pixel column, so the
// texts of successive rows start at the same place however wide each symbol is, and it is aligned
// to the top so that it stays beside the first line when the text wraps. The row has no parent
// yet; the layout it is put into adopts it.
QWidget* how(const QString& icon, const QString& text, Look look) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  QLabel* glyph = symbolLabel(icon, 13, look.ink());
  glyph->setFixedWidth(18);
  layout->addWidget(glyph, 0, Qt::AlignTop);
  layout->addWidget(textLabel(text, systemFont(12.5), look.ink(), true), 1);
  return row;
}

// The texts of `parts` that are not empty (keySentence's for shortcuts that are on), joined by
// `separator`; `without` when every one is empty.
QString keysLine(const QStringList& parts, const QString& separator, const QString& without = {}) {
  // Empty parts are dropped before joining, so a shortcut that is off leaves no stray separator:
  // {"", "B", "C"} with ", " gives "B, C", not ", B, C".
  QStringList kept;
  for (const QString& part : parts) {
    if (!part.isEmpty()) kept << part;
  }
  // Without a third argument, an all-empty list gives an empty string, which the "Try it" footer
  // relies on; the list at the top of the page passes a full sentence instead.
  return kept.isEmpty() ? without : kept.join(separator);
}

}  // namespace

// Builds the whole page afresh from the model's present values. None of the widgets is kept in a
// member, so a later change in the model reaches the screen through another build, not by updating
// these rows. The order of the pushes is the order on the page.
QWidget* SettingsView::setupPage() {
  const Look now = look();
  // Both labels are empty when their shortcut is off or missing. They are read once here and used
  // in several sections, so the page names the same keys throughout.
  const QString read = keyLabel(m_, QStringLiteral("read"));
  const QString selected = keyLabel(m_, QStringLiteral("selected"));
  std::vector<QWidget*> sections;

  // Each shortcut's sentence stands or falls on its own: with only "stop" on, the third row holds
  // just the stop sentence, and the hint about the Shortcuts page appears when all three are off.
  // The second row speaks of a tray only where the desktop has one.
  sections.push_back(new ui::PondSection(
      QStringLiteral("How Corvane works"), now,
      padded(column({how(QStringLiteral("bubble.left"),
                         QStringLiteral("When your coding agent finishes, Quib tells you what happened, in a few sentences."),
                         now),
                     how(QStringLiteral("menubar.rectangle"),
                         ui::desktopHasTray(services_.tray)
                             ? QStringLiteral("The duck in the tray: replies waiting, read again, stop, settings.")
                             : QStringLiteral("The Corvane button: replies waiting, read again, stop, settings."),
                         now),
                     how(QStringLiteral("keyboard"),
                         keysLine({ui::keySentence(read, QString(), QStringLiteral(" reads the tab you're in.")),
                                   ui::keySentence(selected, QString(), QStringLiteral(" reads what's selected, in any app.")),
                                   ui::keySentence(keyLabel(m_, QStringLiteral("stop")), QString(), QStringLiteral(" stops."))},
                                  QStringLiteral(" "), QStringLiteral("The shortcuts are off: set them on the Shortcuts page.")),
                         now)},
                    10),
             0, 3, 0, 3)));

  sections.push_back(setupQuality());

  // Claude Code has no approval step here, so it passes no warning. Codex passes one until its
  // hooks are trusted, but agentRow looks at it only for a connected agent: an unconnected Codex
  // shows the Connect button, not "Approve in Codex".
  sections.push_back(new ui::PondSection(
      QStringLiteral("2 \u00b7 Connect your coding agents"), now,
      column({agentRow(QStringLiteral("Claude Code"), QStringLiteral("claude"), m_.claudeConnected(), std::nullopt),
              rule(now),
              agentRow(QStringLiteral("Codex"), QStringLiteral("codex"), m_.codexConnected(),
                       m_.codexTrusted() ? std::nullopt
                                         : std::optional<QString>(QStringLiteral("Approve in Codex: /hooks")))}),
      footerLabel(QStringLiteral("Adds Corvane's hooks to ~/.claude/settings.json and ~/.codex/hooks.json. Your other "
                                 "hooks stay as they are. Codex skips new hooks until you approve them: run codex, "
                                 "type /hooks, approve Corvane's two."))));

  // Step 3: reading selected text.
  auto* access = new QWidget;
  auto* accessRow = new QHBoxLayout(access);
  accessRow->setContentsMargins(0, 5, 0, 5);
  accessRow->setSpacing(8);
  // The stretch of 1 gives the text all spare width, which keeps the state or the button at the
  // right edge.
  accessRow->addLayout(titleAndDetail(QStringLiteral("Selected text"),
                                      ui::keySentence(selected, QStringLiteral("Lets "),
                                                      QStringLiteral(" read what you've selected in any app, ChatGPT and "
                                                                     "terminals too."),
                                                      QStringLiteral("Its shortcut is off: set one on the Shortcuts page to "
                                                                     "read what you've selected in any app.")),
                                      now),
                       1);
  accessRow->addSpacing(4);
  // Either a plain state or something to press, decided while the page is built.
  if (m_.axTrusted()) {
    accessRow->addWidget(iconText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Nothing to allow"),
                                  systemFont(11.5), now.ink()));
  } else {
    auto* ask = new QVBoxLayout;
    ask->setSpacing(4);
    auto* allow = new ui::ChunkyButton(QStringLiteral("Allow"), now);
    allow->setFixedWidth(112);
    connect(allow, &QAbstractButton::clicked, this, [this] { askAccessibility(m_); });
    ask->addWidget(allow);
    // Tested at build time, so the link shows when a build happens after the wait has passed. It
    // goes under the Allow button, which stays usable, and makes the same request.
    if (accessibilityLooksStale(m_)) {
      auto* reset = new ClickArea;
      auto* face = new QHBoxLayout(reset);
      face->setContentsMargins(0, 0, 0, 0);
      QFont font = systemFont(11);
      font.setUnderline(true);
      face->addWidget(textLabel(QStringLiteral("Still off? Reset"), font, now.ink()));
      reset->letClicksThrough();
      connect(reset, &QAbstractButton::clicked, this, [this] { askAccessibility(m_); });
      ask->addWidget(reset, 0, Qt::AlignHCenter);
    }
    accessRow->addLayout(ask);
  }
  sections.push_back(new ui::PondSection(
      QStringLiteral("3 \u00b7 Read selected text (optional)"), now, access,
      footerLabel(QStringLiteral("The shortcut reads the text you last selected, straight from the desktop. A program "
                                 "can also hand Corvane text to read: ReadSelection on the session bus "
                                 "(com.morvessa.corvane)."))));

  auto* test = new ui::ChunkyButton(QStringLiteral("Test voice"), now);
  test->setAccessibleName(QStringLiteral("Test voice"));
  connect(test, &QAbstractButton::clicked, this, [this] { commands_.test(); });
  // Here the outer keySentence gets the joined phrases in place of a key, to put a space before
  // them and a full stop after. With both shortcuts on, the footer goes on with "… reads the tab
  // you're in, … catches you up."; with both off the joined text is empty and the space and full
  // stop go with it.
  sections.push_back(new ui::PondSection(
      QStringLiteral("4 \u00b7 Try it"), now, test,
      footerLabel(QStringLiteral("Then give your agent a task. When it's done, Quib tells you what happened.") +
                  ui::keySentence(keysLine({ui::keySentence(read, QString(), QStringLiteral(" reads the tab you're in")),
                                            ui::keySentence(keyLabel(m_, QStringLiteral("catchup")), QString(),
                                                            QStringLiteral(" catches you up"))},
                                           QStringLiteral(", ")),
                                  QStringLiteral(" "), QStringLiteral(".")))));
  return column(sections, 18);
}

// Builds step 1: the quality cards, the language menu, then rows that depend on the chosen engine.
// The preset in the model decides which card is marked, and a click on the first three runs the
// preset command rather than marking the card itself.
QWidget* SettingsView::setupQuality() {
  const Look now = look();
  const QString preset = m_.preset();
  // An empty state counts as ready, so the text about a missing model server appears only for a
  // non-empty state other than "ready".
  const bool appleReady = m_.appleAI().isEmpty() || m_.appleAI() == u"ready";
  // The chosen engine, which can differ from the one reading now. The key, credits and install
  // rows below follow this choice; only the "Now:" label follows the reading engine.
  const QString engine = m_.engine();
  // "Now:" names the voice that reads: the local one while a chosen cloud voice waits for its key.
  const QString reads = m_.readingEngine();
  // Any value other than "cloud" and "rivaru" is shown as "local".
  const QString engineLabel = reads == u"cloud" ? QStringLiteral("cloud")
                              : reads == u"rivaru" ? QStringLiteral("Rivaru")
                                                   : QStringLiteral("local");
  std::vector<QWidget*> rows;
  // The whole joined text after the colon belongs to the not-ready case. Its ending depends on who
  // writes the summaries: with a paid cloud writer through OpenRouter it ends "so the cloud model
  // writes them, through OpenRouter.", otherwise it says replies are read word for word.
  rows.push_back(new OptionCard(
      QStringLiteral("laptopcomputer"), QStringLiteral("On this computer"),
      appleReady ? QStringLiteral("Everything runs on your computer. Nothing leaves it. English only.")
                 : QStringLiteral("Rivaru speaks on your computer, English only. Summaries need a local model server "
                                  "(SUMWREN_URL, SUMWREN_MODEL), which is off or missing here, so ") +
                       (m_.cloudWriterPaid()
                            ? QStringLiteral("the cloud model writes them, through ") + cloudProviderName(m_.cloud()) +
                                  u'.'
                            : QStringLiteral("Quib reads replies word for word.")),
      {QStringLiteral("Free"), QStringLiteral("Private"), QStringLiteral("Demo or exported voice")}, preset == u"mac", false,
      now, [this] { commands_.preset(QStringLiteral("mac")); }));
  rows.push_back(rule(now));
  rows.push_back(new OptionCard(QStringLiteral("hare"), QStringLiteral("Fast"),
                                QStringLiteral("Short, quick summaries, spoken by the cloud voice."),
                                {QStringLiteral("~1.5 \u00a2 a reply"), QStringLiteral("Starts in ~1 s")},
                                preset == u"fast", false, now, [this] { commands_.preset(QStringLiteral("fast")); }));
  rows.push_back(rule(now));
  rows.push_back(new OptionCard(
      QStringLiteral("sparkles"), QStringLiteral("Best"),
      QStringLiteral("Fuller, more natural wording from Claude Haiku. Starts a moment later."),
      {QStringLiteral("~3 \u00a2 a reply"), QStringLiteral("Starts in ~1.5 s")}, preset == u"best", false, now,
      [this] { commands_.preset(QStringLiteral("best")); }));
  rows.push_back(rule(now));
  // Unlike the other cards, this one stores nothing: a click just opens the voice page, where the
  // choices are made. The current voice and writer are named only while the custom preset is in
  // force.
  rows.push_back(new OptionCard(
      QStringLiteral("slider.horizontal.3"), QStringLiteral("Custom"),
      preset == u"custom"
          ? QStringLiteral("Now: ") + engineLabel + QStringLiteral(" voice, written by ") + writerName() + u'.'
          : QStringLiteral("Choose the summary and the voice yourself."),
      {}, preset == u"custom", true, now, [this] { setPage(app::Page::voice); }));
  rows.push_back(rule(now));
  rows.push_back(languageMenu(QStringLiteral("Language")));

  // Goes by the chosen engine, not the reading one: while the key is missing another voice may be
  // reading, and the key field must still be offered.
  const bool cloudWithoutKey = engine == u"cloud" && !m_.hasVoiceKey();
  if (cloudWithoutKey && m_.hasVoiceTime()) {
    rows.push_back(rule(now));
    const auto left = m_.voiceTimeLeft();
    // Tests whether there is a figure, not its value: 0 still reads "About 0 read-outs of credits
    // left", and without a figure only the name of the credits shows.
    rows.push_back(textLabel(left ? QStringLiteral("About ") + QString::number(*left) +
                                        QStringLiteral(" read-outs of credits left")
                                  : QStringLiteral("Corvane credits"),
                             systemFont(11.5), now.ink(), true));
  }
  // Shown with or without credits, because a user's own key is used ahead of them, as the footer
  // says.
  if (cloudWithoutKey) {
    rows.push_back(rule(now));
    rows.push_back(keyField(QStringLiteral("openrouter"), false));
    // The note can be absent, and a null widget must not get into the list handed to column.
    if (QWidget* note = localVoiceNote()) rows.push_back(note);
  }
  // Cannot occur together with the key field above. With the cloud engine and a stored key neither
  // is added, and the section ends at the language menu.
  if (engine != u"cloud") {
    rows.push_back(rule(now));
    rows.push_back(installRow());
  }
  // Stays null when no key is missing, and the section is then built without a footer. Otherwise
  // the wording depends on credits: the key is an alternative when there are some and a
  // requirement when there are none.
  QWidget* footer = nullptr;
  if (cloudWithoutKey) {
    footer = m_.hasVoiceTime()
                 ? footerMarkdown(QStringLiteral("Or use your own OpenRouter key from ") + openRouterKeysLink() +
                                  QStringLiteral(". Your key goes first. ") + ui::writerUsesTheKey(), now)
                 : footerMarkdown(QStringLiteral("The cloud voice needs an OpenRouter key. Get one at ") +
                                  openRouterKeysLink() + QStringLiteral(". ") + ui::writerUsesTheKey(), now);
  }
  return new ui::PondSection(QStringLiteral("1 \u00b7 Pick a quality"), now, column(rows), footer);
}

// Makes one agent's row: its name at the left, and at the right its state with a Disconnect
// button, or a Connect button. `id` is what the commands receive; `name` is only shown.
QWidget* SettingsView::agentRow(const QString& name, const QString& id, bool connected,
                                const std::optional<QString>& warn) {
  const Look now = look();
  auto* row = new QWidget;
  row->setAccessibleName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(8);
  layout->addWidget(textLabel(name, systemFont(12.5, QFont::DemiBold), now.ink()));
  layout->addStretch(1);
  layout->addSpacing(4);
  if (connected) {
    // A warning takes the place of "Connected", but the agent still counts as connected, so
    // Disconnect is offered in both cases.
    layout->addWidget(warn ? iconText(QStringLiteral("exclamationmark.triangle.fill"), *warn,
                                      systemFont(11.5, QFont::DemiBold), now.ink())
                           : iconText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"),
                                      systemFont(11.5), now.ink()));
    // `id` is captured by value because the reference parameter may be gone by the time the button
    // is pressed.
    layout->addWidget(new ui::SmallButton(QStringLiteral("xmark"), QStringLiteral("Disconnect"), now, true, true,
                                          QString(), [this, id] { commands_.disconnectAgent(id); }));
  } else {
    // This local variable hides the inherited connect function, which is why the call below is
    // written QObject::connect.
    auto* connect = new ui::ChunkyButton(QStringLiteral("Connect"), now);
    connect->setAccessibleName(QStringLiteral("Connect"));
    // The same width as the Allow button of step 3, so the page's buttons match.
    connect->setFixedWidth(112);
    QObject::connect(connect, &QAbstractButton::clicked, this, [this, id] { commands_.connectAgent(id); });
    layout->addWidget(connect);
  }
  return row;
}

}  // namespace corvane::settings
