// The feedback page through the real hook script to a feedback endpoint faked on loopback ("sent",
// "failed" and the mail fallback), the General page's switches, the uninstall flow (the app leaves
// only once both agents' hooks are gone), and the page pictures.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QUrlQuery>

#include "app/settings/SettingsSnapshot.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/LevelPicker.hpp"
#include "shared/duck/StateFolder.hpp"
#include "tests/app/settings/SettingsTestSupport.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace corvane::settings {
namespace {

using app::Page;
using settingstest::SettingsFixture;
using settingstest::waitUntil;

// A feedback endpoint on 127.0.0.1: answers every POST with a status and keeps the bodies.
using FeedbackEndpoint = testsupport::LoopbackHttpEndpoint;

// The real hook script in a home of its own, sending feedback to `url` (none when empty).
struct RealScript {
  explicit RealScript(const testsupport::TempDir& dir, const std::string& url)
      : home("HOME", (dir / "home").c_str()),
        data("XDG_DATA_HOME", nullptr),
        config("XDG_CONFIG_HOME", nullptr),
        systemd("VOICE_SYSTEMD", "off"),
        fixtures("VOICE_FIXTURES", nullptr),
        bin("CORVANE_BIN", (dir / "bin").c_str()),
        endpoint("CORVANE_FEEDBACK_URL", url.empty() ? nullptr : url.c_str()) {}
  testsupport::ScopedEnv home, data, config, systemd, fixtures, bin, endpoint;
};

std::string voiceScript() { return (testsupport::sourceDir() / "app/resources/voice.sh").string(); }

QPlainTextEdit* messageBox(SettingsFixture& f) { return f.find<QPlainTextEdit>("Message"); }

TEST(FeedbackPageTest, ASentMessageIsDeliveredToTheEndpointAndTheBoxEmpties) {
  FeedbackEndpoint endpoint(200);
  testsupport::TempDir scriptHome;
  RealScript script(scriptHome, endpoint.url("/feedback"));
  SettingsFixture f({}, voiceScript());
  SettingsView& view = f.open({"--page=feedback"});
  // The app details arrive from `feedback details`.
  ASSERT_TRUE(waitUntil([&] { return view.state().fbDetailsText.startsWith("Corvane on Linux"); }))
      << view.state().fbDetailsText.toStdString();
  f.settle();

  auto* send = f.find<QAbstractButton>("Send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  messageBox(f)->setPlainText("  \n\t ");
  EXPECT_FALSE(send->isEnabled()) << "blank messages are not sent";
  ASSERT_TRUE(f.click("Idea"));
  EXPECT_EQ(messageBox(f)->placeholderText(), "What should Quib do? What would it help you with?");
  messageBox(f)->setPlainText("Quack louder & faster");
  f.find<QLineEdit>("Your email")->setText(" \tme@example.org \t");
  ASSERT_TRUE(f.find<QAbstractButton>("Send")->isEnabled());
  f.find<QAbstractButton>("Send")->click();
  EXPECT_EQ(view.state().fbState, "sending");
  EXPECT_FALSE(f.find<QAbstractButton>("Send")->isEnabled()) << "no second send while the first runs";
  ASSERT_TRUE(waitUntil([&] { return view.state().fbState == "sent"; })) << view.state().fbState.toStdString();
  f.settle();
  EXPECT_EQ(messageBox(f)->toPlainText(), "");
  EXPECT_NE(view.findChild<QWidget*>("feedbackSent"), nullptr);
  ASSERT_EQ(endpoint.bodies().size(), 1u);
  const std::string body = endpoint.bodies()[0];
  EXPECT_NE(body.find("\"kind\":\"idea\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"email\":\"me@example.org\""), std::string::npos) << body;
  EXPECT_NE(body.find("Quack louder & faster"), std::string::npos) << body;
  EXPECT_NE(body.find("\"details\""), std::string::npos) << body;
  // Typing again leaves the thank-you state.
  messageBox(f)->setPlainText("One more");
  EXPECT_EQ(view.state().fbState, "");
}

TEST(FeedbackPageTest, SendWithNothingWrittenLooksDisabledInBothLooks) {
  for (const bool night : {false, true}) {
    SettingsFixture f;
    f.model->setPanelLook(night ? QStringLiteral("night") : QStringLiteral("day"));
    SettingsView& view = f.open({"--page=feedback"});
    ASSERT_EQ(view.look().night, night);
    ui::ChunkyButton* send = f.find<ui::ChunkyButton>("Send");
    ASSERT_NE(send, nullptr);
    // The face's middle, left of the label, and the sky just right of the button.
    const QImage picture = kittest::draw(view);
    const QPoint corner = send->mapTo(&view, QPoint(0, 0));
    const QColor face = picture.pixelColor(corner + QPoint(20, 20));
    const QColor sky = picture.pixelColor(corner + QPoint(send->width() + 20, 20));
    EXPECT_FALSE(send->isEnabled());
    // Faded, the face stays near the sky behind it: no lit button at night, a grey one by day.
    EXPECT_LT(std::abs(face.lightness() - sky.lightness()), night ? 30 : 110)
        << (night ? "night " : "day ") << kittest::describe(face).toStdString() << " on "
        << kittest::describe(sky).toStdString();
    EXPECT_EQ(send->borderWidth() > 0, night);
    // With a message it is the filled button again.
    messageBox(f)->setPlainText("Quack");
    f.settle();
    send = f.find<ui::ChunkyButton>("Send");
    ASSERT_TRUE(send->isEnabled());
    EXPECT_EQ(send->faceColour(), view.look().ink());
    EXPECT_EQ(send->borderWidth(), 0);
  }
}

TEST(FeedbackPageTest, AFailedSendKeepsTheMessageAndOffersTheMail) {
  FeedbackEndpoint endpoint(500);
  testsupport::TempDir scriptHome;
  RealScript script(scriptHome, endpoint.url("/feedback"));
  SettingsFixture f({}, voiceScript());
  SettingsView& view = f.open({"--page=feedback"});
  ASSERT_TRUE(waitUntil([&] { return !view.state().fbDetailsText.isEmpty(); }));
  f.settle();
  messageBox(f)->setPlainText("It crashed");
  // Without the app details.
  auto* details = f.find<ui::PondToggle>("Include app details");
  ASSERT_NE(details, nullptr);
  details->click();
  f.settle();
  ASSERT_FALSE(view.state().fbDetails);
  f.find<QAbstractButton>("Send")->click();
  ASSERT_TRUE(waitUntil([&] { return view.state().fbState == "failed"; })) << view.state().fbState.toStdString();
  f.settle();
  EXPECT_EQ(messageBox(f)->toPlainText(), "It crashed");
  ASSERT_NE(view.findChild<QWidget*>("feedbackFailed"), nullptr);
  ASSERT_EQ(endpoint.bodies().size(), 1u);
  EXPECT_EQ(endpoint.bodies()[0].find("\"details\""), std::string::npos) << endpoint.bodies()[0];
  // The message was kept in the state folder, not lost, and the page says where.
  EXPECT_TRUE(std::filesystem::exists(scriptHome / "home/.local/share/Corvane/feedback"));
  const auto* failed = view.findChild<QWidget*>("feedbackFailed");
  const auto said = [&](const QWidget* outcome) {
    QStringList texts;
    for (const QLabel* label : outcome->findChildren<QLabel*>()) texts << label->text();
    return texts.join(u'|');
  };
  EXPECT_TRUE(said(failed).contains(
      "It didn't go through. Check the email address, or send it by email instead. Your message is kept on this "
      "computer, in " + QString::fromStdString((scriptHome / "home/.local/share/Corvane/feedback").string()) + "."))
      << said(failed).toStdString();

  ASSERT_TRUE(f.click("Email it"));
  ASSERT_EQ(f.opened.size(), 1u);
  const QUrl mail = f.opened[0];
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_EQ(mail.path(), QString::fromLatin1(feedbackAddress));
  const QUrlQuery query(mail);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Corvane feedback (bug)");
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "It crashed");
  EXPECT_EQ(view.findChild<QWidget*>("feedbackNoMail"), nullptr);
}

// No address to send feedback to: the page says the message is kept on this computer, and where;
// "Email it" with no mail program says that too, instead of doing nothing.
TEST(FeedbackPageTest, WithoutAnAddressTheMessageIsKeptAndAMissingMailProgramIsSaid) {
  testsupport::TempDir scriptHome;
  RealScript script(scriptHome, "");
  SettingsFixture f({}, voiceScript());
  f.openWorks = false;
  SettingsView& view = f.open({"--page=feedback"});
  ASSERT_TRUE(waitUntil([&] { return !view.state().fbDetailsText.isEmpty(); }));
  f.settle();
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("I read every message")) << "nobody reads a message that is not sent";
  }
  messageBox(f)->setPlainText("More ducks");
  f.find<QAbstractButton>("Send")->click();
  ASSERT_TRUE(waitUntil([&] { return view.state().fbState == "kept"; })) << view.state().fbState.toStdString();
  f.settle();
  EXPECT_EQ(view.findChild<QWidget*>("feedbackFailed"), nullptr);
  const QWidget* kept = view.findChild<QWidget*>("feedbackKept");
  ASSERT_NE(kept, nullptr);
  const QString folder = QString::fromStdString((scriptHome / "home/.local/share/Corvane/feedback").string());
  ASSERT_TRUE(std::filesystem::exists(folder.toStdString()));
  QStringList texts;
  for (const QLabel* label : kept->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Not sent: this copy of Corvane has no address to send feedback to. Your message is kept "
                             "on this computer, in " + folder + ". You can email it instead."))
      << texts.join('|').toStdString();
  EXPECT_EQ(messageBox(f)->toPlainText(), "More ducks");

  EXPECT_EQ(view.findChild<QWidget*>("feedbackNoMail"), nullptr);
  ASSERT_TRUE(f.click("Email it"));
  f.settle();
  const auto* noMail = view.findChild<QLabel*>("feedbackNoMail");
  ASSERT_NE(noMail, nullptr);
  EXPECT_EQ(noMail->text(), "No mail program opens mail links on this computer. Write to feedback@corvane.app from your "
                            "mail instead.");
}

