#pragma once

// What a StagedVolume holds; shared by the writer and the commit, not part of the interface.

#include <filesystem>
#include <vector>

#include "write/VolumeWriter.h"

namespace orvane {

struct StagedVolume::State {
    std::filesystem::path target;  // the named file (a pair's header)
    std::filesystem::path staging;
    std::vector<std::filesystem::path> files;  // staged, the named one last
    int lock = -1;                             // the staging folder's lock
    bool committed = false;
    bool decided = false;  // a commit record names it: left for a later run to complete

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    // Removes the staging folder, unless a decided commit failed half-way: then its lock is let
    // go and the next write into the folder completes the commit (StagingFolder.h).
    ~State();
};

}  // namespace orvane
