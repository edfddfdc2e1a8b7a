/*
 * Shows the settings window's sidebar and page, or the tour, and keeps them in step with the model
 * by building them again. Setters write state_ and call refresh(), while signals from the model,
 * the updates and the recorder queue one through scheduleRefresh(). refresh() first takes a page
 * the model asks for, then compares signature() with the one last built, and rebuild() replaces
 * the whole frame if that or the page differs. Controls run commands or change the model, and the
 * result comes back as a signal. Desktop calls go through SettingsServices.
 */
#include "app/settings/SettingsView.hpp"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Scenes.hpp"
#include "platform/desktop/LoginItem.hpp"

namespace corvane::settings {

using app::Page;
using ui::systemFont;

QString pageTitle(Page page) {
  switch (page) {
    case Page::setup: return QStringLiteral("Setup");
    case Page::general: return QStringLiteral("General");
    case Page::voice: return QStringLiteral("Voice & summary");
    case Page::quib: return QStringLiteral("Quib & Pill");
    case Page::shortcuts: return QStringLiteral("Shortcuts");
    case Page::feedback: return QStringLiteral("Feedback");
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that checks
  // enum switches can report a page added without a title.
  return {};
}

QString pageIcon(Page page) {
  switch (page) {
    case Page::setup: return QStringLiteral("checklist");
    case Page::general: return QStringLiteral("gearshape");
    case Page::voice: return QStringLiteral("person.wave.2");
    case Page::quib: return QStringLiteral("pawprint");
    case Page::shortcuts: return QStringLiteral("keyboard");
    case Page::feedback: return QStringLiteral("bubble.left");
  }
  return {};
}

QString keyLabel(const app::Model& m, const QString& cmd) {
  // A command without an entry is labelled like one whose shortcut is off.
  return app::comboLabel(m.hotkeys().value(cmd, app::Combo::off()));
}

QString cloudProviderName(const QString& cloud) {
  // Every value but "anthropic", the empty one too, is named OpenRouter.
  return cloud == u"anthropic" ? QStringLiteral("Anthropic") : QStringLiteral("OpenRouter");
}

void askAccessibility(app::Model& m) {
  // The time has to be cast because the system clock may tick finer than microseconds, and chrono
  // does not round implicitly. accessibilityLooksStale() counts from this moment.
  m.setAxAskedAt(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  m.reload();
}

// Needs an earlier request that is still without effect: 3 seconds after asking the answer is
// false, after 6 it is true. Without a request, or with the permission given, it is false.
bool accessibilityLooksStale(const app::Model& m) {
  if (m.axTrusted() || !m.axAskedAt()) return false;
  return std::chrono::system_clock::now() - *m.axAskedAt() > std::chrono::seconds(5);
}

QLabel* footerLabel(const QString& text) {
  QLabel* label = textLabel(text, systemFont(11.5), Qt::black, true);
  return label;
}

QLabel* footerMarkdown(const QString& markdown, ui::Look look) {
  return markdownLabel(markdown, systemFont(11.5), look.muted(), look.ink());
}

QString openRouterKeysLink() { return QStringLiteral("[openrouter.ai/keys](https://openrouter.ai/keys)"); }
QString openRouterModelsLink() { return QStringLiteral("[openrouter.ai/models](https://openrouter.ai/models)"); }
QString anthropicConsoleLink() {
  return QStringLiteral("[console.anthropic.com](https://console.anthropic.com/settings/keys)");
}

// An argument beats the first run, and the first one with a known name wins. An unknown name does
// not end the search; when none fits, the first run opens Setup and later ones General.
Page firstPage(const QStringList& arguments, bool firstRun) {
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1String("--page="))) continue;
    // 7 is the length of "--page=".
    QString name = argument.mid(7);
    // Three further names lead to the voice page; firstStep() tells "voices" apart from the other
    // two.
    if (name == u"voices" || name == u"summary" || name == u"engine") name = QStringLiteral("voice");
    if (const auto page = app::pageFromRawValue(name)) return *page;
  }
  return firstRun ? Page::setup : Page::general;
}

QString firstStep(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("--page=voices")) ? QStringLiteral("voice") : QStringLiteral("summary");
}

