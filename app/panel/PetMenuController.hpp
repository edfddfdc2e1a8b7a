#pragma once
// Shows the duck's quick-controls card in a borderless pop-up window beside a screen point, and
// closes it again on Esc (which goes no further), on any click outside it (a click on another
// window of the app still reaches that window), when the window loses the focus, and through the
// card's own buttons. The window is made once and reused. Main thread only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/core/Model.hpp"
#include "app/panel/PetMenu.hpp"

namespace corvane::panel {

class PetMenuController : public QObject {
 public:
  // `openSettings`: what the card's "Settings" asks the app for.
  explicit PetMenuController(app::Model& m, std::function<void()> openSettings = {}, QObject* parent = nullptr);
  ~PetMenuController() override;

  // Rebuilds the card from a freshly reloaded model and shows it beside `point`.
  void show(QPoint point);
  // Closes it; harmless when nothing is shown.
  void hide();

  QWidget* window() const { return window_.get(); }
  PetMenu* menu() const { return menu_; }
  bool shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Closes the card on the next turn of the event loop unless it has been shown again meanwhile:
  // a close asked for the card that was open must not close the next one.
  void hideLater();

  app::Model& m_;
  std::function<void()> openSettings_;
  std::unique_ptr<QWidget> window_;
  QPointer<PetMenu> menu_;
  bool watching_ = false;
  // Counts the showings, so a deferred close knows which showing it was meant for.
  quint64 showing_ = 0;
};

}  // namespace corvane::panel
