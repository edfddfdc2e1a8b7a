// The Voice & summary page: the two steps every reply takes (the writer that turns it into a few
// sentences, the voice that reads them out), the writer choice with the cloud provider and model,
// and the voice engine, language and voice list.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/InstallState.hpp"
#include "app/core/SharedTables.hpp"
#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::settings {

using ui::systemFont;

namespace {

// The position in the shared table carries the meaning: entry 0 is offered as Ollama Fast and
// entry 1 as Ollama Smart. Reordering that table would swap the two cards and their names.
const QString fastId = QString::fromLatin1(app::knownWriterModels[0]);
const QString smartId = QString::fromLatin1(app::knownWriterModels[1]);

// Pairs of model id and menu text, in menu order. The id is what gets stored and compared, while
// the speed and price are only text. The list is built on the first call and shared, so a caller
// that adds entries has to work on a copy.
const Choices& openRouterModels() {
  static const Choices models = {
      {QStringLiteral("google/gemini-2.5-flash-lite"), QStringLiteral("Gemini 2.5 Flash-Lite \u00b7 fastest, $0.0002 a reply")},
      {QStringLiteral("mistralai/mistral-small-2603"), QStringLiteral("Mistral Small \u00b7 fast, $0.0003")},
      {QStringLiteral("google/gemini-3.1-flash-lite"), QStringLiteral("Gemini 3.1 Flash-Lite \u00b7 fast, $0.0005")},
      {QStringLiteral("openai/gpt-5.4-mini"), QStringLiteral("GPT-5.4 mini \u00b7 ~1 s, $0.002")},
      {QStringLiteral("anthropic/claude-haiku-4.5"), QStringLiteral("Claude Haiku 4.5 \u00b7 fuller wording, ~1.2 s, $0.003")},
      {QStringLiteral("anthropic/claude-sonnet-5.5"), QStringLiteral("Claude Sonnet 5.5 \u00b7 most natural, ~1.9 s, $0.007")},
  };
  return models;
}

const Choices& anthropicModels() {
  static const Choices models = {{QStringLiteral("claude-haiku-4-5"), QStringLiteral("Claude Haiku 4.5 \u00b7 ~$0.003 a reply")}};
  return models;
}

// Every provider other than "openrouter" gets the Anthropic list, so a third provider needs its
// own branch here.
const Choices& modelsOf(const QString& cloud) { return cloud == u"openrouter" ? openRouterModels() : anthropicModels(); }

// What `sumwren --check` answered, for the writer that runs on the local model server.
QString appleDetail(const QString& status) {
  // Each known status has its own advice; an empty or unknown one falls through to the neutral
  // description at the end.
  if (status == u"ready") return QStringLiteral("Your local model server answers. Runs on this computer, nothing leaves it.");
  if (status == u"off") {
    return QStringLiteral("No answer at SUMWREN_URL. Start the model server (Ollama or llama.cpp), then come back.");
  }
  if (status == u"downloading") return QStringLiteral("The model server is still loading its model. Ready in a moment.");
  if (status == u"unsupported") {
    return QStringLiteral("Set SUMWREN_URL and SUMWREN_MODEL to a local Ollama or llama.cpp server that serves the "
                          "model.");
  }
  return QStringLiteral("A local Ollama or llama.cpp server, named by SUMWREN_URL and SUMWREN_MODEL.");
}

// A small ring turning once a second while a download runs.
class Spinner : public QWidget {
 public:
  Spinner(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {
    setFixedSize(14, 14);
    timer_.setInterval(50);
    // Twenty ticks of 50 ms at 18 degrees each make the full 360, one turn a second. The remainder
    // keeps the angle between 0 and 342.
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 18) % 360;
      update();
    });
    // With animations off the timer never starts, and the ring is drawn as a still arc.
    if (ui::animationsOn()) timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
    // turns the ring clockwise. After one tick the start is -288, which is 18 degrees. The span of
    // 270 degrees leaves a quarter open, without which no turning would be visible.
    painter.drawArc(QRectF(2, 2, 10, 10), -angle_ * 16, 270 * 16);
  }

 private:
  QColor colour_;
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace

// ---- shared pieces ----------------------------------------------------------------------------

