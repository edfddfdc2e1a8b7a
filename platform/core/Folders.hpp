#pragma once
// Folders of this account: created private, narrowed when found wider than private, and moved
// whole, also from one file system to another.
#include <filesystem>

namespace platform {

// Creates `folder` and every missing folder above it with mode 0700 (the XDG rule for folders
// made under the user's data and cache folders); folders that exist keep their mode. Throws
// std::filesystem::filesystem_error when a folder cannot be made or `folder` is not one.
void createPrivateFolders(const std::filesystem::path& folder);

// Takes the group's and others' permissions off `folder` when it is a folder of its own (not a
// symbolic link to one) owned by this process's user; anything else is left alone, and only the
// folder itself changes, not what it holds. True when its mode was changed.
bool narrowToOwner(const std::filesystem::path& folder);

// movePath's half-done move: everything is at the destination, part of the source is still there.
class CopiedButNotRemoved : public std::filesystem::filesystem_error {
 public:
  using std::filesystem::filesystem_error::filesystem_error;
};

// What movePath tries first: the contract of rename(2) (0, or -1 with errno set).
using RenameCall = int (*)(const char* from, const char* to);

// Moves `source` (a folder with everything in it, a file or a link) to `destination`, where
// nothing may be yet: one rename when both lie on one file system; on another (EXDEV), as the
// system's mv does, a copy (folders, files and links as links, with their modes and times) made
// beside `destination`, renamed into place, and then `source` removed.
// Throws std::filesystem::filesystem_error saying what failed. When the copy fails, the partial
// copy is removed and `source` is left as it was; when the copy cannot be renamed into place (the
// destination appeared meanwhile), the copy is removed and nothing but what appeared is there.
// When the copy is in place but removing `source` fails part-way, CopiedButNotRemoved: the
// destination is complete, and what is left of `source` is the part that could not be removed.
// An item that is neither a folder, a file nor a link (a FIFO, a socket) cannot be copied.
void movePath(const std::filesystem::path& source, const std::filesystem::path& destination,
              RenameCall tryRename = nullptr);

}  // namespace platform
