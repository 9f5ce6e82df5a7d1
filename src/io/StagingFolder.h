#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// A hidden folder beside a write's target, unique to this process and write:
// ".NAME.part<pid>-<n>". Backups of the files it replaces go to its ".old" folder while a
// replacement of several files is under way, marked by a ".committing" file.
std::filesystem::path stagingFolderFor(const std::filesystem::path &target);

// Removes the staging folders that dead processes left in `folder`. One whose replacement was
// cut short gets its backups put back first, so that the earlier files are whole again.
void removeStaleStagingFolders(const std::filesystem::path &folder);

}  // namespace orvane
