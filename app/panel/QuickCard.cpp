// The quick settings card: auto-read, the level picker, the language and the two sliders.
#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/ui/Fonts.hpp"

namespace corvane::panel {

namespace {

// The title above a control.
QWidget* field(const QString& title, ui::Look look, QVBoxLayout*& content) {
  // Returns the box to place and hands its layout back through `content`, so the caller can add
  // the control under the title, and exchange it later as rebuildLanguage() does.
  content = column(7);
  content->addWidget(new TextBlock(title, ui::systemFont(11.5, QFont::DemiBold), look.muted()));
  return boxed(content);
}

// Title, slider and the value's label in one row.
QWidget* sliderRow(const QString& title, ui::PondSlider* slider, TextBlock* label, ui::Look look) {
  // The fixed widths of the name (50) and the value (42) make both sliders begin and end at the
  // same place, and keep a slider from changing length as its value's text grows or shrinks during
  // a drag.
  QHBoxLayout* layout = row(12);
  auto* name = new TextBlock(title, ui::systemFont(12.5, QFont::DemiBold), look.ink());
  name->setFixedWidth(50);
  layout->addWidget(name, 0, Qt::AlignVCenter);
  layout->addWidget(slider, 1, Qt::AlignVCenter);
  label->setFixedWidth(42);
  label->setAlignment(Qt::AlignRight);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  return boxed(layout);
}

}  // namespace

// Changes made here go out through the panel's commands or drafts; refresh() brings the state back
// into the controls.
QuickCard::QuickCard(Panel& panel) : panel_(panel) {
  const ui::Look look = panel.look();
  app::Model& m = panel.model();
  setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* layout = column(this, 0);

  QHBoxLayout* autoRow = row(12);
  QVBoxLayout* autoTexts = column(2);
  autoTexts->addWidget(new TextBlock(QStringLiteral("Read replies automatically"), ui::systemFont(13, QFont::DemiBold),
                                     look.ink()));
  autoTexts->addWidget(new TextBlock(QStringLiteral("As soon as an agent finishes"), ui::systemFont(11.5), look.muted()));
  autoRow->addLayout(autoTexts, 1);
  auto_ = new ui::PondToggle(look, QStringLiteral("Read replies automatically"));
  // clicked is sent for a user's press but not for setChecked(), so neither this line nor
  // refresh() sends the command back out.
  auto_->setChecked(m.autoRead());
  connect(auto_, &QAbstractButton::clicked, this, [this](bool on) { panel_.commands().autoRead(on); });
  autoRow->addWidget(auto_, 0, Qt::AlignVCenter);
  layout->addLayout(autoRow);

  layout->addWidget(spacedRule(look, 14, 14));
  picker_ = new ui::LevelPicker(m, look, std::nullopt);
  layout->addWidget(picker_);

  // field() sets languageField_, which rebuildLanguage() adds the switch to, so this must come
  // before that call.
  QWidget* language = field(QStringLiteral("Language"), look, languageField_);
  layout->addSpacing(12);
  layout->addWidget(language);
  rebuildLanguage();

  layout->addWidget(spacedRule(look, 14, 14));
  QVBoxLayout* sliders = column(8);
  speed_ = new ui::PondSlider(panel.speedDraft(), 0.7, 2.0, 0.05, look);
  speedLabel_ = new TextBlock(QString(), ui::systemFont(12, QFont::Medium), look.muted());
  volume_ = new ui::PondSlider(panel.volumeDraft(), 0.5, 3.0, 0.1, look);
  volumeLabel_ = new TextBlock(QString(), ui::systemFont(12, QFont::Medium), look.muted());
  sliders->addWidget(sliderRow(QStringLiteral("Speed"), speed_, speedLabel_, look));
  sliders->addWidget(sliderRow(QStringLiteral("Volume"), volume_, volumeLabel_, look));
  layout->addLayout(sliders);
  // The labels follow the drafts while the thumb moves; the commands run when the drag ends.
  connect(speed_, &ui::PondSlider::valueChanged, this, [this](double value) { panel_.setSpeedDraft(value); });
  connect(volume_, &ui::PondSlider::valueChanged, this, [this](double value) { panel_.setVolumeDraft(value); });
  // Sends the draft, which the valueChanged handler has kept up to date, so the command gets the
  // same value the label is showing.
  connect(speed_, &ui::PondSlider::committed, this, [this] { panel_.commands().speed(panel_.speedDraft()); });
  connect(volume_, &ui::PondSlider::committed, this, [this] { panel_.commands().volume(panel_.volumeDraft()); });
  refresh();
}

// Makes a new switch for the current options and remembers them in languageOptions_, which
// refresh() compares against to tell whether another rebuild is due. On the constructor's call
// there is no old switch to remove.
void QuickCard::rebuildLanguage() {
  const app::Model& m = panel_.model();
  languageOptions_ = languageOptions(m.language(), m.altLanguage());
  // The old switch may be the one whose pick led here: it goes once that event is handled.
  if (language_ != nullptr) {
    languageField_->removeWidget(language_);
    // Until the deferred delete runs, the old switch is still a child of the card; unhidden, it
    // would show together with the new one.
    language_->hide();
    language_->deleteLater();
  }
  language_ = new ui::LevelSwitch(ui::Options(languageOptions_.begin(), languageOptions_.end()), m.language(),
                                  panel_.look(), [this](const QString& code) { panel_.commands().language(code); });
  language_->setObjectName(QStringLiteral("languageSwitch"));
  languageField_->addWidget(language_);
}

// Each control is written to only when it differs from the model or the draft, so repeated calls
// leave matching controls alone.
void QuickCard::refresh() {
  const app::Model& m = panel_.model();
  if (auto_->isChecked() != m.autoRead()) auto_->setChecked(m.autoRead());
  // Changed options need a new switch; when only the chosen language differs, moving the selection
  // is enough.
  if (languageOptions(m.language(), m.altLanguage()) != languageOptions_) {
    rebuildLanguage();
  } else if (language_->selected() != m.language()) {
    language_->setSelected(m.language());
  }
  // The sliders follow the drafts and not the model. During a drag the draft is the slider's own
  // value, so the thumb is not pulled away from the pointer.
  if (speed_->value() != panel_.speedDraft()) speed_->setValue(panel_.speedDraft());
  if (volume_->value() != panel_.volumeDraft()) volume_->setValue(panel_.volumeDraft());
  speedLabel_->setText(panel::speedLabel(panel_.speedDraft()));
  volumeLabel_->setText(panel::volumeLabel(panel_.volumeDraft()));
}

}  // namespace corvane::panel
