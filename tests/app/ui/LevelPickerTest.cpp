// The level switch and the "How much you hear" picker: what each pick sends, the sliding
// highlight, and grind mode replacing the levels with the orange notice.

#include "app/ui/LevelPicker.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTest>

#include "app/ui/Fonts.hpp"

#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ManualClock.hpp"

using namespace corvane::ui;
using namespace std::chrono_literals;
using kittest::describe;
using kittest::near;

namespace {

class LevelPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::ensureApp();
    setAnimations(false);
  }
};

void clickOption(LevelSwitch& levels, std::size_t index) {
  PressButton* button = levels.buttons().at(index);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

}  // namespace

TEST_F(LevelPickerTest, TheLevelsAndTheirLabels) {
  const Options expected = {{"brief", "Short"}, {"summary", "Summary"}, {"detailed", "Detailed"}, {"full", "Full"}};
  EXPECT_EQ(levelOptions(), expected);
}

TEST_F(LevelPickerTest, TheSwitchPicksHighlightsAndSlides) {
  const Look look{false};
  std::vector<QString> picks;
  LevelSwitch levels(levelOptions(), QStringLiteral("summary"), look, [&](const QString& id) { picks.push_back(id); });
  levels.resize(346, levels.sizeHint().height());
  // Four equal shares inside 3 of padding with 2 between: (346 - 6 - 6) / 4 = 83.5 each.
  EXPECT_EQ(levels.highlight(), QRectF(3 + 83.5 + 2, 3, 83.5, levels.height() - 6));
  EXPECT_TRUE(levels.buttons()[1]->isChecked());
  EXPECT_FALSE(levels.buttons()[0]->isChecked());
  clickOption(levels, 3);
  clickOption(levels, 1);  // the chosen one picks again
  EXPECT_EQ(picks, (std::vector<QString>{"full", "summary"}));
  EXPECT_EQ(levels.selected(), "summary");  // the switch shows what its owner chooses, not the click

  // Drawn: the chosen label sits on an ink capsule, the others on the ground, all inside an ink outline.
  const QImage image = kittest::draw(levels);
  const QRectF lit = levels.highlight();
  EXPECT_TRUE(near(image.pixelColor(static_cast<int>(lit.left() + 8), levels.height() / 2), look.ink(), 2));
  EXPECT_EQ(image.pixelColor(static_cast<int>(lit.right() + 20), 8).alpha(), 0);
  EXPECT_TRUE(near(image.pixelColor(170, 0), look.ink(), 2));
  EXPECT_TRUE(near(image.pixelColor(170, 1), look.ink(), 2));

  // With animations on the highlight springs to the new option on the clock.
  testsupport::ManualClockScope time;
  setAnimations(true);
  levels.setSelected(QStringLiteral("full"));
  EXPECT_TRUE(levels.buttons()[3]->isChecked());
  EXPECT_FALSE(levels.buttons()[1]->isChecked());
  EXPECT_NEAR(levels.highlight().left(), 88.5, 1e-9);
  time.clock.advance(100ms);
  EXPECT_GT(levels.highlight().left(), 88.5);
  EXPECT_LT(levels.highlight().left(), 3 + 3 * 85.5);
  time.clock.advance(3s);
  EXPECT_NEAR(levels.highlight().left(), 3 + 3 * 85.5, 0.01);
  setAnimations(false);

  // A selection that names no option draws no highlight and every label muted.
  levels.setSelected(QStringLiteral("verbose"));
  EXPECT_TRUE(levels.highlight().isEmpty());
  for (PressButton* button : levels.buttons()) EXPECT_FALSE(button->isChecked());
}

TEST_F(LevelPickerTest, PickingALevelSetsTheModelThenRunsTheScript) {
  kittest::TestModel model;
  kittest::ActionLog log;
  LevelPicker picker(*model, Look{false}, QStringLiteral("Read aloud when a reply arrives"));
  picker.resize(360, picker.sizeHint().height());
  ASSERT_TRUE(picker.levels()->isVisibleTo(&picker));
  ASSERT_NE(picker.hintLabel(), nullptr);
  EXPECT_TRUE(picker.hintLabel()->isVisibleTo(&picker));
  EXPECT_FALSE(picker.grindNotice()->isVisibleTo(&picker));
  EXPECT_EQ(picker.levels()->accessibleName(), "Reading detail");
  EXPECT_EQ(picker.levels()->selected(), "summary");

  for (const char* level : {"brief", "detailed", "full", "full"}) {
    std::size_t index = 0;
    while (levelOptions()[index].first != level) ++index;
    clickOption(*picker.levels(), index);
    EXPECT_EQ(model->mode(), level);
    EXPECT_EQ(picker.levels()->selected(), level);
  }
  ASSERT_EQ(log.runs.size(), 4u);
  EXPECT_EQ(log.runs[0].args, QStringList{"brief"});
  EXPECT_EQ(log.runs[3].args, QStringList{"full"});  // pressing the chosen level runs it again
  EXPECT_FALSE(log.runs[0].input.has_value());

  // A mode read back from the configuration moves the switch.
  model->setMode(QStringLiteral("summary"));
  EXPECT_EQ(picker.levels()->selected(), "summary");

  LevelPicker bare(*model, Look{false});
  EXPECT_EQ(bare.hintLabel(), nullptr);
}

