/*
 * Renders tour widgets to images under a stopped clock, so a picture depends on its arguments and
 * the model, not on when it is taken. A picture function holds the clock, builds a widget, lays it
 * on the look's sky and renders it; where a scene has an age, the clock moves forward between
 * building and rendering. The list functions set up a preview model, run the picture functions for
 * the day and night looks and pair the images with file names. The clock, the animation switch,
 * the scheduler and the key label hook are shared by the whole program, so code that replaces one
 * puts the old value back.
 */
#include "app/tour/TourSnapshot.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/ui/KitActions.hpp"
#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourHero.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourPond.hpp"
#include "app/tour/TourStory.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/KitSnapshot.hpp"
#include "app/ui/Scenes.hpp"
#include "platform/core/Clock.hpp"

namespace corvane::tour {

namespace {

// Clock reading at which scenes are built. An age is added to it later: a story picture for t =
// 3.0 is built at 1000 and rendered at 1003.
constexpr double baseTime = 1000;

// The animation clock held at one moment; animations jump to their ends.
class FixedTime {
 public:
  // Remembers whether animations were on before switching them off, so the destructor can restore
  // that state instead of assuming one.
  explicit FixedTime(double t) : animations_(ui::animationsOn()) {
    ui::setAnimations(false);
    at(t);
  }
  ~FixedTime() {
    override_.reset();
    ui::setAnimations(animations_);
  }
  void at(double t) {
    // The override refers to the clock object, so it must be dropped before clock_ is replaced;
    // assigning clock_ first would leave the active override pointing at a destroyed clock. The
    // destructor likewise ends the override first.
    override_.reset();
    clock_ = std::make_unique<ui::StoppedClock>(t);
    override_ = std::make_unique<platform::ScopedClockOverride>(*clock_);
  }