// The app details come from the hook script after the page shows: they go into their row in place,
// and the page is not built again under a message being written (nor under anything that holds one
// of its controls).
TEST(FeedbackPageTest, TheAppDetailsArriveInPlaceUnderAMessageBeingWritten) {
  SettingsFixture f;
  const testsupport::ScopedEnv gate("DETAILS_GATE", (f.dir / "details-gate").c_str());
  SettingsView& view = f.open({"--page=feedback"});
  const QPointer<QPlainTextEdit> box = messageBox(f);
  ASSERT_NE(box, nullptr);
  box->setPlainText("Half a mess");
  ASSERT_TRUE(view.state().fbDetailsText.isEmpty()) << "the details came before the gate opened";
  f.dir.write("details-gate", "");
  ASSERT_TRUE(waitUntil([&] { return !view.state().fbDetailsText.isEmpty(); }));
  f.settle();
  EXPECT_EQ(box.data(), messageBox(f)) << "the page was built again";
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->toPlainText(), "Half a mess");
  QLabel* details = nullptr;
  for (QLabel* label : f.all<QLabel>()) {
    if (label->text() == view.state().fbDetailsText) details = label;
  }
  ASSERT_NE(details, nullptr) << "the details are not shown";
  // The page makes room for their lines: the label is as tall as they are, and ends above Send.
  EXPECT_GE(details->height(), details->heightForWidth(details->width()));
  QWidget* send = f.find<QAbstractButton>("Send");
  ASSERT_NE(send, nullptr);
  EXPECT_LT(details->mapTo(&view, QPoint(0, details->height())).y(), send->mapTo(&view, QPoint(0, 0)).y());
}

