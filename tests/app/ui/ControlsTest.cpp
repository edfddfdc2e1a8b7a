// The pond controls offscreen: what each draws (sizes, colours, borders inside the shape) and the
// interaction rules of each (the slider's snapping and commit, the switch's hit area and spring,
// the chunky press, disabled small buttons, the key field's four states and its command).

#include "app/ui/Controls.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ManualClock.hpp"

using namespace corvane::ui;
using kittest::describe;
using kittest::near;
using namespace std::chrono_literals;

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::ensureApp();
    setAnimations(false);
  }
};

// A slider of a given width whose every published value and commit are recorded.
struct RecordedSlider {
  RecordedSlider(double value, double lower, double upper, double step, int width)
      : slider(value, lower, upper, step, Look{false}) {
    slider.resize(width, 22);
    QObject::connect(&slider, &PondSlider::valueChanged, [this](double v) { values.push_back(v); });
    QObject::connect(&slider, &PondSlider::committed, [this] { ++commits; });
  }
  PondSlider slider;
  std::vector<double> values;
  int commits = 0;
};

}  // namespace

TEST_F(ControlsTest, SliderClickSetsTheValueOnceAndCommitsOnRelease) {
  // 118 wide: the thumb travels 100, so x = 9 + 100 t.
  RecordedSlider r(1.0, 0.7, 2.0, 0.05, 118);
  QTest::mousePress(&r.slider, Qt::LeftButton, {}, QPoint(59, 11));  // t = 0.5: 1.35
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_NEAR(r.values[0], 1.35, 1e-9);
  EXPECT_EQ(r.commits, 0);
  QTest::mouseRelease(&r.slider, Qt::LeftButton, {}, QPoint(59, 11));
  EXPECT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.commits, 1);
  EXPECT_NEAR(r.slider.value(), 1.35, 1e-9);
}

TEST_F(ControlsTest, SliderDragsPinAtTheEndsSnapToStepsAndCommitOnce) {
  RecordedSlider r(1.0, 0.7, 2.0, 0.05, 118);
  QTest::mousePress(&r.slider, Qt::LeftButton, {}, QPoint(30, 11));
  for (int x : {40, 57, 63, 88, 200, 400, -50, -3, 0, 70}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 11), r.slider.mapToGlobal(QPointF(x, 11)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&r.slider, &move);
  }
  QTest::mouseRelease(&r.slider, Qt::LeftButton, {}, QPoint(70, 11));
  EXPECT_EQ(r.commits, 1);
  ASSERT_EQ(r.values.size(), 11u);
  for (double v : r.values) {
    EXPECT_GE(v, 0.7 - 1e-9);
    EXPECT_LE(v, 2.0 + 1e-9);
    EXPECT_NEAR(v / 0.05, std::round(v / 0.05), 1e-9) << v;
  }
  EXPECT_NEAR(r.values[5], 2.0, 1e-9);  // beyond the right end
  EXPECT_NEAR(r.values[6], 2.0, 1e-9);
  EXPECT_NEAR(r.values[7], 0.7, 1e-9);  // beyond the left end
  EXPECT_NEAR(r.values[8], 0.7, 1e-9);
}

TEST_F(ControlsTest, SliderRoundsHalfwayValuesAwayFromZeroAndSurvivesANarrowTrack) {
  struct Case {
    double lower, upper, step;
    int width;
    double x;
    double expected;
  };
  const Case cases[] = {
      {0, 1, 0.5, 118, 34, 0.5},     // raw 0.25 is halfway between 0 and 0.5: away from zero
      {-1, 0, 0.5, 118, 84, -0.5},   // raw -0.25 goes to -0.5
      {0, 1, 0.5, 118, 33, 0.0},     // raw 0.24 goes down
      {0.7, 2.0, 0.05, 18, 9, 0.7},  // a track no wider than the thumb: 0/0 counts as 0
      {0.7, 2.0, 0.05, 10, 0, 2.0},  // negative travel: a fraction beyond 1 pins at 1
  };
  for (const Case& c : cases) {
    RecordedSlider r(c.lower, c.lower, c.upper, c.step, c.width);
    QTest::mouseClick(&r.slider, Qt::LeftButton, {}, QPoint(static_cast<int>(c.x), 11));
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_NEAR(r.values[0], c.expected, 1e-9) << c.lower << ".." << c.upper << " at " << c.x;
  }
}