// Matches by prefix, so an argument that goes on after "--tour" counts as well.
bool firstTour(const QStringList& arguments, bool firstRun) {
  if (firstRun) return true;
  for (const QString& argument : arguments) {
    if (argument.startsWith(QLatin1String("--tour"))) return true;
  }
  return false;
}

QUrl feedbackMail(const QString& kind, const QString& text, bool details, const QString& detailsText) {
  QString body = text;
  // The details follow the message after a blank line and a dash, and only when the user wants
  // them sent and there are some.
  if (details && !detailsText.isEmpty()) body += QStringLiteral("\n\n\u2014 ") + detailsText;
  const QString subject = QStringLiteral("Corvane feedback (") + kind + QStringLiteral(")");
  // Every reserved character of the values travels escaped, so a "&" or "+" in the message stays.
  const QByteArray query = "subject=" + QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body);
  QUrl url(QStringLiteral("mailto:") + QString::fromLatin1(feedbackAddress));
  // The query is percent-encoded already, so it is taken as it stands: "a & b" travels as
  // "a%20%26%20b".
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

QString homeShown(const QString& folder, const QString& home) {
  // The slash in the comparison keeps a neighbour apart: with the home "/home/quib",
  // "/home/quib/x" becomes "~/x", but "/home/quibble/x" stays whole. The root as home is left out,
  // since every path would match it.
  if (!home.isEmpty() && home != u"/" && folder.startsWith(home + u'/')) return u'~' + folder.mid(home.size());
  return folder;
}

QString uninstallDetail(const QString& stateFolder, const QString& appSettings, const QString& home) {
  return QStringLiteral("Quib leaves Claude Code and Codex, and the app goes to the Trash. Your settings and credits "
                        "stay in ") +
         homeShown(stateFolder, home) + QStringLiteral(" and ") + homeShown(appSettings, home) + u'.';
}

// The real desktop behind the view's calls; settingsPictures() fills in only the voices instead.
// `tour` is not assigned here, and without it the view shows no tour.
SettingsServices SettingsServices::forDesktop() {
  SettingsServices s;
  s.setLoginItem = [](bool on) {
    try {
      if (on) platform::desktop::registerLoginItem(QCoreApplication::applicationFilePath().toStdString());
      else platform::desktop::unregisterLoginItem();
    } catch (const std::exception&) {
      // The reload shows what the desktop really has.
    }
  };
  s.confirmUninstall = [](const QString& detail) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Uninstall Corvane?"), QStringLiteral("Uninstall Corvane?"));
    box.setInformativeText(detail);
    QPushButton* uninstall = box.addButton(QStringLiteral("Uninstall"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Escape and closing the box count as the reject button, Cancel, so only a press on Uninstall
    // itself confirms.
    return box.clickedButton() == uninstall;
  };
  s.installedCopy = [] { return app::findRunningCopy(); };
  s.trash = [](const QString& path) { return QFile::moveToTrash(path); };
  s.tell = [](const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane"), message);
    box.exec();
  };
  s.quit = [] { QApplication::quit(); };
  s.open = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
  s.voices = []() -> const std::vector<app::VoiceRow>& { return app::voiceTable(); };
  s.desktopDark = [] { return ui::desktopIsDark(); };
  return s;
}

SettingsView::SettingsView(app::Model& m, app::Commands& commands, app::Updates& up, ShortcutRecorder& recorder,
                           SettingsServices services, const QStringList& arguments, bool firstRun, QWidget* parent)
    : QWidget(parent),
      m_(m),
      commands_(commands),
      up_(up),
      recorder_(recorder),
      services_(std::move(services)),
      launchArguments_(arguments),
      tourArguments_(arguments) {
  state_.page = firstPage(arguments, firstRun);
  state_.step = firstStep(arguments);
  // Without a tour to build, a first run goes straight to the page chosen above. services_ is
  // asked because the parameter has been moved from.
  state_.tour = firstTour(arguments, firstRun) && services_.tour;
  // The window holds the smallest size (700 x 520 where the screen has room for it).
  setAttribute(Qt::WA_TranslucentBackground);
  // Made before the first frame: later siblings lie on top, so the sky stays behind every frame
  // built afterwards.
  auto* sky = new ui::Sky(look(), false, this);
  sky->keepStarsClearOf(this);
  sky_ = sky;
  connect(&m_, &app::Model::changed, this, [this] { scheduleRefresh(); });
  connect(&up_, &app::Updates::readyChanged, this, [this] { scheduleRefresh(); });
  connect(&up_, &app::Updates::answered, this, [this] { scheduleRefresh(); });
  connect(&recorder_, &ShortcutRecorder::changed, this, [this] { scheduleRefresh(); });
  // Reads the state again when the user comes back to the app, since files and permissions may
  // have changed in the meantime.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) m_.reload();
  });
  rebuild(true);
}

