// The Quib & Pill page: the desktop duck, its kind, the look of the panel and this window, the
// pill at the top of the screen and its live captions.
#include "app/settings/SettingsView.hpp"
#include "app/settings/SettingsViewPrivate.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/LevelPicker.hpp"

namespace corvane::settings {

using ui::systemFont;

QWidget* SettingsView::quibPage() {
  const Look now = look();
  auto heading = [&](const QString& text) {
    return padded(textLabel(text, systemFont(12.5, QFont::DemiBold), now.ink()), 0, 0, 0, 7);
  };
  auto* pets = new ui::LevelSwitch({{QStringLiteral("corvane"), QStringLiteral("Corvane")},
                                    {QStringLiteral("rubber"), QStringLiteral("Rubber")},
                                    {QStringLiteral("white"), QStringLiteral("White")},
                                    {QStringLiteral("mallard"), QStringLiteral("Mallard")}},
                                   m_.pet(), now, [this](const QString& kind) { m_.setPet(kind); });
  pets->setAccessibleName(QStringLiteral("Pet"));
  auto* looks = new ui::LevelSwitch({{QStringLiteral("auto"), QStringLiteral("Match my desktop")},
                                     {QStringLiteral("day"), QStringLiteral("Day")},
                                     {QStringLiteral("night"), QStringLiteral("Night")}},
                                    m_.panelLook(), now, [this](const QString& look) { m_.setPanelLook(look); });
  // The panel's look: the panel drops from the tray item, or from the stand-in Corvane button on a
  // desktop without a tray.
  const QString pond = ui::desktopHasTray(services_.tray) ? QStringLiteral("Tray pond") : QStringLiteral("Corvane button pond");
  looks->setAccessibleName(pond);
  QWidget* rows = column(
      {toggleRow(QStringLiteral("Quib"),
                 QStringLiteral("Click: read this tab. Double-click: go to the talking tab. Drag to move."),
                 m_.showPet(), now, [this](bool on) { m_.setShowPet(on); }),
       rule(now), heading(QStringLiteral("Pet")), pets, rule(now), heading(pond), looks,
       rule(now),
       toggleRow(QStringLiteral("Pill up top"), QStringLiteral("Shows which tab is talking. Click it to jump there."),
                 m_.pill(), now, [this](bool on) { commands_.pill(on); }),
       rule(now),
       toggleRow(QStringLiteral("Live captions"), QStringLiteral("Spoken words under the pill up top."), m_.captions(),
                 now, [this](bool on) { commands_.captions(on); })});
  return new ui::PondSection(
      QString(), now, rows,
      footerLabel(QStringLiteral("Grind-mode quack: \u201cgrind-quack\u201d, made for Corvane by its developers, "
                                 "CC0 1.0 (public domain).")));
}

}  // namespace corvane::settings