// The notice never cuts its text: where "Just the outcome and your calls. More: " and the key of
// "more" do not fit one line at 0.85 of their size (the panel's card, 308 points inside, and the
// duck's card are too narrow for a key written "Ctrl+Alt+M"), they take two lines, broken between
// words, and the notice grows to hold them; where they fit, one line at the notice's own height.
TEST_F(LevelPickerTest, TheGrindNoticeShowsItsWholeTextAtEveryWidth) {
  const QString text = QStringLiteral("Just the outcome and your calls. More: Ctrl+Alt+M");
  struct Case {
    int width;
    int lines;
  };
  for (const Case c : {Case{600, 1}, Case{420, 1}, Case{308, 2}, Case{286, 2}, Case{200, 2}, Case{150, 3}}) {
    SCOPED_TRACE(c.width);
    const NoticeLines laid = grindNoticeLines(text, c.width);
    EXPECT_EQ(laid.lines.join(u' '), text) << "a word is cut or lost";
    EXPECT_EQ(laid.lines.size(), c.lines) << laid.lines.join(u'|').toStdString();
    EXPECT_GE(laid.scale, 0.85);
    for (const QString& line : laid.lines) EXPECT_FALSE(line.contains(QChar(0x2026)));
  }
  // In the picker: the notice is as high as its lines, and every line fits its width.
  kittest::TestModel model;
  kittest::ActionLog log;
  log.shortcut = QStringLiteral("Ctrl+Alt+M");
  model->setGrind(true);
  LevelPicker picker(*model, Look{false});
  picker.show();
  for (const int width : {600, 308}) {
    picker.resize(width, 200);
    for (int pass = 0; pass < 3; ++pass) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
    QAbstractButton* notice = picker.grindNotice();
    const NoticeLines laid = grindNoticeLines(notice->text(), notice->width());
    const QFontMetricsF metrics(systemFont(12 * laid.scale, QFont::DemiBold));
    EXPECT_GE(notice->height(), metrics.height() * laid.lines.size() + 18 - 1) << width;
    EXPECT_EQ(laid.lines.size() > 1, width == 308) << width << ": " << laid.lines.join(u'|').toStdString();
  }
}

TEST_F(LevelPickerTest, GrindModeShowsTheNoticeInPlaceOfTheLevels) {
  kittest::TestModel model;
  kittest::ActionLog log;
  const Look look{true};
  LevelPicker picker(*model, look, QStringLiteral("hint"));
  picker.resize(360, 120);
  EXPECT_FALSE(picker.grindToggle()->isChecked());
  EXPECT_EQ(picker.grindToggle()->size(), QSize(34, 20));
  EXPECT_EQ(picker.grindToggle()->accessibleName(), "Grind mode");
  EXPECT_EQ(picker.grindToggle()->toolTip(),
            "Grind mode: the outcome and your decisions, founder style  grind:Ctrl+Alt+G");
  EXPECT_EQ(picker.flame()->palette().color(QPalette::WindowText), look.muted());
  EXPECT_EQ(picker.grindLabel()->palette().color(QPalette::WindowText), look.muted());

  // The switch asks for the flip; it shows the model's value, not its own.
  QTest::mouseClick(picker.grindToggle(), Qt::LeftButton, {}, QPoint(17, 10));
  EXPECT_EQ(log.calls, std::vector<QString>{"toggleGrind"});
  EXPECT_FALSE(picker.grindToggle()->isChecked());

  model->setGrind(true);  // what toggleGrind does to the model
  EXPECT_TRUE(picker.grindToggle()->isChecked());
  EXPECT_FALSE(picker.levels()->isVisibleTo(&picker));
  EXPECT_FALSE(picker.hintLabel()->isVisibleTo(&picker));
  ASSERT_TRUE(picker.grindNotice()->isVisibleTo(&picker));
  EXPECT_EQ(picker.grindNotice()->text(), "Just the outcome and your calls. More: more:Ctrl+Alt+G");
  EXPECT_EQ(picker.grindNotice()->toolTip(), "Switch Grind off  grind:Ctrl+Alt+G");
  // With the shortcut turned off the notice names no key.
  log.shortcut.clear();
  model->setGrind(false);
  model->setGrind(true);
  EXPECT_EQ(picker.grindNotice()->text(), "Just the outcome and your calls.");
  log.shortcut = QStringLiteral("Ctrl+Alt+G");
  EXPECT_EQ(picker.flame()->palette().color(QPalette::WindowText), voiceOrange());
  EXPECT_EQ(picker.grindLabel()->palette().color(QPalette::WindowText), look.ink());

  // The notice and the switch both flip it back, whatever the new value would be.
  picker.grindNotice()->click();
  QTest::mouseClick(picker.grindToggle(), Qt::LeftButton, {}, QPoint(17, 10));
  EXPECT_EQ(log.calls, (std::vector<QString>{"toggleGrind", "toggleGrind", "toggleGrind"}));
  EXPECT_TRUE(log.runs.empty());

  // The tool tips follow the user's current shortcuts.
  log.shortcut = QStringLiteral("F9");
  Q_EMIT model->hotkeysChanged();
  EXPECT_EQ(picker.grindNotice()->toolTip(), "Switch Grind off  grind:F9");

  // The notice is drawn as an orange outline.
  picker.grindNotice()->resize(340, picker.grindNotice()->sizeHint().height());
  const QImage notice = kittest::draw(*picker.grindNotice());
  EXPECT_TRUE(near(notice.pixelColor(170, 0), voiceOrange(), 2)) << describe(notice.pixelColor(170, 0));
  EXPECT_TRUE(near(notice.pixelColor(170, 1), voiceOrange(), 2));
  EXPECT_EQ(notice.pixelColor(170, 3).alpha(), 0);

  model->setGrind(false);
  EXPECT_TRUE(picker.levels()->isVisibleTo(&picker));
  EXPECT_TRUE(picker.hintLabel()->isVisibleTo(&picker));
  EXPECT_FALSE(picker.grindNotice()->isVisibleTo(&picker));
}