// Stops a recording still running on the shortcuts page. The recorder is held by reference and has
// to outlive the view.
SettingsView::~SettingsView() { leavingPage(page()); }

// Worked out at each call from the model's setting and the desktop's, so nothing has to be kept up
// to date. Without the desktopDark service the desktop counts as light.
Look SettingsView::look() const {
  return Look{ui::nightLook(m_.panelLook(), services_.desktopDark ? services_.desktopDark() : false)};
}

// Runs the refresh at once, even from the click on a sidebar row that it replaces. That works
// because rebuild() deletes the old frame later. A page request waiting in the model wins over the
// page given here.
void SettingsView::setPage(Page page) {
  state_.page = page;
  refresh();
}

void SettingsView::setStep(const QString& step) {
  state_.step = step;
  refresh();
}

void SettingsView::setTour(bool shown) {
  state_.tour = shown && services_.tour;
  // The sidebar's tour button starts the tour with the arguments the window was opened with, not
  // those of a later start that showTourFor() kept.
  if (shown) tourArguments_ = launchArguments_;
  // However the tour ends, it leaves the user on Setup.
  if (!shown) state_.page = Page::setup;
  refresh();
}

void SettingsView::showTourFor(const QStringList& arguments) {
  if (!services_.tour) return;
  // A page asked for in the same start lies under the tour instead of closing it.
  takePageRequest();
  tourArguments_ = arguments;
  // Has to follow takePageRequest(), which switches the tour off whenever it finds a request.
  state_.tour = true;
  // Built again even when a tour shows already: each showing starts from its own arguments.
  rebuild(shownPage_ != state_.page);
}

// Handles the arguments of a later start while the view exists. With "--page=voices" and "--tour"
// the voice page is opened first, closing any tour on show, and the new tour is then laid over it.
void SettingsView::askedFor(const QStringList& arguments) {
  const bool pageAsked = std::any_of(arguments.begin(), arguments.end(), [](const QString& argument) {
    return argument.startsWith(QLatin1String("--page="));
  });
  if (pageAsked) {
    state_.step = firstStep(arguments);
    // The page goes through the model's request, which the refresh below takes up. A name that is
    // not known leads to General, as this is no first run.
    m_.setSettingsPage(firstPage(arguments, false));
    refresh();
  }
  if (firstTour(arguments, false)) showTourFor(arguments);
}

void SettingsView::appear() {
  m_.reload();
  // Copied after the reload, so the draft starts from the model name now stored and not from the
  // one read earlier.
  state_.modelDraft = m_.cloudModel();
  unfocus();
  commands_.usage();
  refresh();
  if (page() == Page::feedback) loadFeedbackDetails();
}

// Acts after 50 ms, once focus handed out while the window is shown or rebuilt has settled, and on
// whichever window is active by then. With no active window nothing happens. The timer is dropped
// if the view is destroyed first.
void SettingsView::unfocus() {
  QTimer::singleShot(50, this, [] {
    if (QWidget* window = QApplication::activeWindow()) {
      if (QWidget* focused = window->focusWidget()) focused->clearFocus();
    }
  });
}

void SettingsView::scheduleRefresh() {
  // Several signals in a row lead to one refresh: the first sets the flag, and the others return
  // here until the timer has run.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  // Never rebuild inside the handler of a control that is about to be replaced.
  QTimer::singleShot(0, this, [this] {
    // Cleared before the refresh, so a change signalled while it runs can queue the next one.
    refreshQueued_ = false;
    refresh();
  });
}

