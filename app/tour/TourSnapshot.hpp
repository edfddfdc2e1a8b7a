#pragma once
// Pictures of the tour for people to judge by eye and for tests to measure: the story at fixed
// moments and still, the pond strip with its duck and bubble (also mid-party), the hero, the
// confetti, and every screen of the tour, day and night. The clock stands still for each picture.
// Needs a QApplication.

#include <QImage>
#include <QString>

#include <vector>

#include "app/ui/KitSnapshot.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::tour {

using ui::NamedPicture;

// The story `t` seconds after it started (`still` draws the still frame).
QImage storyPicture(app::Model& m, ui::Look look, double t, bool still = false);
// The pond strip with the duck at x and a bubble; `partyAge` >= 0 draws that long after a party.
QImage pondPicture(app::Model& m, ui::Look look, double x, const QString& bubble, double partyAge = -1);
QImage heroPicture(app::Model& m, ui::Look look, const QString& mood, double partyAge = -1);
QImage confettiPicture(ui::Look look, double t);

// Every scene picture above under its file name ("story-t3.0-day.png", ...).
std::vector<NamedPicture> scenePictures();
class TourKeys;
// The whole tour on screen `step` (880 x 680 over the sky), still.
QImage screenPicture(app::Model& m, ui::Look look, int step, TourKeys& keys);
// Every screen, day and night ("screen-3-night.png", ...).
std::vector<NamedPicture> screenPictures();
// The cloud voice's screen before a key is saved, in both looks.
std::vector<NamedPicture> keylessVoicePictures();
// Everything the snapshot tool writes: the scenes and the screens.
std::vector<NamedPicture> tourPictures();

}  // namespace corvane::tour
