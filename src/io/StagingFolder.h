#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// A hidden folder beside a write's target, unique to this process and write:
// ".NAME.part<pid>-<n>-<namespace>" (the process namespace's id in hex; NAME cut where the whole
// would pass 255 bytes). Backups of the files it replaces go to its ".old" folder while a
// replacement of several files is under way, marked by a ".committing" file.
std::filesystem::path stagingFolderFor(const std::filesystem::path &target);

// Removes the staging folders that dead processes of this process namespace left in `folder`
// (those of other namespaces stay: their process ids are not ours). One whose replacement was
// cut short gets its backups put back first, so that the earlier files are whole again.
void removeStaleStagingFolders(const std::filesystem::path &folder);

}  // namespace orvane