void SettingsView::takePageRequest() {
  if (const auto requested = m_.settingsPage()) {
    state_.tour = false;
    state_.page = *requested;
    // A request counts once. Left in the model, it would bring the user back to that page at every
    // refresh.
    m_.setSettingsPage(std::nullopt);
  }
}

void SettingsView::refresh() {
  takePageRequest();
  // Checked apart from the signature, because the tour's signature does not name the page beneath
  // it. Before the first build shownPage_ is empty and differs from every page.
  const bool pageChanged = shownPage_ != state_.page;
  // With nothing new the widgets stay, and with them the scroll position, the focus and text being
  // typed.
  if (!pageChanged && signature() == shown_) return;
  rebuild(pageChanged);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_.onDeviceShown();  // its pages show the on-device model's readiness
  appear();
}

// A hidden window must not go on recording a shortcut; the page itself stays chosen for the next
// showing.
void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  leavingPage(page());
}

void SettingsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The look can follow the desktop's dark mode, which shows up as a palette change. The look is
  // part of the signature, so a palette change that leaves it alone costs no rebuild.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) scheduleRefresh();
}

void SettingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sky_->setGeometry(rect());
  // Sky and frame are in no layout of the view, so their size is set by hand. A resize can come
  // before the first frame exists.
  if (frame_) frame_->setGeometry(rect());
}

// Called on a change of page, on hiding and on destruction, so stop() can come more than once for
// one visit and also when nothing is being recorded.
void SettingsView::leavingPage(Page page) {
  // The shortcuts page stops a recording when it goes away, so the global shortcuts work again.
  if (page == Page::shortcuts) recorder_.stop();
}

// Joins the values a rebuild depends on into one string. A value that a page shows but that is
// missing here would change without the page following. The model draft is left out, so a change
// to it alone does not rebuild the page.
QString SettingsView::signature() const {
  // The tour keeps its own state: it is built again only when the look changes.
  if (state_.tour) return QStringLiteral("tour ") + (look().night ? u'n' : u'd');
  QStringList parts;
  auto flag = [&](bool on) { parts << (on ? QStringLiteral("1") : QStringLiteral("0")); };
  // "-" keeps an unknown count apart from a count of 0.
  auto count = [&](const app::OptionalCount& n) { parts << (n ? QString::number(*n) : QStringLiteral("-")); };
  flag(look().night);
  parts << app::rawValue(page()) << state_.step << state_.fbKind;
  flag(state_.otherModel);
  flag(state_.fbDetails);
  flag(state_.tour);
  parts << m_.preset() << m_.appleAI() << m_.engine() << m_.summarizer() << m_.cloud() << m_.cloudModel()
        << m_.language() << m_.installStatus() << m_.welcomeLevel() << m_.pet() << m_.panelLook() << m_.voiceKey();
  for (bool on : {m_.hasVoiceKey(), m_.hasVoiceTime(), m_.claudeConnected(), m_.codexConnected(), m_.codexTrusted(),
                  m_.axTrusted(), m_.hasKey(), m_.engineInstalled(), m_.projectVoices(), m_.loginItem(), m_.alerts(),
                  m_.welcome(), m_.micStop(), m_.duck(), m_.showPet(), m_.pill(), m_.captions(), m_.warm()}) {
    flag(on);
  }
  count(m_.voiceTimeLeft());
  count(m_.creditsLeft());
  parts << QString::number(m_.avgChars());
  QStringList models(m_.ollamaModels().begin(), m_.ollamaModels().end());
  // Sorted so that the same names in another order do not look like a change.
  models.sort();
  parts << models.join(u',');
  for (auto pick = m_.voicePicks().begin(); pick != m_.voicePicks().end(); ++pick) parts << pick.key() + u'=' + *pick;
  for (auto combo = m_.hotkeys().begin(); combo != m_.hotkeys().end(); ++combo) {
    parts << combo.key() + u'=' + QString::number(combo->key) + u'/' + QString::number(combo->mods);
  }
  QStringList taken(m_.hotkeysTaken().begin(), m_.hotkeysTaken().end());
  taken.sort();
  parts << taken.join(u',') << recorder_.cmd().value_or(QString());
  for (const auto& [cmd, note] : recorder_.notes()) parts << cmd + u'=' + note;
  parts << up_.ready().value_or(QString()) << up_.version() << up_.answer().value_or(QString());
  // The unit separator is not expected in any of the values, so "a" followed by "bc" cannot read
  // the same as "ab" followed by "c".
  return parts.join(QChar(0x1f));
}

