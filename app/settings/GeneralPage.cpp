// The General page: login start, spoken alerts, the welcome-back briefing, pausing for the
// microphone, lowering music, where updates come from and removing the app.
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/LevelPicker.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::settings {

using ui::systemFont;

namespace {

// A row laid out like a switch row, with a small button in place of the switch.
QWidget* buttonRow(const QString& title, const QString& detail, QWidget* button, Look look) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(8);
  layout->addLayout(titleAndDetail(title, detail, look), 1);
  layout->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

// A row of a title and its detail alone, spaced as the rows with a control.
QWidget* textRow(const QString& title, const QString& detail, Look look) {
  auto* row = new QWidget;
  auto* layout = titleAndDetail(title, detail, look);
  layout->setContentsMargins(0, 5, 0, 5);
  row->setLayout(layout);
  return row;
}

}  // namespace

QWidget* SettingsView::generalPage() {
  const Look now = look();
  std::vector<QWidget*> rows;
  rows.push_back(toggleRow(QStringLiteral("Launch at login"), QStringLiteral("Start Corvane when you log in."),
                           m_.loginItem(), now, [this](bool on) {
                             if (services_.setLoginItem) services_.setLoginItem(on);
                             m_.reload();
                           }));
  rows.push_back(rule(now));
  rows.push_back(toggleRow(QStringLiteral("Tell me when a tab needs me"),
                           QStringLiteral("Says which project waits for your OK, asks a question or has a plan, even "
                                          "with auto-read off."),
                           m_.alerts(), now, [this](bool on) { commands_.alerts(on); }));
  rows.push_back(rule(now));
  rows.push_back(toggleRow(QStringLiteral("Brief me when I'm back"),
                           QStringLiteral("After 5 minutes or more away: who needs you, what finished, what's still "
                                          "working, and where to start.") +
                               ui::keySentence(keyLabel(m_, QStringLiteral("catchup")), QStringLiteral(" "), QStringLiteral(" any time.")),
                           m_.welcome(), now, [this](bool on) { commands_.welcome(on); }));
  if (m_.welcome()) {
    auto* detail = new ui::LevelSwitch({{QStringLiteral("brief"), QStringLiteral("Short")},
                                        {QStringLiteral("summary"), QStringLiteral("Normal")},
                                        {QStringLiteral("detailed"), QStringLiteral("Detailed")}},
                                       m_.welcomeLevel(), now,
                                       [this](const QString& level) { commands_.welcomeLevel(level); });
    detail->setAccessibleName(QStringLiteral("Briefing detail"));
    rows.push_back(padded(detail, 0, 0, 0, 5));
  }
  rows.push_back(rule(now));
  rows.push_back(toggleRow(QStringLiteral("Quiet when you talk"),
                           QStringLiteral("Pauses when any app turns on the microphone (Speech Note, dictation, calls) "
                                          "and goes on once it's off."),
                           m_.micStop(), now, [this](bool on) { m_.setMicStop(on); }));
  rows.push_back(rule(now));
  rows.push_back(toggleRow(QStringLiteral("Lower music while Quib talks"),
                           QStringLiteral("Music and videos in other apps go down while Quib speaks, then back to your volume."),
                           m_.duck(), now, [this](bool on) { commands_.duck(on); }));
  if (m_.engine() == u"voxtral") {
    rows.push_back(rule(now));
    rows.push_back(toggleRow(QStringLiteral("Keep the voice loaded"),
                             QStringLiteral("Starts talking in ~0.5 s instead of ~5 s. Uses ~2.8 GB RAM."), m_.warm(),
                             now, [this](bool on) { commands_.warm(on); }));
  }

  // Updates. Corvane has no updater of its own here: the version row offers no check (it would
  // check nothing), and the row under it says where new versions come from instead of offering
  // switches that nothing would follow. Only an update announced as ready has a button.
  const auto& ready = up_.ready();
  std::vector<QWidget*> updates;
  if (ready) {
    auto* whatsNew = new ui::SmallButton(QStringLiteral("arrow.down.circle"), QStringLiteral("See what's new"), now,
                                         true, true, QString(), [this] { up_.check(); });
    updates.push_back(buttonRow(QStringLiteral("Corvane ") + *ready + QStringLiteral(" is ready"),
                                QStringLiteral("See what's new, then install. Takes a few seconds, and Quib comes right "
                                               "back."),
                                whatsNew, now));
  } else {
    updates.push_back(
        textRow(QStringLiteral("Corvane ") + up_.version(), QStringLiteral("The version on this computer."), now));
  }
  updates.push_back(rule(now));
  QWidget* where = textRow(QStringLiteral("Updates come with your system's packages"),
                           QStringLiteral("New versions come through your package manager, or by installing newer "
                                          "sources again. Corvane itself checks nothing and sends nothing."),
                           now);
  where->setObjectName(QStringLiteral("updatesWhere"));
  updates.push_back(where);

  auto* remove = new ui::SmallButton(QStringLiteral("trash"), QStringLiteral("Uninstall\u2026"), now, true, true,
                                     QString(), [this] { uninstall(); });
  QWidget* uninstallRow =
      buttonRow(QStringLiteral("Remove Corvane"),
                QStringLiteral("Takes Quib out of Claude Code and Codex, then moves the app to the Trash. Your settings "
                               "and credits stay, in case you come back."),
                remove, now);

  return column({new ui::PondSection(QString(), now, column(rows)),
                 new ui::PondSection(QStringLiteral("Updates"), now, column(updates)),
                 new ui::PondSection(QStringLiteral("Uninstall"), now, uninstallRow)},
                18);
}

// Uninstalling removes the copy `make install` put in place, exactly as its list names it; without
// such a list (or with one naming other places) nothing happens but a word to the user. The hook
// script takes Corvane out of both agents' hook files; the copy goes to the Trash only when both
// files are really free of its hooks afterwards, so a failed removal never leaves the agents
// calling a script that is gone.
void SettingsView::uninstall() {
  if (uninstalling_) return;
  const app::InstalledCopyCheck found = services_.installedCopy ? services_.installedCopy() : app::InstalledCopyCheck{};
  if (!found.copy) {
    if (services_.tell) services_.tell(found.refusal);
    return;
  }
  const app::AppPaths& paths = m_.paths();
  if (!services_.confirmUninstall ||
      !services_.confirmUninstall(
          uninstallDetail(QString::fromStdString(paths.stateDir),
                          QString::fromStdString(duck::userDefaultsFile(duck::appDefaultsDomain).string()),
                          QString::fromStdString(paths.home)))) {
    return;
  }
  uninstalling_ = true;
  QPointer<SettingsView> self(this);
  commands_.uninstall([self, copy = *found.copy](bool hooksGone) {
    if (!self) return;
    self->uninstalling_ = false;
    self->m_.reload();
    const SettingsServices& services = self->services_;
    if (!hooksGone) {
      if (services.tell) {
        services.tell(QStringLiteral("Couldn't remove Corvane's hooks. Corvane stays installed: disconnect Claude "
                                     "Code and Codex on the Setup page, then try again."));
      }
      return;
    }
    if (services.setLoginItem) services.setLoginItem(false);
    const auto trash = services.trash ? services.trash : [](const QString&) { return false; };
    const QStringList left = app::trashInstalledCopy(copy, trash);
    if (!left.isEmpty() && services.tell) {
      services.tell(QStringLiteral("Corvane's hooks are gone, but these files couldn't be moved to the Trash. "
                                   "Remove them by hand: ") +
                    left.join(QStringLiteral(", ")));
    }
    if (services.quit) services.quit();
  });
}

}  // namespace corvane::settings