QString SettingsView::writerName() const {
  // The fixed ids map to their card titles, and an unknown id is shown as it is. For the cloud
  // writer the last part of the model id is the name: "openai/gpt-5.4-mini" gives "gpt-5.4-mini",
  // and "claude-haiku-4-5", which has no slash, stays whole.
  const QString id = m_.summarizer();
  if (id == u"apple") return QStringLiteral("Local model");
  if (id == fastId) return QStringLiteral("Ollama Fast");
  if (id == smartId) return QStringLiteral("Ollama Smart");
  if (id == u"auto") return QStringLiteral("Auto");
  if (id != u"cloud") return id;
  const QStringList pieces = m_.cloudModel().split(u'/', Qt::SkipEmptyParts);
  // An empty model id splits into no pieces, and last() must not be called on an empty list.
  return pieces.isEmpty() ? QString() : pieces.last();
}

bool SettingsView::summaryBroken() const {
  // An empty status means that no answer is known yet, so it raises no warning. Both the step
  // button in pipeline() and the warning under the local model's card follow this test.
  return m_.summarizer() == u"apple" && !m_.appleAI().isEmpty() && m_.appleAI() != u"ready";
}

QWidget* SettingsView::creditsRow() {
  // Without a balance the row has no text; it is left out with its rule, so the card shows no
  // empty band between two rules.
  const auto left = m_.creditsLeft();
  // Callers have to check for null before they add the row. A balance of zero is still a value and
  // is shown.
  if (!left) return nullptr;
  QString text = QStringLiteral("About ") + QString::number(*left) + QStringLiteral(" read-outs of Corvane credits left");
  if (m_.hasVoiceKey()) text += QStringLiteral(" \u00b7 your own key goes first");
  QLabel* label = textLabel(text, systemFont(11.5), look().ink(), true);
  label->setObjectName(QStringLiteral("creditsRow"));
  return label;
}

QWidget* SettingsView::keyField(const QString& provider, bool saved) { return new ui::KeyField(provider, saved, look()); }

QWidget* SettingsView::localVoiceNote() {
  // Null when there is nothing to say, so the caller adds the note only if it gets one.
  const std::optional<QString> meanwhile = ui::localVoiceReadsMeanwhile(m_);
  if (!meanwhile) return nullptr;
  QLabel* note = textLabel(*meanwhile, systemFont(11), look().muted(), true);
  note->setObjectName(QStringLiteral("localVoiceReads"));
  return padded(note, 0, 0, 0, 5);
}

void SettingsView::pickWriter(const QString& id) { commands_.summaryWriter(id); }

void SettingsView::pickProvider(const QString& provider) {
  // The id field closes with a change of provider, since a model id typed for one provider does
  // not belong to the other.
  state_.otherModel = false;
  commands_.cloudProvider(provider);
  // The draft is taken from the model after 300 ms rather than at the click, so it follows what
  // the provider change has put there by then. With `this` as the context, the call is dropped if
  // the view is destroyed first. The field exists only while the id row is shown, hence the check;
  // setting its text also runs the row's textChanged handler, which updates Save.
  QTimer::singleShot(300, this, [this] {
    state_.modelDraft = m_.cloudModel();
    if (draftField_) draftField_->setText(state_.modelDraft);
  });
}

void SettingsView::pickCloudModel(const QString& id) {
  // "other" is a menu entry and not a model id, so it must never reach the command. It only sets
  // the flag that makes cloudModelSettings() show the id row, and the stored model stays in force
  // until an id is saved. A listed id goes out at once and also becomes the draft.
  state_.otherModel = id == u"other";
  if (state_.otherModel) {
    refresh();
    return;
  }
  state_.modelDraft = id;
  commands_.cloudModel(m_.cloud(), id);
}

void SettingsView::saveCloudModel() { commands_.cloudModel(m_.cloud(), state_.modelDraft, false); }

void SettingsView::pickVoice(const app::VoiceRow& row) {
  // The voice id is field 2, so a row with two fields or fewer cannot be picked.
  if (row.size() <= 2) return;
  const QString key = voiceListKey();
  commands_.voice(row[2], key);
}

QString SettingsView::voiceListKey() const {
  // Picks are kept per voice list. Rivaru speaks English only, so any other language uses a key of
  // its own for the cloud voice that stands in: language "de" gives "CX_DE". pickVoice() stores
  // under this key and voiceSection() reads with it, so both have to go through this method.
  if (m_.engine() == u"rivaru" && m_.language() != u"en") return QStringLiteral("CX_") + m_.language().toUpper();
  return m_.voiceKey();
}

// ---- the page ---------------------------------------------------------------------------------

