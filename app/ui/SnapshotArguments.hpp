#pragma once
// The command line of the snapshot programs, "<tool> [--] <folder>": they write their pictures
// into the folder (made when missing) and know two options, -h/--help and --version.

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

}  // namespace corvane::ui