 private:
  std::unique_ptr<ui::StoppedClock> clock_;
  std::unique_ptr<platform::ScopedClockOverride> override_;
  bool animations_;
};

// Lays `content` on the look's still sky, as the settings window shows the tour: its text and
// controls keep the stars off.
class Backdrop : public QWidget {
 public:
  // The sky is a child of this widget but not part of the layout, while addWidget makes `content`
  // a child too. Both are therefore deleted with the backdrop, which is why callers create content
  // with a bare new and never delete it.
  Backdrop(ui::Look look, QWidget* content, int margin) : sky_(new ui::Sky(look, false, this)) {
    sky_->keepStarsClearOf(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(content);
    sky_->lower();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The layout does not manage the sky, so it has to be stretched by hand to cover the margins
    // as well as the content.
    sky_->setGeometry(rect());
  }

 private:
  ui::Sky* sky_;
};

QImage render(QWidget& widget, QSize size) {
  widget.resize(size);
  return ui::renderWidget(widget, 2);
}

QString lookName(ui::Look look) { return look.night ? QStringLiteral("night") : QStringLiteral("day"); }

// Clicks three times at `at` so a party starts there.
template <typename View>
void throwParty(View& view, QPointF at) {
  // sendEvent delivers synchronously, so the view has handled all three presses when this returns
  // and the events can live on the stack. `at` is in the view's own coordinates.
  for (int i = 0; i < 3; ++i) {
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
  }
}

}  // namespace

QImage storyPicture(app::Model& m, ui::Look look, double t, bool still) {
  FixedTime time(baseTime);
  auto* story = new TourStory(m, look, still);
  // TourStory notes its start time in its constructor, so the clock must move after the story is
  // built. Setting the final time first would make the elapsed time 0 for any t.
  time.at(baseTime + t);
  Backdrop page(look, story, 16);
  return render(page, {792, 220});
}

QImage pondPicture(app::Model& m, ui::Look look, double x, const QString& bubble, double partyAge) {
  FixedTime time(baseTime);
  // An empty string means no bubble at all, passed on as nullopt and not as a bubble without text.
  auto* pond = new TourPond(m, look, x, bubble.isEmpty() ? std::nullopt : std::optional<QString>(bubble),
                            QStringLiteral("idle"), true, false);
  Backdrop page(look, pond, 0);
  page.resize(880, static_cast<int>(TourPond::height));
  // The page is not shown yet, so the layout is applied here by hand; the duck's position is read
  // below and needs the pond at its final size.
  page.layout()->activate();
  if (partyAge >= 0) {
    const Scheduler kept = scheduler();
    // The replacement drops whatever is scheduled during the clicks. The old scheduler returns
    // right after them, before rendering, so later pictures are not affected.
    scheduler() = [](double, QObject*, Task) {};  // the party stays on for the picture
    throwParty(*pond, pond->duckRect().center());
    scheduler() = kept;
    // The party began at baseTime, so an age of 0.3 renders at 1000.3. A negative age skips this
    // block and leaves the clock at baseTime.
    time.at(baseTime + partyAge);
  }
  return render(page, {880, static_cast<int>(TourPond::height)});
}

QImage heroPicture(app::Model& m, ui::Look look, const QString& mood, double partyAge) {
  FixedTime time(baseTime);
  auto* hero = new TourHero(m, look, mood, true);
  Backdrop page(look, hero, 12);
  // The extra 24 is the backdrop's margin of 12 on both sides, which leaves the hero exactly its
  // size hint.
  page.resize(hero->sizeHint() + QSize(24, 24));
  if (partyAge >= 0) {
    const Scheduler kept = scheduler();
    scheduler() = [](double, QObject*, Task) {};
    throwParty(*hero, hero->picture().center());
    scheduler() = kept;
    time.at(baseTime + partyAge);
  }
  return render(page, hero->sizeHint() + QSize(24, 24));
}

QImage confettiPicture(ui::Look look, double t) {
  // Confetti is given its start time as an argument, so the clock can stand at the final moment
  // from the beginning and need not be moved.
  FixedTime time(baseTime + t);
  auto* confetti = new Confetti(baseTime);
  Backdrop page(look, confetti, 0);
  return render(page, {880, 400});
}

std::vector<NamedPicture> scenePictures() {
  ui::PreviewModel model;
  std::vector<NamedPicture> out;
  for (const ui::Look look : {ui::Look{false}, ui::Look{true}}) {
    const QString name = lookName(look);
    // These moments cover all three stages: 0.0 and 1.0 fall in the terminal stage, 3.0 in the
    // gist stage with 5 lines left, and 4.4, 5.5 and 7.5 in the pill stage with 0, 22 and all 54
    // characters typed.
    for (const double t : {0.0, 1.0, 3.0, 4.4, 5.5, 7.5})
      out.push_back({QStringLiteral("story-t%1-%2.png").arg(t, 0, 'f', 1).arg(name), storyPicture(*model, look, t)});
    out.push_back({QStringLiteral("story-still-%1.png").arg(name), storyPicture(*model, look, 0, true)});
    out.push_back({QStringLiteral("pond-%1.png").arg(name), pondPicture(*model, look, 0.84, QStringLiteral("Pick my voice!"))});
    out.push_back({QStringLiteral("pond-party-%1.png").arg(name),
                   pondPicture(*model, look, 0.2, QString(), 0.3)});
    out.push_back({QStringLiteral("hero-%1.png").arg(name), heroPicture(*model, look, QStringLiteral("idle"))});
    out.push_back({QStringLiteral("hero-party-%1.png").arg(name), heroPicture(*model, look, QStringLiteral("idle"), 0.3)});
    out.push_back({QStringLiteral("confetti-%1.png").arg(name), confettiPicture(look, 1.5)});
  }
  return out;
}

}  // namespace corvane::tour

namespace corvane::tour {

namespace {

// Terminals for the pictures, as this desktop answers: none of the terminals the system would
// have to ask runs, so there is nothing to allow.
class PictureTerminals final : public TerminalAutomation {
 public:
  bool running(const QString&) override { return false; }
  std::int32_t automation(const QString&, bool) override { return automationAllowed; }
};

}  // namespace

// The setup replaces the tour's outside sources with fixed answers: a constant voice list,
// terminals that never run and a panel callback that does nothing. The model and keys are passed
// by pointer and must outlive the call.
QImage screenPicture(app::Model& m, ui::Look look, int step, TourKeys& keys) {
  FixedTime time(baseTime);
  TourSetup setup;
  setup.model = &m;
  setup.keys = &keys;
  setup.still = true;
  setup.arguments = QStringList{QStringLiteral("--tour=%1").arg(step)};
  setup.voices = [] {
    return std::vector<app::VoiceRow>{
        {"en", "cloud", "aurora", "🇺🇸", "Aurora · Free", "Acme", "0"},
        {"en", "cloud", "basil", "🇬🇧", "Basil", "Acme", "4"},
        {"en", "cloud", "cora", "🇺🇸", "Cora", "Acme", "4"},
        {"en", "rivaru", "af_heart", "🇺🇸", "Heart · Free", "Rivaru", "0"},
    };
  };
  setup.terminals = std::make_shared<PictureTerminals>();
  // Work meant for the background runs at once on the calling thread, so it has finished before
  // the picture is rendered and cannot arrive late.
  setup.background = [](std::function<void()> work) { work(); };
  setup.showPanel = [] {};
  auto* tour = new Tour(look, [] {}, setup);
  Backdrop page(look, tour, 0);
  page.resize(880, 680);
  page.show();
  // Lets events that are already queued, such as those caused by showing the page, be handled
  // before the image is taken.
  QCoreApplication::processEvents();
  QImage image = render(page, {880, 680});
  page.hide();
  return image;
}

std::vector<NamedPicture> screenPictures() {
  ui::PreviewModel model;
  model->setEngine(QStringLiteral("cloud"));
  model->setHasVoiceKey(true);
  model->setSummarizer(QStringLiteral("cloud"));
  model->setCloud(QStringLiteral("openrouter"));
  model->setCloudModel(QStringLiteral("google/gemini-2.5-flash-lite"));
  model->setClaudeConnected(true);
  model->setCodexConnected(true);
  model->setCodexTrusted(false);
  model->setAxTrusted(true);
  model->setHotkeys(app::Hotkeys::defaults());
  // The shortcuts as the app prints them.
  const auto keyLabel = ui::kitActions().keyLabel;
  app::Model* shown = &*model;
  // The hook is global and captures a pointer to this function's local model, so the earlier hook
  // must be back in place before the model goes away. A command without a shortcut is labelled as
  // Combo::off().
  ui::kitActions().keyLabel = [shown](const QString& cmd) {
    return app::comboLabel(shown->hotkeys().value(cmd, app::Combo::off()));
  };
  // The practice screen with "read" just pressed (its key lit), the others with nothing pressed.
  TourKeys fresh, practised;
  practised.setActive(true);
  const Scheduler kept = scheduler();
  // Tasks scheduled by the press are dropped, so none of them can change `practised` while the
  // screens are being rendered.
  scheduler() = [](double, QObject*, Task) {};
  practised.take(QStringLiteral("read"));
  scheduler() = kept;
  std::vector<NamedPicture> out;
  for (const ui::Look look : {ui::Look{false}, ui::Look{true}})
    for (int step = 0; step < Tour::count; ++step)
      out.push_back({QStringLiteral("screen-%1-%2.png").arg(step).arg(lookName(look)),
                     screenPicture(*model, look, step, step == Tour::keysStep ? practised : fresh)});
  ui::kitActions().keyLabel = keyLabel;
  return out;
}

// The voice screen of the cloud voice before a key is saved: the key field, where to get one and
// what else the key pays for; then with the voice on this computer there, which reads meanwhile.
std::vector<NamedPicture> keylessVoicePictures() {
  ui::PreviewModel model;
  model->setEngine(QStringLiteral("cloud"));
  model->setHasVoiceKey(false);
  TourKeys keys;
  std::vector<NamedPicture> out;
  // The two passes differ in the installed flag and give four pictures. Names carry "-no-key" and,
  // in the second pass, "-local-voice", so they don't collide with "screen-2-day.png" from
  // screenPictures.
  for (const bool local : {false, true}) {
    model->setRivaruInstalled(local);
    for (const ui::Look look : {ui::Look{false}, ui::Look{true}})
      out.push_back({QStringLiteral("screen-2-no-key%1-%2.png").arg(local ? QStringLiteral("-local-voice") : QString(), lookName(look)),
                     screenPicture(*model, look, 2, keys)});
  }
  return out;
}

std::vector<NamedPicture> tourPictures() {
  // The lists are built one after another, since each builder may replace global hooks while it
  // runs. The images are moved out of the temporary lists.
  std::vector<NamedPicture> all = scenePictures();
  for (auto& picture : screenPictures()) all.push_back(std::move(picture));
  for (auto& picture : keylessVoicePictures()) all.push_back(std::move(picture));
  return all;
}

}  // namespace corvane::tour