QWidget* SettingsView::voicePage() {
  // Any step other than "summary" shows the voices, so an unknown step still gives a page.
  return column({pipeline(), state_.step == u"summary" ? summaryStep() : voicesStep()}, 18);
}

QWidget* SettingsView::pipeline() {
  const Look now = look();
  // Builds an icon with its caption below. The fixed size policy keeps both ends narrow, so the
  // two step buttons, added with stretch 1, share the width that is left.
  auto endCap = [&](const QString& icon, const QString& caption) {
    auto* cap = new QWidget;
    auto* stack = new QVBoxLayout(cap);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    QLabel* glyph = symbolLabel(icon, 17, now.ink());
    glyph->setAlignment(Qt::AlignCenter);
    stack->addWidget(glyph);
    QLabel* text = textLabel(caption, systemFont(10.5, QFont::DemiBold), now.muted());
    text->setAlignment(Qt::AlignCenter);
    stack->addWidget(text);
    cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cap;
  };
  auto arrow = [&] { return symbolLabel(QStringLiteral("arrow.right"), 13, now.muted()); };

  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(endCap(QStringLiteral("text.bubble"), QStringLiteral("Agent's reply")));
  layout->addWidget(arrow());
  layout->addWidget(stepButton(QStringLiteral("1"), QStringLiteral("Summary"), writerName(), QStringLiteral("summary"),
                               summaryBroken()),
                    1);
  layout->addWidget(arrow());
  // The voice that reads (the local one while a chosen cloud voice waits for its key), as the
  // panel and the hook script name it; the warning is the chosen engine's.
  layout->addWidget(stepButton(QStringLiteral("2"), QStringLiteral("Voice"),
                               m_.readingEngine() == u"rivaru" ? QStringLiteral("Rivaru, on this computer")
                                                               : QStringLiteral("Cloud voice"),
                               QStringLiteral("voice"), m_.engine() != u"cloud" && !m_.engineInstalled()),
                    1);
  layout->addWidget(arrow());
  layout->addWidget(endCap(QStringLiteral("ear"), QStringLiteral("You hear it")));

  return column({row, textLabel(QStringLiteral("Every reply takes both steps: first it's turned into a few spoken "
                                               "sentences, then a voice reads them out."),
                                systemFont(11.5), now.muted(), true)},
                10);
}

QWidget* SettingsView::stepButton(const QString& number, const QString& title, const QString& value,
                                  const QString& target, bool warn) {
  const Look now = look();
  // The open step is drawn inverted: the ink becomes the background and the light colour the text,
  // while the number badge swaps the two the other way round. Both `text` and the badge depend on
  // this flag, so a new part of the button has to take its colour from it as well.
  const bool selected = state_.step == target;
  const QColor light = onInkText(now);
  const QColor text = selected ? light : now.ink();
  auto* button = new ClickArea;
  button->setAccessibleName(title);
  button->setSelected(selected);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  button->setBackground(selected ? now.ink() : withOpacity(now.paper(), 0.6), now.ink(), 1.5, 11);
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(11, 9, 11, 9);
  layout->setSpacing(9);
  auto* badge = new ClickArea;
  badge->setFixedSize(22, 22);
  badge->setBackground(selected ? light : now.ink(), Qt::transparent, 0, -1);
  auto* badgeLayout = new QHBoxLayout(badge);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  QLabel* digit = textLabel(number, systemFont(12, QFont::Bold), selected ? now.ink() : light);
  digit->setAlignment(Qt::AlignCenter);
  badgeLayout->addWidget(digit);
  layout->addWidget(badge);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(textLabel(title, systemFont(13, QFont::DemiBold), text));
  // A long model name gives way to the other steps: elided, never cut.
  QLabel* valueLabel = elidedLabel(value, systemFont(11), withOpacity(text, 0.75));
  valueLabel->setObjectName(QStringLiteral("stepValue"));
  texts->addWidget(valueLabel);
  layout->addLayout(texts, 1);
  if (warn) layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13, ui::voiceOrange()));
  button->letClicksThrough();
  // `target` is captured by value, since the click comes long after the caller's string is gone.
  connect(button, &QAbstractButton::clicked, this, [this, target] { setStep(target); });
  return button;
}

// ---- summary step -----------------------------------------------------------------------------