void SettingsView::rebuild(bool pageChanged) {
  // Runs before the old page is taken down. A rebuild of the same page does not count as leaving
  // it, so a running recording goes on.
  if (pageChanged && shownPage_ && shownPage_ != state_.page) leavingPage(*shownPage_);
  // The same page keeps its place and a new one starts at the top. Read now, because scroll_ is
  // cleared below.
  const int scrolled = (!pageChanged && scroll_) ? scroll_->verticalScrollBar()->value() : 0;
  const Look now = look();
  static_cast<ui::Sky*>(sky_)->setLook(now);
  QWidget* old = frame_;
  if (old) {
    // This may run inside the click handler of a control in the old frame, so the frame is hidden
    // now and deleted once control is back in the event loop.
    old->hide();
    old->deleteLater();
  }
  // These all point into the old frame. While the tour shows they stay empty, which is why users
  // of scroll_ test it first.
  sidebarRows_.clear();
  tourButton_ = nullptr;
  scroll_ = nullptr;
  content_ = nullptr;
  tourView_ = nullptr;

  frame_ = new QWidget(this);
  frame_->setAttribute(Qt::WA_TranslucentBackground);
  // Children without a palette of their own inherit this colour.
  setTextColour(frame_, now.ink());
  auto* layout = new QHBoxLayout(frame_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (state_.tour && services_.tour) {
    tourView_ = services_.tour(now, tourArguments_, [this] { setTour(false); }, frame_);
    layout->addWidget(tourView_);
  } else {
    layout->addWidget(buildSidebar());
    auto* divider = new QWidget(frame_);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, withOpacity(now.ink(), 0.15));
    divider->setPalette(palette);
    layout->addWidget(divider);
    layout->addWidget(buildPage(), 1);
  }
  frame_->setGeometry(rect());
  // A child added to a window that is already visible stays hidden until it is shown.
  frame_->show();
  shown_ = signature();
  shownPage_ = state_.page;
  if (scroll_) {
    // The page's height is known once its layout has run.
    scroll_->widget()->adjustSize();
    // The bar limits the value to its range. Set before the page has its height, the position
    // would fall back to 0; on a page that got shorter it ends at the bottom.
    scroll_->verticalScrollBar()->setValue(scrolled);
  }
  if (pageChanged) {
    unfocus();
    // The first build happens in the constructor, before the window is seen; appear() loads the
    // details for that case.
    if (page() == Page::feedback && shownBefore_) loadFeedbackDetails();
  }
  shownBefore_ = true;
}

