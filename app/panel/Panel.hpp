#pragma once
// The drop-down panel: a 380 x 860 rounded card over the pixel sky with the pond along its bottom
// (shorter on a work area too short for it, its main page then scrolling).
// The main page says what the voice is doing (with the main button), shows the reply played last
// and carries the quick settings; the replies page lists the waiting and the heard replies. It
// writes nothing itself: every action is a hook-script sub-command (through `Commands`), a model
// field or a window operation of the app. Main thread only.

#include <QCoreApplication>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/Commands.hpp"
#include "app/core/Model.hpp"
#include "app/core/Updates.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"
#include "app/ui/Scenes.hpp"

namespace corvane::panel {

class Header;
class Hero;
class PlayedCard;
class QuickCard;
class RepliesPage;
class FrameOverlay;

// The window operations the panel asks of the app.
struct PanelActions {
  // Closes the panel's window.
  std::function<void()> hide;
  // Closes the panel and the duck's menu and brings the settings window to the front.
  std::function<void()> openSettings;
  // Ends the app (QCoreApplication::quit when not set).
  std::function<void()> quit;
  // Copies a text as plain text (the clipboard when not set).
  std::function<void(const QString&)> copy;
};

struct PanelOptions {
  PanelActions actions;
  // The duck laid over the pond (the desktop duck's view when not set).
  ui::PondScene::DuckFactory duck;
  // The launch arguments: "--activity" opens the panel on its replies page.
  QStringList arguments = QCoreApplication::arguments();
  // Whether the desktop's appearance is dark, for the "auto" look; none asks the desktop.
  std::optional<bool> darkScheme;
  // Whether motion is reduced (sky and pond drawn still); none follows the animations switch.
  std::optional<bool> reduceMotion;
};

class Panel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int panelWidth = 380;
  // Its height where the work area has room for it; a shorter work area makes it shorter (never
  // below `minimumHeight` unless the work area is lower still), and its main page then scrolls;
  // below `minimumHeight` the pond gives way to the page.
  static constexpr int panelHeight = 860;
  static constexpr int minimumHeight = 320;

  Panel(app::Model& m, app::Commands& commands, app::Updates& updates, PanelOptions options = {},
        QWidget* parent = nullptr);
  ~Panel() override;
  QSize sizeHint() const override { return QSize(panelWidth, panelHeight); }

  app::Model& model() const { return m_; }
  app::Commands& commands() const { return commands_; }
  app::Updates& updates() const { return updates_; }
  const PanelActions& actions() const { return options_.actions; }
  // The palette of the user's choice of look (and the desktop's appearance for "auto").
  ui::Look look() const;
  // The sky and the pond move only while the panel is open and motion is not reduced.
  bool animate() const;

  // 0: the main page; any other value: the replies page.
  int page() const { return page_; }
  void setPage(int page);
  const std::optional<QString>& expandedEntry() const { return expandedEntry_; }
  void setExpandedEntry(std::optional<QString> id);
  double speedDraft() const { return speedDraft_; }
  void setSpeedDraft(double value);
  double volumeDraft() const { return volumeDraft_; }
  void setVolumeDraft(double value);
  bool readHover() const { return readHover_; }
  void setReadHover(bool hover);
  // Opacity of the page content (below 1 while a page change fades it in).
  double pageOpacity() const;

  // Shows the model's current state everywhere (also run after every change of the model).
  void refresh();
  // What the panel does each time it comes on screen (and before its snapshot is drawn): reload
  // the model, probe the local voice server, take the sliders' drafts from the model, refresh.
  void appear();

  // The parts (for the app and tests).
  Header* header() const { return header_; }
  Hero* hero() const { return hero_; }
  PlayedCard* playedCard() const { return played_; }
  QuickCard* quickCard() const { return quick_; }
  RepliesPage* repliesPage() const { return replies_; }
  // The main page's scroll area (it scrolls only where the panel is shorter than its page).
  QScrollArea* mainScroll() const { return mainScroll_; }
  ui::PondScene* pond() const { return pond_; }
  ui::Sky* sky() const { return sky_; }

  // The same steps as the header's settings button: hide the panel, then open the settings.
  void openSettings();
  void copy(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void placeLayers();
  // Shows the main page or the replies page, as `page_` says.
  void showPage();
  void stepPageFade();
  std::optional<QString> pondHint() const;

  app::Model& m_;
  app::Commands& commands_;
  app::Updates& updates_;
  PanelOptions options_;
  int page_ = 0;
  std::optional<QString> expandedEntry_;
  double speedDraft_ = 1.0;
  double volumeDraft_ = 1.0;
  bool readHover_ = false;
  ui::Look builtLook_;
  ui::AnimatedValue pageFade_{1};
  QTimer fadeTimer_;
  QTimer refreshTimer_;
  double seenSpeed_ = 1.0;
  double seenVolume_ = 1.0;

  ui::Sky* sky_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* pages_ = nullptr;
  QScrollArea* mainScroll_ = nullptr;
  QWidget* repliesBox_ = nullptr;
  Header* header_ = nullptr;
  Hero* hero_ = nullptr;
  PlayedCard* played_ = nullptr;
  QuickCard* quick_ = nullptr;
  RepliesPage* replies_ = nullptr;
  ui::PondScene* pond_ = nullptr;
  FrameOverlay* frame_ = nullptr;
};

}  // namespace corvane::panel