QWidget* SettingsView::summaryStep() {
  const Look now = look();
  const QString writer = m_.summarizer();
  // An Ollama card is shown when its model is installed, and also when it is the current choice,
  // so the chosen writer never disappears from the list. "auto" counts as a use of the fast model
  // because it writes with that one when plugged in.
  const bool fast = m_.ollamaModels().contains(fastId) || writer == fastId || writer == u"auto";
  const bool smart = m_.ollamaModels().contains(smartId) || writer == smartId;
  auto option = [&](const QString& id, const QString& icon, const QString& title, const QString& detail,
                    const QStringList& tags) {
    // The id is copied into the click handler, because the parameter ends with this call. The card
    // is ticked by comparing its id with the stored writer, so at most one of the cards, which all
    // have different ids, is selected.
    return new OptionCard(icon, title, detail, tags, writer == id, false, now, [this, id] { pickWriter(id); });
  };
  std::vector<QWidget*> rows;
  rows.push_back(option(QStringLiteral("apple"), QStringLiteral("sparkle"), QStringLiteral("Local model"),
                        appleDetail(m_.appleAI()), {QStringLiteral("Free"), QStringLiteral("Private")}));
  if (summaryBroken()) {
    // Until the local model server answers, the hook script hands the replies to the cloud writer
    // when a key pays for it, else reads them as written.
    QWidget* warning = iconText(QStringLiteral("exclamationmark.triangle.fill"),
                                m_.cloudWriterPaid()
                                    ? QStringLiteral("Right now the cloud model writes every summary, through ") +
                                          cloudProviderName(m_.cloud()) + u'.'
                                    : QStringLiteral("Right now Quib reads every reply word for word. Pick Cloud model "
                                                     "for short summaries."),
                                systemFont(11.5, QFont::DemiBold), ui::voiceOrange());
    warning->setObjectName(QStringLiteral("summaryWarning"));
    // The left padding of 44 sets the warning in from the card's edge, and no rule separates it
    // from the card above, so the two read as one entry.
    rows.push_back(padded(warning, 44, 0, 0, 4));
  }
  rows.push_back(rule(now));
  rows.push_back(option(QStringLiteral("cloud"), QStringLiteral("cloud"), QStringLiteral("Cloud model"),
                        QStringLiteral("A model you pick below, through OpenRouter. Paid with Corvane credits or your "
                                       "own key."),
                        {QString::fromLatin1(app::cloudWriterFromPrice), QStringLiteral("Starts in ~1 s")}));
  if (fast) {
    rows.push_back(rule(now));
    rows.push_back(option(fastId, QStringLiteral("hare"), QStringLiteral("Ollama Fast"),
                          QStringLiteral("A small model in Ollama on your computer."),
                          {QStringLiteral("Free"), QStringLiteral("Private"), QStringLiteral("~1 s")}));
  }
  if (smart) {
    rows.push_back(rule(now));
    rows.push_back(option(smartId, QStringLiteral("tortoise"), QStringLiteral("Ollama Smart"),
                          QStringLiteral("A bigger model in Ollama. Better wording, much slower."),
                          {QStringLiteral("Free"), QStringLiteral("Private"), QStringLiteral("~10 s")}));
  }
  // Auto depends on the fast model, so it is offered under the same condition as that card and
  // comes after both Ollama cards.
  if (fast) {
    rows.push_back(rule(now));
    rows.push_back(option(QStringLiteral("auto"), QStringLiteral("powerplug"), QStringLiteral("Auto"),
                          QStringLiteral("The cloud model on battery, Ollama Fast when plugged in."), {}));
  }
  std::vector<QWidget*> pieces;
  pieces.push_back(new ui::PondSection(
      QStringLiteral("1 \u00b7 Who writes the summary"), now, column(rows),
      footerLabel(QStringLiteral("This writes what Quib says: a few sentences, or a translation into your language. If "
                                 "it can't run, Quib reads the reply as written."))));
  // Auto writes with the cloud model on battery, so it needs the provider, model and key settings
  // just as the cloud writer does.
  if (writer == u"cloud" || writer == u"auto") {
    pieces.push_back(new ui::PondSection(
        QStringLiteral("Cloud summary model"), now, cloudModelSettings(),
        m_.cloud() == u"openrouter"
            ? footerMarkdown(QStringLiteral("Corvane credits pay for every model here except Sonnet (that one needs "
                                            "your own key). Other model: any id from ") +
                                 openRouterModelsLink() + QStringLiteral(", with your own key."),
                             now)
            : footerMarkdown(QStringLiteral("Get a key at ") + anthropicConsoleLink() + u'.', now)));
  }
  auto* next = new ui::ChunkyButton(QStringLiteral("Next: pick the voice  \u2192"), now, false, true);
  // The accessible name leaves out the arrow, which is only decoration in the visible label.
  next->setAccessibleName(QStringLiteral("Next: pick the voice"));
  next->setFixedWidth(200);
  connect(next, &QAbstractButton::clicked, this, [this] { setStep(QStringLiteral("voice")); });
  pieces.push_back(next);
  return column(pieces, 18);
}

