#pragma once
// The island's one observable state: whether it is open, the terminal title, the caption split
// into spoken and unspoken text, how many caption lines it shows and the chosen speed. Every
// change is announced through `changed`, with whether the view should animate it.

#include <QObject>
#include <QString>

#include <cstdint>

namespace corvane::island {

class Island : public QObject {
  Q_OBJECT

 public:
  explicit Island(double speed, QObject* parent = nullptr) : QObject(parent), speed_(speed) {}

  bool open() const noexcept { return open_; }
  const QString& title() const noexcept { return title_; }
  const QString& spoken() const noexcept { return spoken_; }
  const QString& rest() const noexcept { return rest_; }
  std::int64_t lines() const noexcept { return lines_; }
  double speed() const noexcept { return speed_; }

  void setOpen(bool open) { open_ = open, emit changed(Change::open); }
  void setTitle(const QString& title) { title_ = title, emit changed(Change::title); }
  void setCaption(const QString& spoken, const QString& rest) { spoken_ = spoken, rest_ = rest, emit changed(Change::caption); }
  void setLines(std::int64_t lines) { lines_ = lines, emit changed(Change::lines); }
  void setSpeed(double speed) { speed_ = speed, emit changed(Change::speed); }

  enum class Change { open, title, caption, lines, speed };

 signals:
  void changed(corvane::island::Island::Change what);

 private:
  bool open_ = false;
  QString title_;
  QString spoken_;
  QString rest_;
  std::int64_t lines_ = 2;
  double speed_ = 1.0;
};

}  // namespace corvane::island
