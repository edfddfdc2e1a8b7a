// The tour's eight screens: hello, how it works, the voice, the writer, the agents, the
// permissions, the practice keys and the finale. Each is rebuilt whenever what it shows changes
// (`signature`); every control writes the model first, then runs its hook-script sub-command.

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>

#include <algorithm>

#include "app/core/Hotkeys.hpp"
#include "app/core/InstallState.hpp"
#include "app/core/SharedTables.hpp"
#include "app/core/Model.hpp"
#include "app/shell/MarkIcon.hpp"
#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourHero.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourParts.hpp"
#include "app/tour/TourStory.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/LevelPicker.hpp"

namespace corvane::tour {

namespace {

// Used twice in the link label of voiceStatus(), as the address behind the link and as the text
// shown, so it must read well on screen too.
const QString openRouterKeys = QStringLiteral("https://openrouter.ai/keys");
const QString ollamaSite = QStringLiteral("ollama.com");

// Nothing comes back from here to the callers, so a handler can't tell whether the sub-command
// worked. What the screens show comes from the model, not from this call.
void run(const QStringList& args) { ui::runScript(args); }

// Cards side by side in equal shares, one under another in a column too narrow for that (a
// narrow work area: shares below their least width or below `leastShare`), so the screen never
// scrolls sideways nor holds cards taller than its room.
QWidget* stretchRow(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment align = Qt::AlignTop,
                    int leastShare = 0) {
  // The items are laid out in the order given, so the first one is leftmost, or topmost once the
  // cards stand one under another.
  auto* line = new QWidget;
  auto* layout = new ui::ShareRow(spacing, align, leastShare);
  line->setLayout(layout);
  for (QWidget* item : items) layout->addWidget(item);
  // The height of the row depends on its width: side by side it is about one card high, stacked it
  // is the cards' heights together. Height-for-width tells the layout around it to ask again when
  // the width changes.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  line->setSizePolicy(policy);
  return line;
}

// Makes a page child take the whole width (page() aligns its children to the left).
QWidget* wide(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();  // keeps height-for-width
  policy.setHorizontalPolicy(QSizePolicy::Expanding);
  widget->setSizePolicy(policy);
  widget->setProperty("tourWide", true);
  return widget;
}

QWidget* iconLabel(ui::Look look, const QString& icon, const QString& text, const QFont& font, const QColor& colour) {
  // pixelSize() is -1 for a font that was sized in points, so the glyph then falls back to 13
  // pixels. With a font of 20 pixels the glyph is 20 as well and matches its words.
  auto* glyph = textLabel(tourSymbol(icon), ui::symbolFont(font.pixelSize() > 0 ? font.pixelSize() : 13), colour);
  auto* words = textLabel(text, font, colour);
  (void)look;
  return row({glyph, words}, 6);
}

// Tells whether a request for the permission has gone unanswered for more than 5 seconds. Never
// asked and already granted both count as "fresh". At exactly 5 seconds the answer is still
// "fresh", just after it is "stale". The word changes with time alone, without any change in the
// model, so signature() has to be asked again for the change to be seen.
QString axLookSignature(const app::Model& m) {
  if (!m.axAskedAt() || m.axTrusted()) return QStringLiteral("fresh");
  const auto since = std::chrono::system_clock::now() - *m.axAskedAt();
  return since > std::chrono::seconds(5) ? QStringLiteral("stale") : QStringLiteral("fresh");
}

}  // namespace

// What a screen reads while it is built, and what can change while it is shown, has to be in its
// case here, or the screen keeps its old look. A new condition in a screen method therefore needs
// an entry here too. Step 1 has no case: its signature is the constant "1|".
QString Tour::signature(int step) const {
  QStringList parts;
  switch (step) {
    case 0:
      // hello() picks between the "Say hi" button and a line of text by this same call.
      parts << QString::number(voiceReady());
      break;
    case 2:
      // voiceStatus() and voicePicker() ask voiceReady(true), so the same call stands here and not
      // the plain one of step 0. The install status holds the progress text, so each new text
      // gives a new signature. An unknown amount of free credits is written as -1, which keeps it
      // apart from 0 left.
      parts << m_.engine() << m_.language() << m_.installStatus() << QString::number(voiceReady(true))
            << m_.readingEngine()
            << QString::number(m_.hasVoiceKey()) << QString::number(m_.voiceTimeLeft().value_or(-1))
            << m_.voicePicks().value(m_.voiceKey());
      break;
    case 3:
      // The key counts because the key field in the cloud column is there only until the model has
      // one. cloud() and cloudModel() decide which cloud models are listed and which is selected.
      parts << m_.summarizer() << m_.appleAI() << m_.mode() << m_.cloud() << m_.cloudModel()
            << QString::number(m_.hasKey());
      break;
    case 4: {
      // agent() looks for the same two folders to say whether an agent was found. Checking the
      // disk here lets the card change when an agent is installed while the tour is open.
      const QDir home(QString::fromStdString(m_.paths().home));
      parts << QString::number(m_.claudeConnected()) << QString::number(m_.codexConnected())
            << QString::number(m_.codexTrusted()) << QString::number(home.exists(QStringLiteral(".claude")))
            << QString::number(home.exists(QStringLiteral(".codex")));
      break;
    }
    case 5:
      // axLookSignature() is in here so that the "Still off? Reset" button can appear once the 5
      // seconds have passed, though nothing in the model has changed.
      parts << QString::number(m_.axTrusted()) << axLookSignature(m_) << ui::shortcutLabel(QStringLiteral("selected"));
      // The ids are part of the text, so a terminal that starts or quits changes it as well. One
      // without an answer yet is entered as 1.
      for (const QString& id : runningTerminals()) parts << id << QString::number(terminals_.value(id, 1));
      break;
    case 6: {
      // Sorted so that the order of the presses doesn't matter: "read" then "jump" and "jump" then
      // "read" both give "jump,read".
      QStringList pressed(keys_.pressed().begin(), keys_.pressed().end());
      pressed.sort();
      parts << pressed.join(QLatin1Char(','));  // the lit key changes in place (updatePracticeKeys)
      // Both forms of a shortcut are needed: the card draws its keys from the combination in the
      // model, while the hint under it uses shortcutLabel(). A command without a combination
      // counts as switched off, as it does in practice().
      for (const QString& cmd : TourKeys::practiced())
        parts << app::comboLabel(m_.hotkeys().value(cmd, app::Combo::off())) << ui::shortcutLabel(cmd);
      break;
    }
    case 7:
      // autoRead() decides which of the two listening cards is on, and the "read" shortcut is
      // named in the text of the second.
      parts << QString::number(m_.autoRead()) << ui::shortcutLabel(QStringLiteral("read"));
      break;
    default:
      break;
  }
  // The step comes first so that two screens with equal parts still differ. With reading on and a
  // shortcut label of "F5", step 7 gives "7|1|F5".
  return QString::number(step) + QLatin1Char('|') + parts.join(QLatin1Char('|'));
}

// Builds a new widget tree on each call. The numbers must stay in line with the cases in
// signature(), and a step outside 0 to 6 ends up at the finale.
QWidget* Tour::buildScreen(int step) {
  switch (step) {
    case 0: return hello();
    case 1: return how();
    case 2: return voice();
    case 3: return writer();
    case 4: return agents();
    case 5: return permissions();
    case 6: return practice();
    default: return finale();
  }
}

// ---- 0 hello ----------------------------------------------------------------------------------

QWidget* Tour::hello() {
  QFont kickerFont = roundedFont(11, QFont::Bold);
  kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
  auto* text = new QWidget;
  auto* textColumn = new QVBoxLayout(text);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(18);
  auto* titles = new QWidget;
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(6);
  titleColumn->addWidget(textLabel(QStringLiteral("WELCOME TO CORVANE"), kickerFont, look_.muted()));
  titleColumn->addWidget(textLabel(QStringLiteral("Meet Quib."), ui::displayFont(66), look_.ink()));
  auto* pill = new QLabel(QStringLiteral("out loud."));
  pill->setObjectName(QStringLiteral("outLoud"));
  pill->setFont(ui::displayFont(26));
  // The background is the voice orange in each look, so the text has a fixed dark colour.
  // look_.ink() changes with the look and could be hard to read on it.
  pill->setStyleSheet(QStringLiteral("QLabel { color: #23201C; background: %1; border-radius: 8px; padding: 1px 10px; }")
                          .arg(ui::voiceOrange().name()));
  // The pill leans 2 degrees anticlockwise: drawn into a turned picture.
  pill->adjustSize();
  // Both pictures have twice the pixels and a device pixel ratio of 2, so they stay sharp while
  // the drawing is done in the pill's own units. A pill of 120 x 40 gets 240 x 80 pixels and is
  // still painted as 120 x 40.
  QPixmap straight(pill->size() * 2);
  straight.setDevicePixelRatio(2);
  straight.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background that render() paints by default. With it
  // the corners outside the rounded pill would be filled instead of transparent.
  pill->render(&straight, QPoint(), QRegion(), QWidget::DrawChildren);
  // The 8 extra units give the turned corners room. At 2 degrees a pill 120 wide grows about 120 x
  // 0.035 = 4 units in height, and without the margin its corners would be cut off.
  QPixmap turned(QSize(pill->width() + 8, pill->height() + 8) * 2);
  turned.setDevicePixelRatio(2);
  turned.fill(Qt::transparent);
  {
    // The painter lives in a block of its own so that it has finished with the picture before the
    // label takes it below.
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin goes to the middle of the picture first and the pill is then drawn from minus
    // half its size, so it turns about its own centre. Rotating before the move would swing it off
    // to the side. A negative angle is anticlockwise, because y grows downwards.
    painter.translate((pill->width() + 8) / 2.0, (pill->height() + 8) / 2.0);
    painter.rotate(-2);
    painter.drawPixmap(QPointF(-pill->width() / 2.0, -pill->height() / 2.0), straight);
  }
  auto* pillView = new QLabel;
  pillView->setObjectName(QStringLiteral("outLoud"));
  pillView->setPixmap(turned);
  // The label holds a picture, so a screen reader would find no text in it without this name.
  pillView->setAccessibleName(QStringLiteral("out loud."));
  // The pill served only as the source of the picture. It never had a parent, so nothing else
  // would free it.
  delete pill;
  titleColumn->addWidget(row({textLabel(QStringLiteral("Your coding agents,"), ui::displayFont(26), look_.ink()), pillView}, 10));
  textColumn->addWidget(titles);
  auto* intro = textLabel(QStringLiteral("Claude Code and Codex write long replies, in lots of tabs. Quib listens to every one, "
                                         "tells you what happened in a few natural sentences, and shows you which tab needs you."),
                          ui::systemFont(14.5), look_.muted(), true);
  intro->setMaximumWidth(440);
  textColumn->addWidget(intro);
  // Each build of this screen makes a new hero and points hero_ at it, so a pointer copied from
  // hero_ earlier still means the hero of the previous build.
  hero_ = new TourHero(m_, look_, mood(), !still_);
  auto* heroBox = new QWidget;
  auto* heroLayout = new QVBoxLayout(heroBox);
  heroLayout->setContentsMargins(0, 8, 0, 0);
  heroLayout->addWidget(hero_);
  auto* top = new QWidget;
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(0, 0, 0, 0);
  topRow->setSpacing(20);
  topRow->addWidget(text, 0, Qt::AlignTop);
  // The stretch pushes the hero to the right edge. It has room to do so because wide() below lets
  // the row take the whole width of the page.
  topRow->addStretch(1);
  topRow->addWidget(heroBox, 0, Qt::AlignTop);
  wide(top);
  QWidget* chips = row({new Chip(look_, QStringLiteral("ear"), QStringLiteral("Hear every reply")),
                        new Chip(look_, QStringLiteral("bell"), QStringLiteral("Know who needs you")),
                        new Chip(look_, QStringLiteral("arrow.uturn.left"), QStringLiteral("Back to the tab in one key"))},
                       8);
  QWidget* greeting;
  // Without a voice there is nothing to play, so a line of text takes the button's place. Its "two
  // screens from here" counts from step 0 to step 2 and has to change if the steps are reordered.
  if (voiceReady()) {
    auto* hi = new SymbolChunky(look_, QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Say hi, Quib"), 13.5, false);
    hi->setFixedWidth(180);
    connect(hi, &QAbstractButton::clicked, hi, [] { run({QStringLiteral("hello")}); });
    greeting = hi;
  } else {
    greeting = iconLabel(look_, QStringLiteral("speaker.wave.2"),
                         QStringLiteral("Quib says hi as soon as it has a voice, two screens from here."),
                         ui::systemFont(12), look_.muted());
  }
  greeting->setObjectName(QStringLiteral("greeting"));
  return page({top, chips, greeting});
}

// ---- 1 how ------------------------------------------------------------------------------------

QWidget* Tour::how() {
  auto* story = new TourStory(m_, look_, still_);
  // The story may grow but not shrink below the height it asks for, so a low page can't squeeze
  // it.
  story->setMinimumHeight(story->sizeHint().height());
  return page({heading(look_, QStringLiteral("HOW IT WORKS"), QStringLiteral("A wall of text in. Two sentences out."),
                           QStringLiteral("When your agent finishes, a small model writes the gist and a natural voice says it. "
                                          "Your Claude tokens aren't touched.")),
                   wide(story),
                   row({new Chip(look_, QStringLiteral("text.alignleft"), QStringLiteral("A writer makes the gist")),
                        new Chip(look_, QStringLiteral("waveform"), QStringLiteral("A voice says it")),
                        new Chip(look_, QStringLiteral("globe"), QStringLiteral("7 languages"))},
                       8)});
}

// ---- 2 voice ----------------------------------------------------------------------------------

QWidget* Tour::voice() {
  // Makes the click handler for one engine card. The inner lambda holds its own copy of the engine
  // name, since it runs long after this function has returned. A new engine changes signature(),
  // and the rebuilt screen then shows the other card as chosen, with the voices and status of that
  // engine.
  auto choose = [this](const QString& engine) {
    return [this, engine] {
      m_.setEngine(engine);
      run({QStringLiteral("engine"), engine});
    };
  };
  // Each card compares the engine with its own id, so an engine that is neither "rivaru" nor
  // "cloud" leaves both unselected.
  auto* local = new PickCard(look_, QStringLiteral("laptopcomputer"), QStringLiteral("On this computer"),
                             QStringLiteral("Rivaru runs on your computer. Nothing leaves it. English only."),
                             QStringLiteral("Free · demo or exported voice"), m_.engine() == QLatin1String("rivaru"),
                             choose(QStringLiteral("rivaru")));
  auto* cloud = new PickCard(look_, QStringLiteral("cloud"), QStringLiteral("In the cloud"),
                             QStringLiteral("Natural voices through OpenRouter. Nothing to download."),
                             QStringLiteral("Free voices included"), m_.engine() == QLatin1String("cloud"),
                             choose(QStringLiteral("cloud")));
  QWidget* middle = row({languageMenu(), nullptr, voiceStatus()}, 14);
  return page({heading(look_, QStringLiteral("1 · THE VOICE"), QStringLiteral("Give Quib a voice."),
                           QStringLiteral("This is who speaks. Next you pick who writes what Quib says.")),
                   wide(stretchRow({local, cloud}, 12)), wide(middle), wide(voicePicker())});
}

QWidget* Tour::languageMenu() {
  const auto& table = app::languages();
  // A language code that isn't in the table shows the second entry on the button, while no entry
  // in the menu is ticked. at(1) throws when the table has fewer than two languages, so it must
  // keep at least two.
  auto current = std::find_if(table.begin(), table.end(), [&](const app::Language& l) { return l.code == m_.language(); });
  const app::Language& shown = current != table.end() ? *current : table.at(1);
  auto* button = new CapsuleButton(QString(), shown.flag + QStringLiteral("  ") + shown.nativeName,
                                   {ui::systemFont(12, QFont::DemiBold), look_.ink(), withAlpha(look_.paper(), 0.7),
                                    look_.ink(), 1.5, 12, 7, 10, false});
  button->setObjectName(QStringLiteral("languageMenu"));
  // The menu is a child of the button, so it goes with it when the screen is rebuilt.
  auto* menu = new QMenu(button);
  for (const auto& language : table) {
    QAction* item = menu->addAction(language.flag + QStringLiteral("  ") + language.nativeName);
    item->setData(language.code);
    item->setCheckable(true);
    item->setChecked(language.code == m_.language());
    // The code is copied into the handler because the loop variable is a reference that is gone by
    // the time of a click. The language also filters the voices in voicePicker(), so a new one
    // brings a different row of voices.
    connect(item, &QAction::triggered, this, [this, code = language.code] {
      m_.setLanguage(code);
      run({QStringLiteral("lang"), code});
    });
  }
  // popup() returns at once, so the click handler doesn't wait for a choice. The menu opens with
  // its top left corner at the bottom left corner of the button.
  connect(button, &QAbstractButton::clicked, button, [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  return row({textLabel(QStringLiteral("Quib speaks"), ui::systemFont(12.5, QFont::DemiBold), look_.ink()), button}, 8);
}

// Four states, tested in this order: a voice is ready, the cloud engine lacks what it needs, the
// voice on this computer can be set up, or its setup is running. The "voiceStatus" property names
// the state as "ready", "key", "download" or "downloading".
QWidget* Tour::voiceStatus() {
  QWidget* status;
  if (voiceReady(true)) {
    auto* hear = new SymbolChunky(look_, QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Hear Quib"), 13.5, true);
    hear->setFixedWidth(160);
    connect(hear, &QAbstractButton::clicked, hear, [] { run({QStringLiteral("hello")}); });
    // Free credits are mentioned only for the cloud engine, without a key of the user's own, and
    // when the amount is known. A known amount of 0 is still shown, since the test is whether
    // there is a value and not whether it is above zero.
    const auto left = m_.voiceTimeLeft();
    if (m_.engine() == QLatin1String("cloud") && !m_.hasVoiceKey() && left) {
      status = row({textLabel(QStringLiteral("Free credits: about %1 read-outs").arg(*left), ui::systemFont(11.5), look_.muted()),
                    hear},
                   12);
    } else {
      status = hear;
    }
    status->setProperty("voiceStatus", QStringLiteral("ready"));
  } else if (m_.engine() == QLatin1String("cloud")) {
    status = new QWidget;
    auto* column = new QVBoxLayout(status);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // No handler is attached here. Once the model has a voice key, hasVoiceKey() changes
    // signature(), and a rebuild shows what then applies.
    auto* key = new ui::KeyField(QStringLiteral("openrouter"), false, look_);
    key->setObjectName(QStringLiteral("keyField"));
    key->setFixedWidth(330);
    column->addWidget(key, 0, Qt::AlignRight);
    // The link's colour in the text itself: the label's palette does not reach rich-text links,
    // which were drawn in the toolkit's dark blue, unreadable on the night look.
    auto* link = new QLabel(
        QStringLiteral("Get one at <a href=\"%1\" style=\"color: %2;\">%1</a>").arg(openRouterKeys, look_.ink().name()));
    link->setFont(ui::systemFont(11));
    link->setTextFormat(Qt::RichText);
    // WindowText colours the words in front of the link, which have no colour of their own in the
    // HTML.
    QPalette colours = link->palette();
    colours.setColor(QPalette::WindowText, look_.muted());
    colours.setColor(QPalette::Link, look_.ink());
    link->setPalette(colours);
    // One of two ways, never both: QLabel opens the address itself when external links are on, and
    // it then doesn't emit linkActivated. With openUrl set the label has to stay passive, so that
    // the click reaches that function.
    if (setup_.openUrl) {
      connect(link, &QLabel::linkActivated, this, [this](const QString& url) { setup_.openUrl(QUrl(url)); });
    } else {
      link->setOpenExternalLinks(true);
    }
    column->addWidget(link, 0, Qt::AlignRight);
    auto* writer = textLabel(ui::writerUsesTheKey(), ui::systemFont(11), look_.muted());
    writer->setObjectName(QStringLiteral("writerUsesTheKey"));
    writer->setWordWrap(true);
    writer->setAlignment(Qt::AlignRight);
    // As wide as the key field above, so that the wrapped lines end up under it.
    writer->setFixedWidth(330);
    column->addWidget(writer, 0, Qt::AlignRight);
    // Without a key the hook script reads with the voice on this computer when it is there.
    if (const std::optional<QString> meanwhile = ui::localVoiceReadsMeanwhile(m_)) {
      auto* local = textLabel(*meanwhile, ui::systemFont(11), look_.muted());
      local->setObjectName(QStringLiteral("localVoiceReads"));
      local->setWordWrap(true);
      local->setAlignment(Qt::AlignRight);
      local->setFixedWidth(330);
      column->addWidget(local, 0, Qt::AlignRight);
    }
    status->setProperty("voiceStatus", QStringLiteral("key"));
  } else {
    // The status is free text with three special values. Empty means no setup is under way, and
    // "done" can get here when a setup has ended but voiceReady(true) still says no, so the button
    // is offered again. Any other text is taken as progress and shown as it is.
    const QString progress = m_.installStatus();
    if (progress.isEmpty() || progress == QLatin1String("done") || progress == QLatin1String("failed")) {
      const bool failed = progress == QLatin1String("failed");
      const QString size = m_.install().size;
      // A failure comes before the size. With a size of "90 MB" the button reads "Download the
      // voice · 90 MB", without one "Set up the voice", and after a failure "Try again" in both
      // cases.
      const QString label = failed           ? QStringLiteral("Try again")
                            : size.isEmpty() ? QStringLiteral("Set up the voice")
                                             : QStringLiteral("Download the voice · ") + size;
      auto* download = new SymbolChunky(look_, failed ? QStringLiteral("arrow.clockwise") : QStringLiteral("arrow.down"),
                                        label, 13, false);
      download->setFixedWidth(270);
      // "Starting…" is neither empty nor "done" or "failed", so the next build shows the progress
      // line in place of the button. Setting it before the command runs keeps a second click from
      // starting the setup twice. The command is read from the model at the click, not when the
      // button was made.
      connect(download, &QAbstractButton::clicked, this, [this] {
        m_.setInstallStatus(QStringLiteral("Starting…"));
        run({m_.install().cmd});
      });
      // Under the button: what setting up does here, or why it failed.
      QLabel* note = textLabel(failed ? app::installFailureText(m_.installProblem()) : m_.localVoiceOffer(),
                               ui::systemFont(11), failed ? look_.ink() : look_.muted());
      // The note has to wrap, since both the offer and the reason for a failure can be longer than
      // the button above is wide.
      note->setWordWrap(true);
      note->setObjectName(QStringLiteral("installNote"));
      status = new QWidget;
      auto* column = new QVBoxLayout(status);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(4);
      column->addWidget(download, 0, Qt::AlignRight);
      column->addWidget(note);
      status->setProperty("voiceStatus", QStringLiteral("download"));
    } else {
      auto* spinner = textLabel(QStringLiteral("◌"), ui::systemFont(13), look_.muted());
      status = row({spinner, textLabel(progress, ui::systemFont(12), look_.muted())}, 8);
      status->setProperty("voiceStatus", QStringLiteral("downloading"));
    }
  }
  // Set once here for each of the four states, so the widget can be found by one name whichever
  // state it shows.
  status->setObjectName(QStringLiteral("voiceStatus"));
  return status;
}

QWidget* Tour::voicePicker() {
  // A voice is a row of strings: language, engine and id come first and are required, so shorter
  // rows are skipped. Column 3 goes on the capsule, 4 and 5 make up the tooltip and "0" in column
  // 6 marks a free voice. Each of these later columns is checked before use, because a row may end
  // early.
  const std::vector<app::VoiceRow> table = setup_.voices();
  std::vector<app::VoiceRow> rows;
  for (const auto& voiceRow : table)
    if (voiceRow.size() >= 3 && voiceRow[0] == m_.language() && voiceRow[1] == m_.engine()) rows.push_back(voiceRow);
  // A stable sort keeps voices that app::voiceOrder ranks as equal in the order of the table, so
  // they don't change places between builds.
  std::stable_sort(rows.begin(), rows.end(), app::voiceOrder);
  QString selected;
  // A saved pick wins even when its voice is not among the rows, and then no capsule is marked as
  // chosen.
  if (m_.voicePicks().contains(m_.voiceKey())) selected = m_.voicePicks().value(m_.voiceKey());
  else if (!rows.empty()) {
    // Without a pick the default is the first match in the table itself, not in the sorted rows,
    // so the marked voice need not be the first one in the strip.
    for (const auto& voiceRow : table)
      if (voiceRow.size() >= 3 && voiceRow[0] == m_.language() && voiceRow[1] == m_.engine()) {
        selected = voiceRow[2];
        break;
      }
  }
  // As many voices as fit whole on the line, the chosen one always among them, the rest behind
  // "+N more", which lists them: a row that scrolled sideways without a bar showed its last voice
  // cut at the edge, and a mouse wheel did not move it.
  auto* more = new CapsuleButton(QString(), QString(),
                                 {ui::systemFont(12, QFont::DemiBold), look_.ink(), withAlpha(look_.paper(), 0.7),
                                  look_.ink(), 1.5, 11, 6, 10, false});
  more->setObjectName(QStringLiteral("moreVoices"));
  more->setToolTip(QStringLiteral("The other voices"));
  auto* strip = new FitRow(6, more);
  strip->setObjectName(QStringLiteral("voiceRow"));
  strip->setContentsMargins(0, 2, 0, 2);
  for (const auto& voiceRow : rows) {
    const bool on = voiceRow[2] == selected;
    const bool free = voiceRow.size() > 6 && voiceRow[6] == QLatin1String("0");
    // The capsule gets empty text when the row has no column 3. The name comes from
    // app::voiceName(), which is also what the "+N more" menu should list, since that menu reads
    // the capsule's accessible name.
    auto* button = new VoiceCapsule(look_, voiceRow.size() > 3 ? voiceRow[3] : QString(), app::voiceName(voiceRow), free, on);
    button->setObjectName(voiceRow[2]);
    button->setProperty("selected", on);
    button->setToolTip((voiceRow.size() > 4 ? voiceRow[4] : QString()) + QStringLiteral(" by ") +
                       (voiceRow.size() > 5 ? voiceRow[5] : QString()) + QStringLiteral(". Click to hear it."));
    // The whole map is taken, changed and set again, so picks stored under other keys are kept.
    // voiceKey() is read at the click, and the pick is part of signature(), which is how the mark
    // moves to the new voice.
    connect(button, &QAbstractButton::clicked, this, [this, id = voiceRow[2]] {
      auto picks = m_.voicePicks();
      picks.insert(m_.voiceKey(), id);
      m_.setVoicePicks(picks);
      run({QStringLiteral("vx"), id, m_.language()});
    });
    // The chosen voice stays in view, also when it was picked from behind "+N more".
    strip->add(button, on);
  }
  // The menu is made anew on each click, because which voices are hidden depends on the width of
  // the strip at that moment. WA_DeleteOnClose frees it when it closes, or the menus would pile up
  // on the button.
  connect(more, &QAbstractButton::clicked, strip, [strip, more] {
    auto* menu = new QMenu(more);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QWidget* hidden : strip->hidden()) {
      // The cast holds because the loop above adds nothing but VoiceCapsule widgets to the strip.
      // Adding another kind of widget there would break it.
      auto* voice = static_cast<VoiceCapsule*>(hidden);
      QAction* item = menu->addAction(voice->accessibleName());
      item->setCheckable(true);
      item->setChecked(voice->selected());
      item->setToolTip(voice->toolTip());
      // Clicking the hidden capsule runs the same handler as a click in the row, so saving the
      // pick and playing the voice are written once. The capsule is the context object, so the
      // connection ends if it is destroyed first.
      QObject::connect(item, &QAction::triggered, voice, [voice] { voice->click(); });
    }
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  // Disabling the strip disables the capsules in it, so no voice can be picked before one can
  // speak.
  strip->setEnabled(voiceReady(true));
  if (!voiceReady(true)) {
    // The fade shows the disabled state and is made just for that case. The strip owns the effect,
    // so it needs no cleanup, and the rebuilt strip starts without one.
    auto* fade = new QGraphicsOpacityEffect(strip);
    fade->setOpacity(0.45);
    strip->setGraphicsEffect(fade);
  }
  auto* picker = new QWidget;
  auto* layout = new QHBoxLayout(picker);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(textLabel(QStringLiteral("Voice"), ui::systemFont(12.5, QFont::DemiBold), look_.ink()));
  // The strip gets all the width the label leaves. How many voices fit before "+N more" follows
  // from that width.
  layout->addWidget(strip, 1);
  return picker;
}

// ---- 3 writer ---------------------------------------------------------------------------------

// In a share narrower than this a writer card's subtitle takes so many lines that the card is
// taller than a low window's room for the screen (1024 x 600 at scale 2): the cards then stand
// one under another, each as wide as the page.
constexpr int writerCardLeast = 200;

QWidget* Tour::writer() {
  // Makes the click handler for one writer card, with its own copy of the id, as choose does in
  // voice().
  auto chooseWriter = [this](const QString& id) {
    return [this, id] {
      m_.setSummarizer(id);
      run({QStringLiteral("model"), id});
    };
  };
  const QString writerId = m_.summarizer();
  // Exactly one card is on, whatever the id. "auto" counts as the cloud model, and an id that is
  // neither "apple", "cloud" nor "auto" is taken as the name of an Ollama model.
  const bool appleOn = writerId == QLatin1String("apple");
  const bool cloudOn = writerId == QLatin1String("cloud") || writerId == QLatin1String("auto");
  const bool ollamaOn = !appleOn && !cloudOn;
  // The model's answer comes first, and setup_.appleOK() is asked only while that answer is still
  // empty. A text other than "ready" therefore counts as not ready without asking further.
  const bool appleReady = m_.appleAI() == QLatin1String("ready") || (m_.appleAI().isEmpty() && setup_.appleOK());
  // Until the local model server answers, the hook script hands the replies to the cloud writer
  // when a key pays for it, else reads them as written.
  const QString appleSubtitle =
      appleReady ? QStringLiteral("Your local model server answers. Nothing leaves this computer.")
                 : QStringLiteral("Needs SUMWREN_URL and SUMWREN_MODEL (Ollama or llama.cpp). Until ") +
                       (m_.cloudWriterPaid() ? QStringLiteral("then: the cloud model.")
                                             : QStringLiteral("then: word for word."));
  // "apple" is the id that summarizer() holds and the script receives, although the card is titled
  // "Local model". The title can change freely, the id can't.
  auto* apple = new PickCard(look_, QStringLiteral("sparkle"), QStringLiteral("Local model"), appleSubtitle,
                             QStringLiteral("Free · Private"), appleOn, chooseWriter(QStringLiteral("apple")));
  // The handler sets the first of knownWriterModels, whichever Ollama model was in use before. The
  // card can be chosen without Ollama too; its subtitle then says what is needed.
  auto* ollama = new PickCard(look_, QStringLiteral("hare"), QStringLiteral("Ollama"),
                              setup_.ollamaFound() ? QStringLiteral("A small model in Ollama, on your computer.")
                                                   : QStringLiteral("Needs Ollama from ") + ollamaSite + QStringLiteral(" first."),
                              QStringLiteral("Free · Private"), ollamaOn, chooseWriter(QString::fromLatin1(app::knownWriterModels[0])));
  auto* cloud = new PickCard(look_, QStringLiteral("cloud"), QStringLiteral("Cloud model"),
                             QStringLiteral("The best wording, through OpenRouter."), QString::fromLatin1(app::cloudWriterFromPrice),
                             cloudOn, chooseWriter(QStringLiteral("cloud")));

  static const std::map<QString, QString> hints = {
      {QStringLiteral("brief"), QStringLiteral("Just the outcome, in one sentence.")},
      {QStringLiteral("detailed"), QStringLiteral("The outcome, context and next steps.")},
      {QStringLiteral("full"), QStringLiteral("Everything in the reply, spoken naturally.")},
  };
  // The map has no entry for the ordinary level. That mode, and any value not known here, gets the
  // hint about 2–4 sentences.
  const auto hint = hints.find(m_.mode());
  const QString levelHint = hint != hints.end() ? hint->second : QStringLiteral("The key points, in 2–4 short sentences.");
  auto* levelColumn = new QWidget;
  auto* levelLayout = new QVBoxLayout(levelColumn);
  levelLayout->setContentsMargins(0, 0, 0, 0);
  levelLayout->setSpacing(8);
  auto* hintLabel = textLabel(levelHint, ui::systemFont(12), look_.muted());
  hintLabel->setObjectName(QStringLiteral("levelHint"));
  levelLayout->addWidget(row({textLabel(QStringLiteral("How much you hear"), ui::systemFont(12.5, QFont::DemiBold), look_.ink()),
                              hintLabel, nullptr},
                             8));
  // The level is itself the sub-command: choosing "brief" runs the script with "brief" and nothing
  // else. The hint above changes because mode() is part of signature().
  auto* levels = new ui::LevelSwitch(ui::levelOptions(), m_.mode(), look_, [this](const QString& level) {
    m_.setMode(level);
    run({level});
  });
  levels->setObjectName(QStringLiteral("levels"));
  levelLayout->addWidget(levels);
  // Keeps the label and the switch at the top when the column is given more height than they need.
  levelLayout->addStretch(1);

  // The cloud model's column goes under the level's where the page is too narrow for both.
  auto* columns = new QWidget;
  auto* columnsLayout = new ui::ShareRow(24, Qt::AlignTop);
  columns->setLayout(columnsLayout);
  columnsLayout->addWidget(levelColumn);
  // The choice of cloud model and its key field matter only for the cloud writer, so for the other
  // two the level has the row to itself.
  if (cloudOn) {
    auto* cloudColumn = new QWidget;
    cloudColumn->setObjectName(QStringLiteral("cloudColumn"));
    auto* cloudLayout = new QVBoxLayout(cloudColumn);
    cloudLayout->setContentsMargins(0, 0, 0, 0);
    cloudLayout->setSpacing(8);
    cloudLayout->addWidget(textLabel(QStringLiteral("Cloud model"), ui::systemFont(12.5, QFont::DemiBold), look_.ink()));
    ui::Options choices = {{QStringLiteral("google/gemini-2.5-flash-lite"), QStringLiteral("Flash-Lite · fastest")},
                           {QStringLiteral("anthropic/claude-haiku-4.5"), QStringLiteral("Haiku · most natural")}};
    // A model set elsewhere that isn't one of the two is put in front, so the switch can show it
    // as chosen. Its label is what follows the last slash: "vendor/small-model" becomes
    // "small-model". Without a slash lastIndexOf() gives -1, the cut starts at 0 and the whole
    // name is used.
    const QString current = m_.cloudModel();
    const bool listed = std::any_of(choices.begin(), choices.end(), [&](const auto& c) { return c.first == current; });
    if (!listed && m_.cloud() == QLatin1String("openrouter") && !current.isEmpty())
      choices.insert(choices.begin(), {current, current.mid(current.lastIndexOf(QLatin1Char('/')) + 1)});
    // The script is given the provider along with the model, so choosing a model here also settles
    // on OpenRouter.
    auto* models = new ui::LevelSwitch(choices, current, look_, [this](const QString& id) {
      m_.setCloudModel(id);
      run({QStringLiteral("cloud"), QStringLiteral("openrouter"), id});
    });
    models->setObjectName(QStringLiteral("cloudModels"));
    cloudLayout->addWidget(models);
    // This asks hasKey(), while the voice screen asks hasVoiceKey(). signature() lists each under
    // its own step, so the field goes away once the model has the key.
    if (!m_.hasKey()) {
      auto* key = new ui::KeyField(QStringLiteral("openrouter"), false, look_);
      key->setObjectName(QStringLiteral("keyField"));
      cloudLayout->addWidget(key);
    }
    cloudLayout->addStretch(1);
    columnsLayout->addWidget(cloudColumn);
  }
  // Three cards of at least 200 with two gaps of 12 need 3 x 200 + 2 x 12 = 624 pixels. On a
  // narrower page they stand one under another.
  return page({heading(look_, QStringLiteral("2 · THE WRITER"), QStringLiteral("Who writes what Quib says?"),
                           QStringLiteral("A small model turns each long reply into a few spoken sentences, in your language. "
                                          "Your Claude tokens aren't touched.")),
                   wide(stretchRow({apple, ollama, cloud}, 12, Qt::AlignVCenter, writerCardLeast)), wide(columns)});
}

// ---- 4 agents ---------------------------------------------------------------------------------

QWidget* Tour::agent(const QString& id, const QString& name, const QString& icon, bool connected,
                     const std::optional<QString>& warning) {
  // The id does three jobs: object name, name of the folder in the home directory and argument for
  // the script. "claude" looks for ".claude" and runs "connect claude", so it must fit all of
  // them.
  auto* card = new Card(look_, connected);
  card->setObjectName(id);
  card->setMinimumHeight(120 + 32);
  auto* body = card->box();
  body->setSpacing(10);
  // Found means that the folder exists, nothing more. It affects just the line under the name: an
  // agent that wasn't found can still be connected.
  const bool found = QDir(QString::fromStdString(m_.paths().home)).exists(QStringLiteral(".") + id);
  auto* names = new QWidget;
  auto* namesColumn = new QVBoxLayout(names);
  namesColumn->setContentsMargins(0, 0, 0, 0);
  namesColumn->setSpacing(2);
  namesColumn->addWidget(textLabel(name, ui::displayFont(21), look_.ink()));
  namesColumn->addWidget(textLabel(found ? QStringLiteral("Found on this computer") : QStringLiteral("Not found on this computer yet"),
                                   ui::systemFont(11.5), look_.muted()));
  body->addWidget(row({new IconBox(look_, icon, connected), names, nullptr}, 10));
  if (connected) {
    auto* unplug = new CapsuleButton(QString(), QStringLiteral("Unplug"),
                                     {ui::systemFont(11.5), look_.muted(), QColor(), QColor(), 0, 0, 0, 10, false});
    // The model isn't written here. The card turns back to "Connect" when the model reports the
    // agent as disconnected, which changes signature(). The id is copied into the handler because
    // the parameter is a reference.
    connect(unplug, &QAbstractButton::clicked, unplug, [id] { run({QStringLiteral("disconnect"), id}); });
    body->addWidget(row({new DoneMark(look_, QStringLiteral("Connected")), nullptr, unplug}, 8));
    // A warning is shown on a connected card alone, so callers may pass one without checking the
    // connection first.
    if (warning) {
      auto* note = new QWidget;
      auto* noteRow = new QHBoxLayout(note);
      noteRow->setContentsMargins(0, 0, 0, 0);
      noteRow->setSpacing(6);
      noteRow->addWidget(textLabel(tourSymbol(QStringLiteral("exclamationmark.triangle.fill")), ui::symbolFont(12), ui::voiceOrange()),
                         0, Qt::AlignTop);
      // The stretch lets the text take the rest of the row and wrap there, while the sign stays
      // beside its first line.
      noteRow->addWidget(textLabel(*warning, ui::systemFont(11.5, QFont::DemiBold), ui::voiceOrange(), true), 1);
      note->setObjectName(QStringLiteral("warning"));
      body->addWidget(note);
    }
  } else {
    auto* plug = new SymbolChunky(look_, QString(), QStringLiteral("Connect"), 13.5, false);
    // As with "Unplug", the card waits for the model to report the connection, so it doesn't claim
    // "Connected" before that.
    connect(plug, &QAbstractButton::clicked, plug, [id] { run({QStringLiteral("connect"), id}); });
    body->addWidget(plug);
  }
  // Takes up the spare height, so the contents stay at the top of a card that is taller than they
  // are.
  body->addStretch(1);
  return card;
}

QWidget* Tour::agents() {
  // Depends on the approval alone, not on whether Codex is connected. agent() leaves the warning
  // out for a card that isn't.
  const std::optional<QString> codexWarning =
      m_.codexTrusted() ? std::nullopt
                        : std::optional<QString>(QStringLiteral("One more step: in Codex, type /hooks and approve Corvane's two."));
  return page(
      {heading(look_, QStringLiteral("3 · YOUR AGENTS"), QStringLiteral("Plug in your agents."),
               QStringLiteral("Corvane listens through a few small hooks. Your other hooks stay as they are, and you can unplug any time.")),
       wide(stretchRow({agent(QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("terminal"), m_.claudeConnected(),
                              std::nullopt),
                        agent(QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("chevron.left.forwardslash.chevron.right"),
                              m_.codexConnected(), codexWarning)},
                       12)),
       wide(textLabel(QStringLiteral("Works in any terminal on this desktop, VS Code and Cursor too. A jump brings the agent's window to the front."),
                      ui::systemFont(12), look_.muted(), true))});
}

// ---- 5 permissions ----------------------------------------------------------------------------

QWidget* Tour::accessibilityStatus() {
  // Three looks: granted, an "Allow" button, and "Allow" with a reset below it once a request has
  // stayed unanswered for more than 5 seconds.
  if (m_.axTrusted()) return new DoneMark(look_, QStringLiteral("Nothing to allow"));
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* allow = new SymbolChunky(look_, QString(), QStringLiteral("Allow"), 13, false);
  allow->setFixedWidth(110);
  // With askAccessibility set, the request is left entirely to it. Without it the handler just
  // notes the time, which starts the 5 seconds after which the reset is offered. The cast is
  // needed because the system clock may count in finer steps than microseconds, and such a time
  // doesn't convert by itself.
  connect(allow, &QAbstractButton::clicked, this, [this] {
    if (setup_.askAccessibility) setup_.askAccessibility();
    else m_.setAxAskedAt(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  });
  column->addWidget(allow, 0, Qt::AlignHCenter);
  // Asks the same function as signature(), so the button and the signature go by the same rule. A
  // test of its own here could differ, and the reset would then not appear on time.
  if (axLookSignature(m_) == QLatin1String("stale")) {
    auto* reset = new CapsuleButton(QString(), QStringLiteral("Still off? Reset"),
                                    {ui::systemFont(11), look_.ink(), QColor(), QColor(), 0, 0, 0, 10, true});
    // Without a reset function the click does nothing.
    connect(reset, &QAbstractButton::clicked, this, [this] {
      if (setup_.resetAccessibility) setup_.resetAccessibility();
    });
    column->addWidget(reset, 0, Qt::AlignHCenter);
  }
  return box;
}

QWidget* Tour::terminalStatus() {
  const std::vector<QString> running = runningTerminals();
  QWidget* status;
  // Tested first because std::all_of is true for an empty list, and "Allowed" would then be shown
  // with no terminal running. Below, an id must have an answer before its value counts, so a
  // terminal that hasn't been checked never passes as allowed. One that isn't allowed is enough to
  // bring up the button.
  if (running.empty()) {
    status = new DoneMark(look_, QStringLiteral("Nothing to allow"));
    status->setProperty("terminalStatus", QStringLiteral("none"));
  } else if (std::all_of(running.begin(), running.end(),
                         [&](const QString& id) { return terminals_.contains(id) && terminals_.value(id) == automationAllowed; })) {
    status = new DoneMark(look_, QStringLiteral("Allowed"));
    status->setProperty("terminalStatus", QStringLiteral("allowed"));
  } else {
    // Not checked yet, or refused: the desktop has no settings page for this, so "Allow" checks
    // again.
    auto* allow = new SymbolChunky(look_, QString(), QStringLiteral("Allow"), 13, false);
    allow->setFixedWidth(110);
    // The answers are kept in terminals_, which signature() reads, so a new answer there changes
    // this row.
    connect(allow, &QAbstractButton::clicked, this, [this] { checkTerminals(true); });
    status = allow;
    status->setProperty("terminalStatus", QStringLiteral("allow"));
  }
  status->setObjectName(QStringLiteral("terminalStatus"));
  return status;
}

QWidget* Tour::permissions() {
  // Builds one row of the card: icon, title with a tag, explanation, and at the right the widget
  // that shows the state. That widget is made by the caller and handed over to the row's layout.
  // The tag is a CapsuleButton used as a badge, with no click handler.
  auto permission = [this](const QString& icon, const QString& title, const QString& tag, const QString& text, QWidget* trailing) {
    auto* titleLine = row({textLabel(title, ui::systemFont(13.5, QFont::DemiBold), look_.ink()),
                           new CapsuleButton(QString(), tag,
                                             {ui::systemFont(10.5, QFont::DemiBold), look_.muted(), QColor(),
                                              withAlpha(look_.ink(), 0.35), 1, 7, 2, 10, false}),
                           nullptr},
                          7);
    auto* words = new QWidget;
    auto* column = new QVBoxLayout(words);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(titleLine);
    column->addWidget(textLabel(text, ui::systemFont(12), look_.muted(), true));
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new IconBox(look_, icon, false));
    // The text takes the spare width and wraps in it, so the state at the right keeps its own
    // size.
    layout->addWidget(words, 1);
    layout->addSpacing(10);
    layout->addWidget(trailing);
    return line;
  };
  auto* card = new Card(look_, false);
  auto* box = card->box();
  // Two wordings are passed along, one to be built around the shortcut and one for a shortcut that
  // is off. The shortcut is part of signature() for this step.
  box->addWidget(permission(QStringLiteral("hand.point.up.left"), QStringLiteral("Selected text"), QStringLiteral("optional"),
                            ui::keySentence(ui::shortcutLabel(QStringLiteral("selected")),
                                            QStringLiteral("Read selected text in any app with "), QStringLiteral("."),
                                            QStringLiteral("Read selected text in any app: its shortcut is off in Settings → Shortcuts.")),
                            accessibilityStatus()));
  box->addSpacing(10);
  box->addWidget(new ui::PondRule(look_));
  box->addSpacing(10);
  box->addWidget(permission(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Window switching"), QStringLiteral("for jumping"),
                            QStringLiteral("Jump straight to the terminal window that's talking."), terminalStatus()));
  box->addSpacing(10);
  box->addWidget(new ui::PondRule(look_));
  box->addSpacing(10);
  // This row is the same in each state, so it needs no entry in signature().
  box->addWidget(permission(QStringLiteral("mic.slash"), QStringLiteral("Microphone"), QStringLiteral("not needed"),
                            QStringLiteral("Corvane only notices that an app uses the mic, and pauses so you can talk."),
                            new DoneMark(look_, QStringLiteral("Nothing to allow"))));
  return page({heading(look_, QStringLiteral("4 · PERMISSIONS"), QStringLiteral("Almost nothing to allow."),
                           QStringLiteral("Corvane never records you. Replies only go to the writer and the voice you picked.")),
                   wide(card)});
}

// ---- 6 practice -------------------------------------------------------------------------------

QWidget* Tour::practice() {
  // The commands are the keys for the shortcuts and the names of the cards. signature() goes
  // through TourKeys::practiced() instead, so a command added here has to be there as well, or a
  // changed shortcut wouldn't reach its card.
  static const std::array<std::pair<const char*, const char*>, 3> table = {{
      {"read", "Read the tab you're in"},
      {"jump", "Jump to the tab that's talking"},
      {"catchup", "What did I miss?"},
  }};
  std::vector<QWidget*> cards;
  for (const auto& [cmdText, labelText] : table) {
    const QString cmd = QString::fromLatin1(cmdText);
    // Done means pressed at some point and stays on; lit is just the latest key. After "read" and
    // then "jump", both cards are done and only "jump" is lit.
    const bool done = keys_.pressed().contains(cmd);
    const bool lit = keys_.last() == cmd;
    // A command missing from the hotkeys is treated as switched off.
    auto* card = new PracticeCard(look_, app::comboParts(m_.hotkeys().value(cmd, app::Combo::off())), done, lit);
    card->setObjectName(cmd);
    card->setFixedHeight(130 + 32);
    auto* body = card->box();
    body->setSpacing(12);
    body->addWidget(textLabel(QString::fromUtf8(labelText), ui::systemFont(13.5, QFont::DemiBold), look_.ink(), true));
    body->addStretch(1);
    if (done) {
      body->addWidget(new DoneMark(look_, QStringLiteral("Nice")));
    } else {
      // An empty label means that the shortcut is off. The hint then says where to set it, instead
      // of "Press" with nothing after it.
      const QString keys = ui::shortcutLabel(cmd);
      auto* hint = textLabel(keys.isEmpty() ? QStringLiteral("Off in Settings → Shortcuts") : QStringLiteral("Press ") + keys,
                             ui::systemFont(11.5), look_.muted());
      hint->setObjectName(QStringLiteral("hint"));
      body->addWidget(hint);
    }
    cards.push_back(card);
  }
  // 3 is the number of rows in the table above and has to follow it. Until then the closing text
  // explains how to do the same with the mouse.
  const bool all = keys_.pressed().size() >= 3;
  auto* closing = textLabel(all ? QStringLiteral("You've got it. Quib handles the rest.")
                                : QStringLiteral("Or use Quib: click reads, double-click jumps to the tab, right-click opens quick "
                                                 "controls. All keys: Settings → Shortcuts."),
                            ui::systemFont(12.5, all ? QFont::DemiBold : QFont::Normal), all ? look_.ink() : look_.muted(), true);
  closing->setObjectName(QStringLiteral("closing"));
  // The cards are listed one by one because stretchRow() takes an initializer list, which can't be
  // made from a vector. A fourth row in the table would need its own entry here.
  return page({heading(look_, QStringLiteral("5 · YOUR KEYS"), QStringLiteral("Three keys. That's it."),
                           QStringLiteral("Try them now. Nothing gets read while you practise.")),
                   wide(stretchRow({cards[0], cards[1], cards[2]}, 12, Qt::AlignVCenter)), wide(closing)});
}

// ---- 7 finale ---------------------------------------------------------------------------------

QWidget* Tour::finale() {
  // Without a system tray the item is the stand-in "Corvane" button: the texts say so.
  const bool tray = ui::desktopHasTray(setup_.tray);
  // The two cards show the two values of autoRead(), so exactly one of them is on.
  auto* every = new ListenCard(look_, QStringLiteral("speaker.wave.3.fill"), QStringLiteral("Read every reply"),
                               QStringLiteral("Quib speaks as soon as an agent finishes. Great for long tasks."), m_.autoRead(),
                               [this] {
                                 // The setting becomes the sub-command "on" here and "off" in the
                                 // other card. The new value changes signature(), which moves the
                                 // mark to the chosen card.
                                 m_.setAutoRead(true);
                                 run({QStringLiteral("on")});
                               });
  every->setObjectName(QStringLiteral("every"));
  auto* asked = new ListenCard(look_, QStringLiteral("hand.tap"), QStringLiteral("Only when I ask"),
                               ui::keySentence(ui::shortcutLabel(QStringLiteral("read")), QString(), QStringLiteral(" or a click on Quib."),
                                               QStringLiteral("A click on Quib.")) +
                                   (tray ? QStringLiteral(" Replies wait in the tray.")
                                         : QStringLiteral(" Replies wait behind the Corvane button.")),
                               !m_.autoRead(), [this] {
                                 m_.setAutoRead(false);
                                 run({QStringLiteral("off")});
                               });
  asked->setObjectName(QStringLiteral("asked"));
  auto* mark = new QLabel;
  // With a ratio of 2 the image is shown at half its size in pixels, which keeps the mark sharp on
  // a dense screen.
  QImage icon = shell::markIcon(2, look_.ink());
  icon.setDevicePixelRatio(2);
  mark->setPixmap(QPixmap::fromImage(icon));
  const QString findMe = tray ? QStringLiteral("Find me in the tray") : QStringLiteral("Find me on the Corvane button");
  // The hints go on to a second line where the screen is too narrow for them side by side.
  auto* hints = new QWidget;
  auto* flow = new ui::FlowLayout(22, 10);
  flow->setContentsMargins(0, 0, 0, 0);
  hints->setLayout(flow);
  // The hints flow in the order listed here, so on a narrow screen the last one is the first to
  // move to the next line.
  for (QWidget* hint : {row({mark, textLabel(findMe, ui::systemFont(12.5, QFont::DemiBold), look_.ink())}, 8),
                        iconLabel(look_, QStringLiteral("hand.draw"), QStringLiteral("Drag Quib anywhere on your desktop"),
                                  ui::systemFont(12.5, QFont::DemiBold), look_.ink()),
                        iconLabel(look_, QStringLiteral("arrow.counterclockwise"), QStringLiteral("Settings → Welcome tour plays this again"),
                                  ui::systemFont(12.5), look_.muted())})
    flow->addWidget(hint);
  return page({heading(look_, QStringLiteral("ALL SET"), QStringLiteral("Quib's ready."),
                           QStringLiteral("One last thing: how do you want to listen?")),
                   wide(stretchRow({every, asked}, 12)), hints});
}

}  // namespace corvane::tour