TEST_F(ControlsTest, SliderDrawsTheThumbAtItsValueEvenOutsideTheRange) {
  RecordedSlider r(1.35, 0.7, 2.0, 0.05, 118);
  EXPECT_NEAR(r.slider.thumbLeft(), 50, 1e-9);
  const Look look{false};
  const QImage image = kittest::draw(r.slider);
  EXPECT_TRUE(near(image.pixelColor(59, 11), look.paper(), 2)) << describe(image.pixelColor(59, 11));  // thumb
  EXPECT_TRUE(near(image.pixelColor(51, 11), look.ink(), 40));                                       // its border
  EXPECT_TRUE(near(image.pixelColor(30, 11), pondBlue(), 2)) << describe(image.pixelColor(30, 11));  // filled
  EXPECT_TRUE(near(image.pixelColor(45, 11), pondBlue(), 2));
  EXPECT_FALSE(near(image.pixelColor(75, 11), pondBlue(), 20));  // past the thumb the track is not filled
  EXPECT_EQ(image.pixelColor(90, 2).alpha(), 0);  // above the 9-high track
  r.slider.setValue(2.4);  // a binding holding a value beyond the range
  EXPECT_NEAR(r.slider.thumbLeft(), 100 * 1.7 / 1.3, 1e-9);
  EXPECT_TRUE(r.values.empty());  // setting from outside publishes nothing
  // Assistive tools see an ordinary slider; their edit is snapped, kept in range and committed.
  QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(&r.slider);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->role(), QAccessible::Slider);
  QAccessibleValueInterface* value = seen->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toDouble(), 0.7);
  EXPECT_EQ(value->maximumValue().toDouble(), 2.0);
  EXPECT_EQ(value->minimumStepSize().toDouble(), 0.05);
  value->setCurrentValue(1.52);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_NEAR(r.values[0], 1.5, 1e-9);
  EXPECT_EQ(r.commits, 1);
  value->setCurrentValue(9.0);
  EXPECT_NEAR(r.slider.value(), 2.0, 1e-9);
  r.values.clear();
  r.commits = 0;
  // The keyboard edits one step and commits it.
  r.slider.setValue(1.0);
  QTest::keyClick(&r.slider, Qt::Key_Right);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_NEAR(r.values[0], 1.05, 1e-9);
  EXPECT_EQ(r.commits, 1);
}

TEST_F(ControlsTest, ToggleFlipsOnAClickInsideItsCapsuleAndItsKnobSprings) {
  const Look look{false};
  PondToggle toggle(look, QStringLiteral("Grind mode"));
  EXPECT_EQ(toggle.size(), QSize(44, 26));
  EXPECT_EQ(toggle.accessibleName(), "Grind mode");
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 1));  // the corner lies outside the capsule
  EXPECT_FALSE(toggle.isChecked());
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(40, 13));
  EXPECT_TRUE(toggle.isChecked());
  EXPECT_EQ(toggle.knobX(), 25);  // 5 from the far end
  const QImage on = kittest::draw(toggle);
  EXPECT_TRUE(near(on.pixelColor(32, 13), look.paper(), 2)) << describe(on.pixelColor(32, 13));  // knob
  EXPECT_TRUE(near(on.pixelColor(12, 13), look.ink(), 2));                                         // track
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(4, 13));
  EXPECT_FALSE(toggle.isChecked());
  EXPECT_EQ(toggle.knobX(), 5);
  const QImage off = kittest::draw(toggle);
  EXPECT_TRUE(near(off.pixelColor(12, 13), look.ink(), 2));     // knob
  EXPECT_TRUE(near(off.pixelColor(32, 13), look.paper(), 2));   // track
  EXPECT_TRUE(near(off.pixelColor(22, 0), look.ink(), 2));      // 2-wide border inside the edge
  EXPECT_TRUE(near(off.pixelColor(22, 2), look.paper(), 2));
  // Capsules are antialiased: the rounded end blends into the transparent ground.
  bool blended = false;
  for (int y = 0; y < 26 && !blended; ++y) {
    const int alpha = off.pixelColor(1, y).alpha();
    blended = alpha > 0 && alpha < 255;
  }
  EXPECT_TRUE(blended);
  EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
  toggle.setEnabled(false);
  EXPECT_NE(toggle.cursor().shape(), Qt::PointingHandCursor);
  toggle.setEnabled(true);

  // With animations on, the knob travels on the clock.
  testsupport::ManualClockScope time;
  setAnimations(true);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(22, 13));
  EXPECT_EQ(toggle.knobX(), 5);
  time.clock.advance(100ms);
  EXPECT_GT(toggle.knobX(), 5);
  EXPECT_LT(toggle.knobX(), 25);
  time.clock.advance(2s);
  EXPECT_NEAR(toggle.knobX(), 25, 0.01);
  setAnimations(false);
}

