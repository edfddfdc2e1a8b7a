/*
 * Turns a snapshot tool's command line into either one folder or an exit status, and saves images
 * as PNG while checking each stage of the write.
 */
#include "app/ui/SnapshotArguments.hpp"

#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <string_view>
#include <vector>

#include "corvane/Version.hpp"
#include "platform/core/StandardOutput.hpp"

namespace corvane::ui {
namespace {

void printUsage(std::FILE* stream, const char* tool) {
  std::fprintf(stream,
               "usage: %s [--] <folder>\n"
               "Writes the program's pictures as PNG files into <folder>, made when missing.\n"
               "  -h, --help  show this help and exit\n"
               "  --version   show the version and exit\n",
               tool);
}

}  // namespace

SnapshotArguments readSnapshotArguments(int argc, const char* const* argv, const char* tool) {
  std::vector<std::string> folders;
  bool options = true;
  // The first option that ends the run wins, even after a folder: "out --version" prints the
  // version.
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "-h" || argument == "--help")) {
      printUsage(stdout, tool);
      // Status 1 when the help text could not be written out.
      return {{}, platform::standardOutputWritten(tool) ? 0 : 1};
    } else if (options && argument == "--version") {
      std::fputs(versionLine(tool).c_str(), stdout);
      return {{}, platform::standardOutputWritten(tool) ? 0 : 1};
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", tool, argv[index]);
      printUsage(stderr, tool);
      return {{}, 2};
    } else {
      // A lone "-" also lands here, and "-- -x" gives the folder "-x".
      folders.emplace_back(argument);
    }
  }
  // An empty name is refused too, since an empty folder marks a run that ends at once.
  if (folders.size() != 1 || folders.front().empty()) {
    printUsage(stderr, tool);
    return {{}, 2};
  }
  return {folders.front(), std::nullopt};
}

bool savePng(const QImage& image, const QString& path) {
  QFile file(path);
  // The null test comes first, so a null image never truncates an existing file.
  if (image.isNull() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QImageWriter writer(&file, "png");
  const bool written = writer.write(image) && file.flush() && file.error() == QFileDevice::NoError;
  file.close();
  // Closing can fail as well, so the error is read again afterwards.
  return written && file.error() == QFileDevice::NoError;
}

}  // namespace corvane::ui