TEST(FeedbackPageTest, TheMailBodyCarriesTheDetailsWhenTicked) {
  const QUrl mail = feedbackMail("other", "A & B + C", true, "Corvane on Linux 6.1");
  const QUrlQuery query(mail);
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "A & B + C\n\n\u2014 Corvane on Linux 6.1");
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Corvane feedback (other)");
  EXPECT_EQ(QUrlQuery(feedbackMail("bug", "x", true, "")).queryItemValue("body", QUrl::FullyDecoded), "x");
  EXPECT_EQ(QUrlQuery(feedbackMail("bug", "x", false, "d")).queryItemValue("body", QUrl::FullyDecoded), "x");
}

// ---- general page -----------------------------------------------------------------------------

TEST(GeneralPageTest, SwitchesSendTheirWordsAndTheBriefingDetailFollowsTheBriefing) {
  SettingsFixture f("WELCOME=on\nWELCOME_LEVEL=detailed\n");
  f.model->reload();
  SettingsView& view = f.open({"--page=general"});
  auto detail = [&] { return f.find<ui::LevelSwitch>("Briefing detail"); };
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->selected(), "detailed");
  detail()->buttons()[1]->click();  // "Normal"
  ASSERT_TRUE(waitUntil([&] { return f.log().contains("welcome summary"); }));
  f.find<ui::PondToggle>("Tell me when a tab needs me")->click();
  f.find<ui::PondToggle>("Lower music while Quib talks")->click();
  f.find<ui::PondToggle>("Launch at login")->click();
  EXPECT_EQ(f.loginItemCalls, std::vector<bool>({true}));
  f.dir.write("state/config", "WELCOME=off\nWELCOME_LEVEL=detailed\n");  // what the script stores
  f.find<ui::PondToggle>("Brief me when I'm back")->click();
  EXPECT_FALSE(f.model->welcome());
  f.settle();
  EXPECT_EQ(detail(), nullptr) << "the detail hides with the briefing";
  ASSERT_TRUE(waitUntil([&] {
    return f.log().contains("alerts off") && f.log().contains("duck off") && f.log().contains("welcome off");
  }));
  // "Quiet when you talk" is stored by the model, no script.
  const int runs = f.counting.started;
  f.find<ui::PondToggle>("Quiet when you talk")->click();
  EXPECT_FALSE(f.model->micStop());
  EXPECT_EQ(f.defaults->value("micStop").toBool(), false);
  EXPECT_EQ(f.counting.started, runs);
  (void)view;
}