TEST_F(ControlsTest, ChunkyColoursBordersAndPress) {
  const Look look{false};
  struct Case {
    bool accent, outline;
    QColor text, face, base;
    double border;
  };
  const Case cases[] = {
      {false, false, look.onInk(), look.ink(), look.edge(), 0},
      {false, true, look.ink(), look.paper(), look.edge(), 1.5},
      {true, false, rgb255(35, 32, 28), voiceOrange(), rgb255(184, 86, 26), 0},
      {true, true, rgb255(35, 32, 28), voiceOrange(), rgb255(184, 86, 26), 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.accent) + std::to_string(c.outline));
    ChunkyButton button(QStringLiteral("Go"), look, c.accent, c.outline);
    button.resize(200, 50);
    EXPECT_EQ(button.textColour(), c.text);
    EXPECT_EQ(button.faceColour(), c.face);
    EXPECT_EQ(button.baseColour(), c.base);
    EXPECT_EQ(button.borderWidth(), c.border);
    EXPECT_EQ(button.sizeHint().height(), 50);  // a 46-high face and 4 of base
    const QImage rest = kittest::draw(button);
    EXPECT_TRUE(near(rest.pixelColor(40, 20), c.face, 2)) << describe(rest.pixelColor(40, 20));
    EXPECT_TRUE(near(rest.pixelColor(40, 42), c.face, 2));
    EXPECT_TRUE(near(rest.pixelColor(40, 45), c.border > 0 ? look.ink() : c.face, 2));
    EXPECT_TRUE(near(rest.pixelColor(40, 47), c.base, 2)) << describe(rest.pixelColor(40, 47));  // 4 of base
    EXPECT_TRUE(near(rest.pixelColor(100, 0), c.border > 0 ? look.ink() : c.face, 2));
    EXPECT_TRUE(near(rest.pixelColor(100, 2), c.face, 2));  // a 1.5 border stays inside
    // Pressed, the face sinks 3 and 1 of the base still shows.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(button.sink(), 3);
    const QImage pressed = kittest::draw(button);
    EXPECT_EQ(pressed.pixelColor(40, 1).alpha(), 0);
    EXPECT_TRUE(near(pressed.pixelColor(40, 45), c.face, 2));
    EXPECT_TRUE(near(pressed.pixelColor(40, 49), c.base, 2)) << describe(pressed.pixelColor(40, 49));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(button.sink(), 0);
    // Disabled it looks the same and only loses the pointing hand.
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.setEnabled(false);
    EXPECT_NE(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(kittest::draw(button), rest);
  }
  // With animations on the face sinks over 0.08 s of the clock.
  testsupport::ManualClockScope time;
  setAnimations(true);
  ChunkyButton button(QStringLiteral("Go"), look);
  button.resize(200, 50);
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(button.sink(), 0);
  time.clock.advance(40ms);
  EXPECT_GT(button.sink(), 0);
  EXPECT_LT(button.sink(), 3);
  time.clock.advance(40ms);
  EXPECT_EQ(button.sink(), 3);
  setAnimations(false);
}

