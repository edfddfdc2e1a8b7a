// window-grab <window id> <out.png>: writes a picture of one window of the X display named by
// DISPLAY, as the X server holds it, for tests that look at a program's windows. Exits 1 when the
// window cannot be read or the picture cannot be written, 2 on bad arguments.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fputs("usage: window-grab <window id> <out.png>\n", stderr);
    return 2;
  }
  bool ok = false;
  const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!ok || screen == nullptr) {
    std::fputs("window-grab: no such window or no screen\n", stderr);
    return 2;
  }
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fputs("window-grab: the window could not be read or the picture written\n", stderr);
    return 1;
  }
  return 0;
}