// Corvane checks nothing for updates here (they come with the system's packages, as the page
// says): the version row offers no "Check now" and claims no check; an update announced as ready
// (a preview) has its "See what's new".
TEST(GeneralPageTest, TheVersionRowOffersNoCheckThatWouldCheckNothing) {
  SettingsFixture f;
  f.open({"--page=general"});
  const auto shown = [&](const QString& text) {
    for (QLabel* label : f.all<QLabel>()) {
      if (label->text() == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(shown("Corvane " + f.updates->version()));
  EXPECT_TRUE(shown("The version on this computer."));
  EXPECT_FALSE(shown("Not checked yet."));
  EXPECT_FALSE(f.click("Check now")) << "a check that checks nothing";
  EXPECT_TRUE(shown("New versions come through your package manager, or by installing newer sources again. Corvane "
                    "itself checks nothing and sends nothing."));

  f.updates = std::make_unique<app::Updates>(f.defaults, QStringList{QStringLiteral("--update-ready")});
  f.open({"--page=general"});
  EXPECT_TRUE(shown("Corvane 1.1 is ready"));
  QStringList answers;
  QObject::connect(f.updates.get(), &app::Updates::answered, [&](const QString& message) { answers << message; });
  ASSERT_TRUE(f.click("See what's new"));
  EXPECT_EQ(answers.size(), 1);
}

// Updates come with the system's packages: the page says so, and offers no switch that nothing
// would follow.
TEST(GeneralPageTest, UpdatesSayWhereTheyComeFromWithoutSwitches) {
  SettingsFixture f;
  f.open({"--page=general"});
  QStringList switches;
  for (auto* toggle : f.all<ui::PondToggle>()) switches << toggle->accessibleName();
  EXPECT_EQ(switches, QStringList({"Launch at login", "Tell me when a tab needs me", "Brief me when I'm back",
                                   "Quiet when you talk", "Lower music while Quib talks"}));
  QStringList texts;
  for (QLabel* label : f.all<QLabel>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Updates come with your system's packages")) << texts.join('|').toStdString();
}

// ---- uninstall --------------------------------------------------------------------------------

// What a `make install` copy holds for these tests: two programs in <prefix>/lib/corvane, the link
// in <prefix>/bin, the menu entry, and the list of them; the paths in the order of the list.
std::vector<QString> writeInstalledCopy(SettingsFixture& f) {
  const std::filesystem::path lib = f.dir / "prefix/lib/corvane";
  const std::vector<std::filesystem::path> files = {f.dir / "prefix/bin/Corvane",
                                                    f.dir / "share/applications/com.morvessa.corvane.desktop",
                                                    lib / "Corvane", lib / "voice.sh"};
  f.dir.write("prefix/lib/corvane/Corvane", "program");
  f.dir.write("prefix/lib/corvane/voice.sh", "script");
  f.dir.write("share/applications/com.morvessa.corvane.desktop", "[Desktop Entry]\n");
  std::filesystem::create_directories(f.dir / "prefix/bin");
  std::filesystem::create_symlink(lib / "Corvane", files[0]);
  std::string list = std::string(app::installedFilesHeader) + "\n";
  std::vector<QString> paths;
  for (const auto& file : files) {
    list += file.string() + "\n";
    paths.push_back(QString::fromStdString(file.string()));
  }
  f.dir.write("prefix/lib/corvane/installed-files", list);
  return paths;
}

// The question names the state folder in use and the app's settings file, each shortened to "~"
// only inside the home folder.
TEST(UninstallTest, TheQuestionNamesTheStateFolderInUse) {
  const QString start = "Quib leaves Claude Code and Codex, and the app goes to the Trash. Your settings and credits stay in ";
  const QString ini = "/home/u/.config/com.morvessa.corvane.ini";
  EXPECT_EQ(uninstallDetail("/home/u/.local/share/Corvane", ini, "/home/u"),
            start + "~/.local/share/Corvane and ~/.config/com.morvessa.corvane.ini.");
  EXPECT_EQ(uninstallDetail("/data/xdg/Corvane", "/data/cfg/com.morvessa.corvane.ini", "/home/u"),
            start + "/data/xdg/Corvane and /data/cfg/com.morvessa.corvane.ini.");
  EXPECT_EQ(uninstallDetail("/home/u2/Corvane", ini, "/home/u"),
            start + "/home/u2/Corvane and ~/.config/com.morvessa.corvane.ini.");
  EXPECT_EQ(uninstallDetail("/srv/Corvane", "/srv/com.morvessa.corvane.ini", "/"),
            start + "/srv/Corvane and /srv/com.morvessa.corvane.ini.");
}

TEST(UninstallTest, TheAppLeavesOnlyOnceBothAgentsAreDisconnected) {
  SettingsFixture f;
  SettingsView& view = f.open({"--page=general"});
  const std::string hook = R"({"hooks":{"Stop":[{"command":"/x/voice.sh stop-hook"}]}})";

  // No list of what `make install` put in place: the user is told, nothing runs, nothing goes.
  const int before = f.counting.started;
  view.uninstall();
  ASSERT_EQ(f.told.size(), 1u);
  EXPECT_TRUE(f.told[0].startsWith("Corvane can remove only a copy that \u201cmake install\u201d put in place"))
      << f.told[0].toStdString();
  EXPECT_EQ(f.counting.started, before);
  EXPECT_TRUE(f.trashed.empty());
  EXPECT_EQ(f.quits, 0);
  f.told.clear();

  const std::vector<QString> installed = writeInstalledCopy(f);
  f.dir.write("prefix/bin/mine", "a file of the user's own");

  // Cancelled: nothing runs. The question names the state folder in use, which stays.
  f.confirmAnswer = false;
  view.uninstall();
  EXPECT_EQ(f.counting.started, before);
  ASSERT_EQ(f.confirmDetails.size(), 1u);
  EXPECT_TRUE(f.confirmDetails[0].endsWith(
      " stay in " + QString::fromStdString(f.model->paths().stateDir) + " and " +
      homeShown(QString::fromStdString(duck::userDefaultsFile(duck::appDefaultsDomain).string()),
                QString::fromStdString(f.model->paths().home)) +
      "."))
      << f.confirmDetails[0].toStdString();

  // The stand-in leaves Codex's hook in place: the app says so and stays.
  f.confirmAnswer = true;
  f.dir.write("home/.codex/hooks.json", hook);
  view.uninstall();
  ASSERT_TRUE(waitUntil([&] { return !f.told.empty(); }));
  EXPECT_TRUE(f.told[0].startsWith("Couldn't remove Corvane's hooks")) << f.told[0].toStdString();
  EXPECT_TRUE(f.trashed.empty());
  EXPECT_EQ(f.quits, 0);
  EXPECT_TRUE(f.loginItemCalls.empty());
  EXPECT_TRUE(f.log().contains("uninstall"));

  // Both hook files free: login item off, exactly the listed files (the link first) and then the
  // list to the Trash, the emptied programs' folder gone, quit.
  std::filesystem::remove(f.dir / "home/.codex/hooks.json");
  view.uninstall();
  ASSERT_TRUE(waitUntil([&] { return f.quits == 1; }));
  EXPECT_EQ(f.loginItemCalls, std::vector<bool>({false}));
  std::vector<QString> expected = installed;
  expected.push_back(QString::fromStdString((f.dir / "prefix/lib/corvane/installed-files").string()));
  EXPECT_EQ(f.trashed, expected);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "prefix/lib/corvane"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "prefix/bin/mine"));
  EXPECT_EQ(f.told.size(), 1u);

  // A move to the Trash that fails is reported, with what is left; the list stays with them.
  writeInstalledCopy(f);
  f.trashWorks = false;
  f.trashed.clear();
  view.uninstall();
  ASSERT_TRUE(waitUntil([&] { return f.quits == 2; }));
  ASSERT_EQ(f.told.size(), 2u);
  EXPECT_TRUE(f.told[1].contains("couldn't be moved to the Trash")) << f.told[1].toStdString();
  EXPECT_TRUE(f.told[1].contains(installed[2])) << f.told[1].toStdString();
  EXPECT_EQ(f.trashed.size(), installed.size());
  EXPECT_TRUE(std::filesystem::exists(f.dir / "prefix/lib/corvane/installed-files"));
}

// ---- pictures ---------------------------------------------------------------------------------

TEST(SettingsPicturesTest, EveryPageIsDrawnDayAndNight) {
  settingstest::SettingsFixture f;  // the application and animations off
  const std::vector<PagePicture> pictures = settingsPictures();
  // Seven pages, and the setup and voice pages again with the local voice reading meanwhile.
  ASSERT_EQ(pictures.size(), 18u);
  const std::size_t half = pictures.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    const QImage& day = pictures[i].image;
    const QImage& night = pictures[i + half].image;
    EXPECT_TRUE(pictures[i].file.endsWith("-day.png"));
    EXPECT_EQ(pictures[i + half].file, QString(pictures[i].file).replace("-day", "-night"));
    ASSERT_FALSE(day.isNull()) << pictures[i].file.toStdString();
    EXPECT_EQ(day.width(), 820);
    EXPECT_GE(day.height(), 620);
    // The sidebar's corner shows the sky: light by day, dark at night.
    EXPECT_GT(qGray(day.pixel(5, 5)), 150) << pictures[i].file.toStdString();
    EXPECT_LT(qGray(night.pixel(5, 5)), 80) << pictures[i + half].file.toStdString();
  }
}

}  // namespace
}  // namespace corvane::settings