TEST_F(ControlsTest, SmallButtonsWidthsDisabledLookAndPointer) {
  const Look look{false};
  int clicks = 0;
  SmallButton compact(QStringLiteral("checkmark"), QStringLiteral("Save"), look, true, true, QStringLiteral("tip"),
                      [&clicks] { ++clicks; });
  SmallButton wide(QStringLiteral("checkmark"), QStringLiteral("Save"), look, true, false);
  // Compact hugs its row plus 12 each side; the other stretches over the offered width.
  EXPECT_EQ(compact.sizeHint().width() - wide.sizeHint().width(), 24);
  EXPECT_EQ(compact.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(compact.toolTip(), "tip");
  EXPECT_EQ(compact.cursor().shape(), Qt::PointingHandCursor);
  compact.resize(compact.sizeHint());
  QTest::mouseClick(&compact, Qt::LeftButton, {}, QPoint(compact.width() / 2, compact.height() / 2));
  EXPECT_EQ(clicks, 1);
  // The press style: 0.95 while pressed.
  QTest::mousePress(&compact, Qt::LeftButton, {}, QPoint(compact.width() / 2, compact.height() / 2));
  EXPECT_DOUBLE_EQ(compact.pressScale(), 0.95);
  QTest::mouseRelease(&compact, Qt::LeftButton, {}, QPoint(compact.width() / 2, compact.height() / 2));
  EXPECT_DOUBLE_EQ(compact.pressScale(), 1.0);
  EXPECT_EQ(clicks, 2);

  // Disabled: no clicks, no pointing hand, drawn at 0.4.
  compact.setEnabled(false);
  QTest::mouseClick(&compact, Qt::LeftButton, {}, QPoint(compact.width() / 2, compact.height() / 2));
  EXPECT_EQ(clicks, 2);
  EXPECT_NE(compact.cursor().shape(), Qt::PointingHandCursor);
  const QImage dim = kittest::draw(compact);
  const int middle = compact.width() / 2;
  // The ink border (0.4) over the paper fill (0.6 x 0.4): 1 - 0.6 x 0.76.
  EXPECT_NEAR(dim.pixelColor(middle, 0).alphaF(), 0.544, 0.01);
  compact.setEnabled(true);
  const QImage lit = kittest::draw(compact);
  EXPECT_TRUE(near(lit.pixelColor(middle, 0), look.ink(), 2)) << describe(lit.pixelColor(middle, 0));

  // The wide one centres its row in the offered width.
  wide.resize(300, wide.sizeHint().height());
  const QImage row = kittest::draw(wide);
  int first = -1, last = -1;
  for (int x = 3; x < 297; ++x) {
    if (row.pixelColor(x, row.height() / 2).lightness() < 100) {
      if (first < 0) first = x;
      last = x;
    }
  }
  ASSERT_GE(first, 0);
  EXPECT_NEAR((first + last) / 2.0, 150, 3);
}

// The pointing hand follows the enabled state also on a widget that already has children (its
// layout, a label) when the hand is applied, and applying it again keeps one follower.
TEST_F(ControlsTest, TheHandFollowsTheEnabledStateOfAWidgetWithChildren) {
  QWidget row;
  auto* layout = new QVBoxLayout(&row);
  layout->addWidget(new QLabel(QStringLiteral("Voice"), &row));
  makeClickable(&row);
  makeClickable(&row);
  EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
  row.setEnabled(false);
  EXPECT_NE(row.cursor().shape(), Qt::PointingHandCursor);
  row.setEnabled(true);
  EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(row.children().size(), 3);  // the layout, the label and one follower
}

// The pixels of a picture near the focus ring's colour.
int focusPixels(const QImage& picture) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) count += near(picture.pixelColor(x, y), focusBlue(), 6);
  }
  return count;
}

// A window of pond controls in a row that records the keys reaching it.
struct KeyedWindow : QWidget {
  KeyedWindow() { new QHBoxLayout(this); }
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
  template <typename T>
  T* add(T* control) {
    layout()->addWidget(control);
    return control;
  }
  std::vector<int> keys;
};

