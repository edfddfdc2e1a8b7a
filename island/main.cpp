// brimlight [--] [<sessionID> [<project> [<captionFile>]]]: the caption island of one spoken reply.
// Prints nothing and exits with status 0; -h/--help prints the usage and --version the version
// (status 0), an unknown option
// the usage on standard error (status 2), before any display is opened.

#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

#include "island/IslandApp.hpp"

int main(int argc, char** argv) {
  // Read before Qt takes its own options out of the command line.
  const std::vector<std::string> args(argv, argv + argc);
  auto options = corvane::island::parseArguments(args, std::getenv("VOICE_SH"));
  if (options.exitStatus) return *options.exitStatus;
  // Without a display the island still answers media keys and ends as usual, unseen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  // Tests switch animations off to see every state at once.
  options.animations = qEnvironmentVariable("CORVANE_ANIMATIONS") != QLatin1String("off");
  corvane::island::IslandApp island(options);
  if (!island.start()) return 0;
  app.exec();
  return 0;
}
