#pragma once
// The command line of the snapshot programs, "<tool> [--] <folder>": they write their pictures
// into the folder (made when missing) and know two options, -h/--help and --version. Their
// pictures, and those the app draws for --snapshot, are written by savePng.

#include <QImage>
#include <QString>

#include <optional>
#include <string>

namespace corvane::ui {

struct SnapshotArguments {
  std::string folder;             // where the pictures go; empty when the program ends at once
  std::optional<int> exitStatus;  // set when it ends at once: 0 after -h/--help/--version, 2 on wrong usage
};

// Reads argv[1..]: -h or --help prints the usage, --version the version, on standard output
// (status 0); an unknown option
// (an argument beginning with "-", before any "--") or any number of folders but one prints the
// usage on standard error (status 2). After "--" every argument is a folder.
SnapshotArguments readSnapshotArguments(int argc, const char* const* argv, const char* tool);

// Writes `image` as PNG to `path`; true only when every byte of it reached the file. (QImage::save
// leaves the file's last buffer to its close, whose failure it does not see: a picture of under
// 16 KiB on a full disk was "saved".)
bool savePng(const QImage& image, const QString& path);

}  // namespace corvane::ui