// Every focusable control shows the focus the keyboard gave it: a ring of the focus colour along its
// outline, in both looks; without the focus, none of that colour.
TEST_F(ControlsTest, AFocusedControlDrawsItsRingInBothLooks) {
  for (const bool night : {false, true}) {
    const Look look{night};
    KeyedWindow window;
    std::vector<QWidget*> controls = {
        window.add(new SmallButton(QStringLiteral("checkmark"), QStringLiteral("Save"), look, true, true)),
        window.add(new ChunkyButton(QStringLiteral("Test the voice"), look)),
        window.add(new ChunkyButton(QStringLiteral("Back"), look, false, true)),
        window.add(new PondToggle(look, QStringLiteral("switch"))),
        window.add(new PondSlider(1.2, 0.7, 2.0, 0.05, look)),
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->metaObject()->className());
      const int before = focusPixels(kittest::draw(*control));
      control->clearFocus();  // the window's activation may have given it a focus of its own
      control->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(control->hasFocus());
      const QImage focused = kittest::draw(*control);
      EXPECT_EQ(before, 0) << "night " << night;
      // A ring all round: at least most of the outline's length, 2 or more pixels wide.
      EXPECT_GT(focusPixels(focused), control == controls[4] ? 40 : 2 * (control->width() + control->height()))
          << "night " << night;
    }
    // The focus a click gives (the slider takes one) shows no ring.
    QWidget& slider = *controls[4];
    controls[0]->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, slider.rect().center());
    ASSERT_TRUE(slider.hasFocus());
    EXPECT_EQ(focusPixels(kittest::draw(slider)), 0);
  }
}