QWidget* SettingsView::buildSidebar() {
  const Look now = look();
  auto* bar = new QWidget;
  auto* stack = new QVBoxLayout(bar);
  stack->setContentsMargins(17, 34, 17, 16);
  stack->setSpacing(24);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new ui::Logo(1.5, bar));
  auto* name = new QLabel(QStringLiteral("Corvane"), bar);
  name->setFont(ui::displayFont(22));
  setTextColour(name, now.ink());
  header->addWidget(name);
  header->addStretch(1);
  stack->addLayout(header);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(5);
  for (const Page p : app::allPages) {
    const bool selected = p == page();
    auto* row = new ClickArea(bar);
    row->setAccessibleName(pageTitle(p));
    row->setSelected(selected);
    // The chosen page is marked by an ink fill, and its text changes to the colour that reads on
    // ink. The other rows have no fill, so the sky shows through.
    row->setBackground(selected ? now.ink() : Qt::transparent, Qt::transparent, 0, 11);
    const QColor text = selected ? onInkText(now) : now.ink();
    auto* face = new QHBoxLayout(row);
    face->setContentsMargins(13, 10, 13, 10);
    face->setSpacing(8);
    face->addWidget(symbolLabel(pageIcon(p), 15, text));
    face->addWidget(textLabel(pageTitle(p), systemFont(13, selected ? QFont::DemiBold : QFont::Medium), text), 1);
    // After both labels are added, since it reaches only children that exist.
    row->letClicksThrough();
    connect(row, &QAbstractButton::clicked, this, [this, p] { setPage(p); });
    rows->addWidget(row);
    sidebarRows_.push_back(row);
  }
  stack->addLayout(rows);
  stack->addStretch(1);

  tourButton_ = new ClickArea(bar);
  tourButton_->setAccessibleName(QStringLiteral("Welcome tour"));
  tourButton_->setToolTip(QStringLiteral("Meet Quib again: voice, agents, permissions and keys, step by step"));
  tourButton_->setBackground(Qt::transparent, now.ink(), 1.5, 11);
  auto* face = new QHBoxLayout(tourButton_);
  face->setContentsMargins(13, 9, 13, 9);
  face->addWidget(iconText(QStringLiteral("sparkles"), QStringLiteral("Welcome tour"),
                           systemFont(12.5, QFont::DemiBold), now.ink()));
  face->addStretch(1);
  tourButton_->letClicksThrough();
  // Written as a cast because a std::function turns into a bool only explicitly.
  tourButton_->setEnabled(static_cast<bool>(services_.tour));
  connect(tourButton_, &QAbstractButton::clicked, this, [this] { setTour(true); });
  if (!services_.tour) tourButton_->hide();  // this build has no tour to show
  stack->addWidget(tourButton_);
  // A window lower than the sidebar (on a short work area) scrolls it rather than squeezing its
  // rows.
  QScrollArea* sidebar = ui::clearScrollArea(bar, now, frame_);
  // With margins of 17 on both sides, 164 is left for the rows.
  sidebar->setFixedWidth(198);
  ui::barTakesRightMargin(sidebar, stack);
  return sidebar;
}

QWidget* SettingsView::buildPage() {
  content_ = new QWidget;
  // The page is as tall as its wrapped text needs at the column's width. Its minimum height would
  // count every wrapped line at the narrowest width and so ask for the scroll bar on pages that
  // fit; the bar shows only when the page overflows.
  QSizePolicy fitted = content_->sizePolicy();
  fitted.setVerticalPolicy(QSizePolicy::Ignored);
  content_->setSizePolicy(fitted);
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(22, 32, 22, 30);
  stack->setSpacing(18);
  QLabel* title = textLabel(pageTitle(page()), systemFont(22, QFont::DemiBold), look().ink());
  title->setObjectName(QStringLiteral("pageTitle"));
  title->setContentsMargins(0, 2, 0, 0);
  stack->addWidget(title);
  stack->addWidget(pageBody(page()));
  // Takes up the spare height, so a short page stays at the top instead of spreading out.
  stack->addStretch(1);
  // The sky shows through the page.
  scroll_ = ui::clearScrollArea(content_, look(), frame_);
  // In a window narrower than its least size (a work area narrower than that), the page keeps the
  // width its rows need and scrolls sideways too.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return scroll_;
}

QWidget* SettingsView::pageBody(Page p) {
  switch (p) {
    case Page::setup: return setupPage();
    case Page::general: return generalPage();
    case Page::voice: return voicePage();
    case Page::quib: return quibPage();
    case Page::shortcuts: return shortcutsPage();
    case Page::feedback: return feedbackPage();
  }
  // An empty widget and not null, because buildPage() adds the result to its layout unchecked.
  return new QWidget;
}

// The menu hands back the language code, while the label with flag and native name is only for
// show. The choice runs a command; the closed menu shows the new language after the model's change
// has led to a rebuild, as the language is part of signature().
QWidget* SettingsView::languageMenu(const QString& title) {
  Choices choices;
  for (const app::Language& language : app::languages()) {
    choices.emplace_back(language.code, language.flag + QStringLiteral("  ") + language.nativeName);
  }
  return new ChoiceMenu(title, m_.language(), std::move(choices), look(),
                        [this](const QString& code) { commands_.language(code); });
}

}  // namespace corvane::settings
