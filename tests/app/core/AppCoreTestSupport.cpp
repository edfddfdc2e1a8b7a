/*
 * Supports tests that drive Qt-based code from the main thread. A test first makes sure the
 * application exists, then pumps the event queue, once or repeatedly until a condition holds. Time
 * values pass through the app's own date type, so stamps written to files compare directly with
 * the model's.
 */
#include "tests/app/core/AppCoreTestSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <stdexcept>
#include <thread>

namespace apptest {

void ensureQtApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "app-core-test";
  static char* argv[] = {name, nullptr};
  // QCoreApplication keeps references to argc and argv, so all three are static and stay valid
  // until the process ends.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

void deliverQueued() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    deliverQueued();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void setModified(const std::string& path, corvane::app::Date when) {
  const auto micro = when.time_since_epoch().count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(micro / 1'000'000);
  // Dates count microseconds: 1,500,000 becomes 1 second plus 500,000,000 nanoseconds.
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((micro % 1'000'000) * 1000);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set the time of " + path);
}

corvane::app::Date atSeconds(double secondsSinceEpoch) {
  return corvane::app::Date(std::chrono::duration_cast<corvane::app::Date::duration>(
      std::chrono::duration<double>(secondsSinceEpoch)));
}

}  // namespace apptest