// Tab moves the focus from control to control, Return or Enter clicks the focused button or flips
// the focused switch (as Space does), Escape goes on to the window; a click leaves the focus where
// it was.
TEST_F(ControlsTest, EnterActivatesTheFocusedButtonAndSwitch) {
  const Look look{false};
  KeyedWindow window;
  int saves = 0;
  auto* save = window.add(new SmallButton(QStringLiteral("checkmark"), QStringLiteral("Save"), look, true, true,
                                          QString(), [&] { ++saves; }));
  auto* toggle = window.add(new PondToggle(look, QStringLiteral("switch")));
  auto* chunky = window.add(new ChunkyButton(QStringLiteral("Next"), look));
  int nexts = 0;
  QObject::connect(chunky, &QAbstractButton::clicked, [&] { ++nexts; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  save->setFocus(Qt::TabFocusReason);
  QTest::keyClick(save, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(saves, 1, 60000);
  QTest::keyClick(&window, Qt::Key_Tab);
  ASSERT_TRUE(toggle->hasFocus());
  QTest::keyClick(toggle, Qt::Key_Enter, Qt::KeypadModifier);
  QTRY_VERIFY_WITH_TIMEOUT(toggle->isChecked(), 60000);
  QTest::keyClick(toggle, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!toggle->isChecked(), 60000);
  QTest::keyClick(toggle, Qt::Key_Tab);
  ASSERT_TRUE(chunky->hasFocus());
  QTest::keyClick(chunky, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(nexts, 1, 60000);
  // A modified Return is not a click; Escape reaches the window.
  QTest::keyClick(chunky, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(chunky, Qt::Key_Escape);
  QTest::qWait(150);
  EXPECT_EQ(nexts, 1);
  EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_Control, Qt::Key_Return, Qt::Key_Escape}));
  // A click does not move the focus; a disabled button takes no Return.
  QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(chunky->hasFocus());
  chunky->setEnabled(false);
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::qWait(150);
  EXPECT_EQ(nexts, 1);
}

TEST_F(ControlsTest, SectionCardRuleAndInput) {
  const Look look{true};
  auto* content = new QLabel(QStringLiteral("content"));
  PondSection titled(QStringLiteral("Reading"), look, content, new QLabel(QStringLiteral("footer")));
  auto* stack = titled.layout();
  ASSERT_EQ(stack->count(), 3);
  EXPECT_EQ(stack->itemAt(0)->widget(), titled.titleLabel());
  EXPECT_EQ(stack->itemAt(1)->widget(), titled.card());
  EXPECT_EQ(stack->itemAt(2)->widget(), titled.footer());
  EXPECT_EQ(titled.titleLabel()->palette().color(QPalette::WindowText), look.muted());
  EXPECT_EQ(titled.footer()->palette().color(QPalette::WindowText), look.muted());
  EXPECT_TRUE(static_cast<QLabel*>(titled.footer())->wordWrap());
  EXPECT_EQ(static_cast<QVBoxLayout*>(stack)->spacing(), 7);
  EXPECT_EQ(titled.card()->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
  PondSection bare(QString(), look, new QLabel(QStringLiteral("content")));
  ASSERT_EQ(bare.layout()->count(), 1);
  EXPECT_EQ(bare.layout()->itemAt(0)->widget(), bare.card());  // the card first and last

  // The card: paper inside a 2-wide ink border, round corners left empty.
  PondCard card(look);
  card.resize(100, 60);
  const QImage image = kittest::draw(card);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_TRUE(near(image.pixelColor(50, 0), look.ink(), 2));
  EXPECT_TRUE(near(image.pixelColor(50, 1), look.ink(), 2));
  EXPECT_TRUE(near(image.pixelColor(50, 2), look.paper(), 2));

  PondRule rule(look);
  rule.resize(80, 1);
  QColor line = look.ink();
  line.setAlphaF(0.12f);
  EXPECT_TRUE(near(kittest::draw(rule).pixelColor(40, 0).toRgb(), QColor::fromRgba(line.rgba()), 6))
      << describe(kittest::draw(rule).pixelColor(40, 0));
  EXPECT_EQ(rule.height(), 1);

  QLineEdit field;
  pondInput(&field, look);
  field.resize(150, 36);
  const QImage input = kittest::draw(field);
  EXPECT_TRUE(near(input.pixelColor(75, 0), look.ink(), 2)) << describe(input.pixelColor(75, 0));
  EXPECT_TRUE(near(input.pixelColor(75, 3), look.paper(), 2)) << describe(input.pixelColor(75, 3));
}

TEST_F(ControlsTest, KeyFieldStatesAndItsCommand) {
  kittest::ActionLog log;
  const Look look{false};
  struct Case {
    const char* provider;
    bool saved;
    const char* typed;
    const char* label;
    QString prompt;
    const char* icon;
    const char* title;
    bool enabled;
  };
  const Case cases[] = {
      {"openrouter", false, "", "OpenRouter key", keyPrompt("openrouter"), "checkmark", "Save", false},
      {"anthropic", false, "sk-x", "Anthropic key", keyPrompt("anthropic"), "checkmark", "Save", true},
      {"anthropic", true, "", "Anthropic key", QStringLiteral("Saved \u2713"), "trash", "Remove", true},
      {"openrouter", true, "sk-y", "OpenRouter key", QStringLiteral("Saved \u2713"), "checkmark", "Save", true},
      {"groq", false, "", "Anthropic key", keyPrompt("anthropic"), "checkmark", "Save", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + (c.saved ? " saved " : " ") + c.typed);
    KeyField row(QString::fromLatin1(c.provider), c.saved, look);
    QTest::keyClicks(row.field(), QString::fromLatin1(c.typed));
    EXPECT_EQ(row.label()->text(), c.label);
    EXPECT_EQ(row.field()->placeholderText(), c.prompt);
    EXPECT_EQ(row.button()->icon(), c.icon);
    EXPECT_EQ(row.button()->title(), c.title);
    EXPECT_EQ(row.button()->isEnabled(), c.enabled);
    EXPECT_EQ(row.field()->echoMode(), QLineEdit::Password);
    EXPECT_LE(row.field()->maximumWidth(), 150);
  }
  EXPECT_TRUE(keyPrompt("openrouter").endsWith(u'\u2026'));
  EXPECT_NE(keyPrompt("openrouter"), keyPrompt("anthropic"));

  // Save sends the typed key as standard input, untrimmed, and empties the field at once.
  KeyField row(QStringLiteral("openrouter"), false, look);
  row.resize(420, 44);
  QTest::keyClicks(row.field(), QStringLiteral(" sk-or-1 "));
  QTest::keyClick(row.field(), Qt::Key_Return);  // Return sends nothing
  EXPECT_TRUE(log.runs.empty());
  row.button()->click();
  ASSERT_EQ(log.runs.size(), 1u);
  EXPECT_EQ(log.runs[0].args, (QStringList{"apikey", "openrouter"}));
  EXPECT_EQ(log.runs[0].input, QStringLiteral(" sk-or-1 "));
  EXPECT_TRUE(row.field()->text().isEmpty());
  EXPECT_FALSE(row.button()->isEnabled());  // nothing saved yet as far as the app knows
  // The next state reading says a key is stored: Remove sends empty input.
  row.setSaved(true);
  EXPECT_EQ(row.button()->title(), "Remove");
  row.button()->click();
  ASSERT_EQ(log.runs.size(), 2u);
  EXPECT_EQ(log.runs[1].args, (QStringList{"apikey", "openrouter"}));
  EXPECT_EQ(log.runs[1].input, QString());
}
