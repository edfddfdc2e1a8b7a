#pragma once
// Pictures of the panel: the one the program writes for "--snapshot <path> [night]", and a sheet
// of every state of it, day and night, at a fixed moment, for people to judge by eye. Needs a
// QApplication.

#include <QImage>
#include <QString>
#include <vector>

#include "app/panel/Panel.hpp"
#include "app/ui/KitSnapshot.hpp"

namespace corvane::panel {

// The panel drawn offscreen, `deviceScale` device pixels a point.
QImage renderPanel(Panel& panel, double deviceScale = 2);

// The program's snapshot: the model's panel with `panelOpen` set, as it appears when opened (the
// state on disk reloaded, the sliders at the settings), in the dark colour scheme when `night`,
// at scale 2, written as PNG to `path`. False (and nothing written) when it cannot be.
bool writePanelSnapshot(app::Model& m, app::Commands& commands, app::Updates& updates, bool night, const QString& path,
                        ui::PondScene::DuckFactory duck = {});

// Every state of the panel ("panel-idle-day.png", "panel-replies-night.png", ...), still, with
// the clock stopped at one moment.
std::vector<ui::NamedPicture> panelPictures(ui::PondScene::DuckFactory duck = {});

}  // namespace corvane::panel
