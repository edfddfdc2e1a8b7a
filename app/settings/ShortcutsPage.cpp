// The Shortcuts page: one row per global shortcut with its key cap, the reason a shortcut cannot
// be used, how recording works, and a reset to the defaults once any shortcut was changed.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"

namespace corvane::settings {

using ui::systemFont;

QWidget* SettingsView::shortcutsPage() {
  const Look now = look();
  std::vector<QWidget*> rows;
  for (const app::HotkeyRow& hotkey : app::Hotkeys::all()) {
    if (!rows.empty()) rows.push_back(rule(now));
    auto* row = new QWidget;
    row->setAccessibleName(hotkey.title);
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 5, 0, 5);
    stack->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(textLabel(hotkey.title, systemFont(12.5, QFont::DemiBold), now.ink()));
    line->addStretch(1);
    line->addWidget(new KeyCap(hotkey.cmd, m_, recorder_, now));
    stack->addLayout(line);
    QString message;
    const auto note = recorder_.notes().find(hotkey.cmd);
    if (note != recorder_.notes().end()) {
      message = note->second;
    } else if (m_.hotkeysTaken().contains(hotkey.cmd)) {
      message = QStringLiteral("Another app already uses ") + keyLabel(m_, hotkey.cmd) +
                QStringLiteral(". Pick other keys.");
    }
    if (!message.isEmpty()) {
      QLabel* label = textLabel(message, systemFont(11.5, QFont::Medium), ui::voiceOrange(), true);
      label->setObjectName(QStringLiteral("shortcutMessage"));
      label->setAlignment(Qt::AlignRight);
      stack->addWidget(label);
    }
    rows.push_back(row);
  }

  auto* help = new QWidget;
  auto* helpRow = new QHBoxLayout(help);
  helpRow->setContentsMargins(0, 0, 0, 0);
  // No alignment of the row itself: an aligned layout is given the height of its size hint, which
  // counts the text's lines at a wider width, and the text's last lines were cut where the column
  // is narrower. Its items keep to the top.
  QLabel* text = textLabel(
      QStringLiteral("Click a shortcut, then press the new keys. Esc cancels, Delete turns it off.\nOr type in Claude "
                     "Code or Codex: voice read \u00b7 more \u00b7 catch up \u00b7 grind \u00b7 short \u00b7 deutsch "
                     "\u00b7 off\nIn any app: ") +
          ui::keySentence(keyLabel(m_, QStringLiteral("selected")), QStringLiteral("select text and press "),
                          QStringLiteral(" (nothing to allow), or ")) +
          QStringLiteral("have a program call ReadSelection on the session bus (com.morvessa.corvane)."),
      systemFont(11.5), now.muted(), true);
  text->setObjectName(QStringLiteral("shortcutHelp"));
  helpRow->addWidget(text, 1, Qt::AlignTop);
  helpRow->addSpacing(10);
  if (m_.hotkeys() != app::Hotkeys::defaults()) {
    helpRow->addWidget(new ui::SmallButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Reset"), now, true,
                                           true, QStringLiteral("Back to ") +
                                               app::modifierNames(app::Hotkeys::standard(QStringLiteral("read")).mods)
                                                   .join(u'+') +
                                               QStringLiteral(" + the letters"),
                                           [this] { recorder_.reset(); }),
                       0, Qt::AlignTop);
  }
  return new ui::PondSection(QString(), now, column(rows), help);
}

}  // namespace corvane::settings