QWidget* SettingsView::cloudModelSettings() {
  const Look now = look();
  const QString cloud = m_.cloud();
  std::vector<QWidget*> rows;
  rows.push_back(padded(textLabel(QStringLiteral("Summary provider"), systemFont(12.5, QFont::DemiBold), now.ink()), 0,
                        0, 0, 7));
  rows.push_back(new ui::LevelSwitch({{QStringLiteral("openrouter"), QStringLiteral("OpenRouter")},
                                      {QStringLiteral("anthropic"), QStringLiteral("Anthropic")}},
                                     cloud, now, [this](const QString& provider) { pickProvider(provider); }));
  rows.push_back(rule(now));

  // A copy, because "other" is appended below and the shared static list must stay as it is.
  Choices choices = modelsOf(cloud);
  const bool listed = std::any_of(choices.begin(), choices.end(),
                                  [&](const auto& choice) { return choice.first == m_.cloudModel(); });
  // A stored id that the list does not hold is shown as "other", so the menu never claims a model
  // that is not in use. With OpenRouter, "openai/gpt-5.4-mini" selects its own entry, while
  // "some/model" selects "other" and opens the id row even if the flag is not set.
  const QString current = (state_.otherModel || !listed) ? QStringLiteral("other") : m_.cloudModel();
  choices.emplace_back(QStringLiteral("other"), QStringLiteral("Other model\u2026"));
  rows.push_back(new ChoiceMenu(QStringLiteral("Model"), current, choices, now,
                                [this](const QString& id) { pickCloudModel(id); }));
  if (current == u"other") {
    rows.push_back(rule(now));
    auto* idRow = new QWidget;
    auto* layout = new QHBoxLayout(idRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(textLabel(QStringLiteral("Model id"), systemFont(12.5, QFont::DemiBold), now.ink()));
    layout->addStretch(1);
    layout->addSpacing(4);
    // The field starts from the draft and not from the stored model, so text typed before the page
    // was built again is still there.
    auto* field = new QLineEdit(state_.modelDraft);
    field->setAccessibleName(QStringLiteral("Model id"));
    field->setPlaceholderText(cloud == u"openrouter" ? QStringLiteral("provider/model")
                                                     : QStringLiteral("claude-\u2026"));
    field->setMaximumWidth(180);
    ui::pondInput(field, now);
    layout->addWidget(field);
    auto* save = new ui::SmallButton(QStringLiteral("checkmark"), QStringLiteral("Save"), now, true, true);
    // Save is enabled only for a draft that is not empty and differs from the stored model. The
    // lambda reads both values at each call, so the same test serves the first state and every
    // later edit.
    auto canSave = [this] { return !state_.modelDraft.isEmpty() && state_.modelDraft != m_.cloudModel(); };
    save->setEnabled(canSave());
    layout->addWidget(save);
    // The draft is written before the test runs, since canSave() looks at the draft and not at the
    // field. `save` and `canSave` are captured by value because both are locals of this call.
    connect(field, &QLineEdit::textChanged, this, [this, save, canSave](const QString& text) {
      state_.modelDraft = text;
      save->setEnabled(canSave());
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { saveCloudModel(); });
    connect(save, &QAbstractButton::clicked, this, [this] { saveCloudModel(); });
    // Kept so that pickProvider() can put the new provider's model into the open field.
    draftField_ = field;
    rows.push_back(idRow);
  }
  if (cloud == u"openrouter") {
    // Credits pay through OpenRouter only, so Anthropic shows no balance. Without a balance there
    // is no row, but the rule above the key field is drawn all the same.
    if (QWidget* credits = creditsRow()) rows.push_back(credits);
    rows.push_back(rule(now));
  }
  // This asks for the writer's key of the chosen provider; the cloud voice in voicesStep() has its
  // own test, hasVoiceKey().
  rows.push_back(keyField(cloud, m_.hasKey()));
  return column(rows);
}

// ---- voices step ------------------------------------------------------------------------------

QWidget* SettingsView::voicesStep() {
  const Look now = look();
  const QString engine = m_.engine();
  std::vector<QWidget*> settings;
  settings.push_back(new OptionCard(
      QStringLiteral("laptopcomputer"), QStringLiteral("On this computer"),
      QStringLiteral("Rivaru runs on your computer. Nothing leaves it. English only."),
      {QStringLiteral("Free"), QStringLiteral("Private"), QStringLiteral("Demo or exported voice")}, engine == u"rivaru",
      false, now, [this] { commands_.engine(QStringLiteral("rivaru")); }));
  settings.push_back(rule(now));
  settings.push_back(new OptionCard(
      QStringLiteral("cloud"), QStringLiteral("In the cloud"),
      QStringLiteral("Natural voices through OpenRouter, free ones included. Nothing to download."),
      {QStringLiteral("Free voices"), QStringLiteral("Others ~1.5 \u00a2 a reply"),
       QStringLiteral("Your OpenRouter key or Corvane credits")},
      engine == u"cloud", false, now, [this] { commands_.engine(QStringLiteral("cloud")); }));
  // Every engine but the cloud one needs something on this computer and gets the install row. The
  // cloud engine gets its means of payment instead: the credits, if there is a balance, then the
  // key field and the note on the local voice that reads meanwhile.
  if (engine != u"cloud") {
    settings.push_back(rule(now));
    settings.push_back(installRow());
  } else {
    settings.push_back(rule(now));
    // The rule is added together with the row, so a missing balance leaves no two rules in
    // succession.
    if (QWidget* credits = creditsRow()) {
      settings.push_back(credits);
      settings.push_back(rule(now));
    }
    settings.push_back(keyField(QStringLiteral("openrouter"), m_.hasVoiceKey()));
    if (QWidget* note = localVoiceNote()) settings.push_back(note);
  }
  std::vector<QWidget*> pieces;
  pieces.push_back(new ui::PondSection(
      QStringLiteral("2 \u00b7 Who reads it out"), now, column(settings),
      engine == u"cloud" ? footerMarkdown(QStringLiteral("The cloud voice uses OpenRouter: with your own key from ") +
                                              openRouterKeysLink() + QStringLiteral(", or with Corvane credits. ") +
                                              ui::writerUsesTheKey(),
                                          now)
                         : nullptr));
  // A small muted line under a section, found by its name.
  const auto addNote = [&](const QString& text, const QString& name) {
    QLabel* note = textLabel(text, systemFont(11), now.muted(), true);
    note->setObjectName(name);
    pieces.push_back(padded(note, 4, 0, 4, 0));
  };
  pieces.push_back(new ui::PondSection(QStringLiteral("Language"), now, languageMenu(QStringLiteral("Spoken language"))));
  pieces.push_back(voiceSection());
  // The same condition as in voiceSection(): Rivaru is chosen, but the language is one it does not
  // speak. There it switches the list to cloud voices, here it adds the explanation, so the two
  // tests have to change together.
  const bool fromCloud = engine == u"rivaru" && m_.language() != u"en";
  if (fromCloud) {
    // The name stays "English" if the language table does not hold the code.
    QString english = QStringLiteral("English");
    for (const app::Language& language : app::languages()) {
      if (language.code == m_.language()) english = language.englishName;
    }
    // A cloud voice picked below reads them when a key or credits can pay for it.
    addNote(QStringLiteral("Rivaru speaks English only, so ") + english +
                QStringLiteral(" replies are read by the cloud voice you pick below, with your OpenRouter key or "
                               "Corvane credits; without either, in English."),
            QStringLiteral("rivaruNote"));
  }
  pieces.push_back(new ui::PondSection(
      QStringLiteral("Projects"), now,
      toggleRow(QStringLiteral("A voice for each project"),
                QStringLiteral("Every project speaks with its own voice from this list, so you know by ear who's "
                               "talking."),
                m_.projectVoices(), now, [this](bool on) { commands_.projectVoices(on); })));

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* back = new ui::ChunkyButton(QStringLiteral("\u2190  Back: the summary"), now, false, true);
  back->setAccessibleName(QStringLiteral("Back: the summary"));
  back->setFixedWidth(200);
  connect(back, &QAbstractButton::clicked, this, [this] { setStep(QStringLiteral("summary")); });
  auto* test = new ui::ChunkyButton(QStringLiteral("\u25b6  Test the voice"), now);
  test->setAccessibleName(QStringLiteral("Test the voice"));
  test->setFixedWidth(200);
  // Plays a test through the command object; the page itself keeps no state about it.
  connect(test, &QAbstractButton::clicked, this, [this] { commands_.test(); });
  row->addWidget(back);
  row->addWidget(test);
  row->addStretch(1);
  pieces.push_back(buttons);
  return column(pieces, 18);
}

QWidget* SettingsView::voiceSection() {
  const Look now = look();
  const QString engine = m_.engine();
  const QString language = m_.language();
  // When this is true, the voices listed are the cloud's although the engine is still Rivaru. The
  // rows, the default pick, the title and the footer below all depend on it.
  const bool fromCloud = engine == u"rivaru" && language != u"en";
  const QString key = voiceListKey();
  std::vector<app::VoiceRow> rows;
  // Static, so that the reference below has an empty list to refer to when no source of voices is
  // set.
  static const std::vector<app::VoiceRow> none;
  const std::vector<app::VoiceRow>& table = services_.voices ? services_.voices() : none;
  for (const app::VoiceRow& row : table) {
    // The check for exactly seven fields comes first and makes each index up to 6 below valid.
    // With Rivaru and language "de" the rows kept are those marked "de" and "cloud"; with "en"
    // they are those marked "en" and "rivaru".
    if (row.size() == 7 && row[0] == language && row[1] == (fromCloud ? QStringLiteral("cloud") : engine)) {
      rows.push_back(row);
    }
  }
  // Without a pick the language's first voice reads, as the hook script takes it; from the cloud,
  // none does until one is picked (the local voice reads in English), so none is ticked.
  QString pick = m_.voicePicks().value(key);
  // contains() tells a stored empty pick from none at all; only the second gets a default. The
  // default is the first row in table order, so this has to run before the rows are sorted for
  // display, or another voice could be ticked than the one that reads.
  if (!m_.voicePicks().contains(key)) pick = rows.empty() || fromCloud ? QString() : rows.front()[2];

  QString title = QStringLiteral("English");
  for (const app::Language& entry : app::languages()) {
    if (entry.code == language) title = entry.englishName;
  }
  title += QStringLiteral(" voice");
  if (fromCloud) title += QStringLiteral(" \u00b7 from the cloud");

  // The stable sort keeps the table's order among voices that voiceOrder ranks equal.
  std::stable_sort(rows.begin(), rows.end(), app::voiceOrder);
  std::vector<QWidget*> list;
  const double average = static_cast<double>(m_.avgChars());
  for (const app::VoiceRow& row : rows) {
    if (!list.empty()) list.push_back(rule(now));
    auto* button = new ClickArea;
    button->setAccessibleName(app::voiceName(row));
    button->setSelected(row[2] == pick);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(8);
    layout->addWidget(textLabel(row[3], systemFont(11.5), now.ink()));
    layout->addWidget(textLabel(app::voiceName(row), systemFont(11.5, QFont::Medium), now.ink()));
    layout->addStretch(1);
    layout->addWidget(textLabel(row[5], systemFont(11.5), now.muted()));
    auto* cost = new QWidget;
    // The fixed width gives every row an equally wide cost column, so the text before it lines up
    // whether a badge or a price follows.
    cost->setFixedWidth(52);
    auto* costLayout = new QHBoxLayout(cost);
    costLayout->setContentsMargins(0, 0, 0, 0);
    costLayout->addStretch(1);
    // The price is compared as text, so only a plain "0" gets the badge; any other spelling is
    // shown as a number.
    if (row[6] == u"0") {
      costLayout->addWidget(new ui::FreeBadge);
    } else {
      bool ok = false;
      double price = row[6].toDouble(&ok);
      if (!ok) price = 0;
      QFont digits = systemFont(11.5);
      digits.setStyleHint(QFont::Monospace);
      // The price is in dollars per million characters, and dividing by 10000 instead of a million
      // gives cents. A price of 15 at an average of 1000 characters is 15 * 1000 / 10000, shown as
      // 1.5 ¢.
      QLabel* centsLabel = textLabel(QString::asprintf("%.1f \u00a2", price * average / 10000.0), digits, now.muted());
      centsLabel->setObjectName(QStringLiteral("cost"));
      costLayout->addWidget(centsLabel);
    }
    layout->addWidget(cost);
    layout->addWidget(row[2] == pick ? symbolLabel(QStringLiteral("checkmark.circle.fill"), 16, now.ink())
                                     : symbolLabel(QStringLiteral("play.circle"), 16, now.muted()));
    button->letClicksThrough();
    // The row is copied into the handler, because `rows` ends with this call and the click comes
    // later.
    connect(button, &QAbstractButton::clicked, this, [this, row] { pickVoice(row); });
    list.push_back(button);
  }
  QString footer =
      engine == u"cloud"
          ? QStringLiteral("What speaking one reply costs, at your average of ") + QString::number(m_.avgChars()) +
                QStringLiteral(" characters. Free voices cost nothing. Click a voice to hear it and pick it.")
          : QStringLiteral("Click a voice to hear it and pick it.");
  // A stored pick that is not among the voices that can speak here (a local voice the voice folder
  // does not hold, a voice of another list) is not ticked: what reads instead is said.
  const bool pickListed = std::any_of(rows.begin(), rows.end(), [&pick](const app::VoiceRow& row) { return row[2] == pick; });
  // Nothing is said without a pick, since then no voice is missing. The pick can be unlisted only
  // if it was stored, because the default is taken from the rows themselves.
  if (!pick.isEmpty() && !pickListed) {
    // The name is the part after the last underscore with a capital first letter: "xx_anna" gives
    // "Anna". An id that ends in an underscore gives an empty name, and the check keeps the first
    // letter from being accessed then.
    QString name = pick.section(u'_', -1);
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    footer = (engine == u"rivaru" && !fromCloud
                  ? name + QStringLiteral(" isn't in this voice folder, so Heart reads instead. ")
                  : name + QStringLiteral(" can't speak here, so another voice reads instead. ")) +
             footer;
  }
  auto* section = new ui::PondSection(title, now, column(list), footerLabel(footer));
  section->setObjectName(QStringLiteral("voiceSection"));
  return section;
}

// Shows one of three states: installed, waiting for a click, or at work. The engine being
// installed is tested first, so an old status text cannot hide it, and that case returns without a
// note.
QWidget* SettingsView::installRow() {
  const Look now = look();
  const bool rivaru = m_.engine() == u"rivaru";
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("installRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(8);
  layout->addWidget(textLabel(rivaru ? QStringLiteral("Rivaru voice") : QStringLiteral("Larger local voice"),
                              systemFont(12.5, QFont::DemiBold), now.ink()));
  layout->addStretch(1);
  layout->addSpacing(4);
  const QString status = m_.installStatus();
  const bool failed = status == u"failed";
  if (m_.engineInstalled()) {
    layout->addWidget(iconText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Installed"),
                               systemFont(11.5), now.ink()));
    return row;
  }
  // An empty status means that no setup has run. "done" is handled like it, because this point is
  // reached only while the engine is not installed, so the button is offered again.
  if (status.isEmpty() || status == u"done" || failed) {
    const QString size = m_.install().size;
    // A failure decides the title before the size does. Otherwise a known size is named in the
    // title, and an empty one gives the general wording.
    const QString title = failed          ? QStringLiteral("Try again")
                          : size.isEmpty() ? QStringLiteral("Set up the voice")
                                           : QStringLiteral("Download \u00b7 ") + size;
    layout->addWidget(new ui::SmallButton(failed ? QStringLiteral("arrow.clockwise") : QStringLiteral("arrow.down"),
                                          title, now, true, true, QString(), [this] { commands_.install(); }));
  } else {
    // Any other status is the progress text of a running setup and is shown as it is beside the
    // spinner, with no button, so a second setup cannot be started from here.
    layout->addWidget(new Spinner(now.muted()));
    layout->addWidget(textLabel(status, systemFont(11.5), now.muted()));
  }
  // What setting up does here, or why it failed, as the hook script wrote it.
  QString note;
  // The reason for a failure comes before the offer, and the offer exists for Rivaru only. With
  // neither, the plain row is returned.
  if (failed) note = app::installFailureText(m_.installProblem());
  else if (rivaru) note = m_.localVoiceOffer();
  if (note.isEmpty()) return row;
  QLabel* label = textLabel(note, systemFont(11), failed ? now.ink() : now.muted(), true);
  label->setObjectName(QStringLiteral("installNote"));
  auto* both = column({row, padded(label, 0, 0, 0, 5)});
  both->setObjectName(QStringLiteral("installRow"));
  // The name moves to the outer widget, so a search for "installRow" finds one widget, which holds
  // the note as well. Leaving it on the inner row would give two widgets the same name.
  row->setObjectName(QString());
  return both;
}

}  // namespace corvane::settings
