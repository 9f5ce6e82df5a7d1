#pragma once

#include <vector>

#include "write/CommitJournal.h"
#include "write/VolumeWriter.h"

namespace orvane {

// Staged volumes moved into place as one set (a mask and its map, each maybe a pair): after a
// kill at any step the outputs are the earlier set or the new one once the next write into their
// folder has run, and that write never reverts a set that was committed.
//
// commit() takes the outputs' locks (OutputLock.h; waits for other writers of the same names),
// completes what dead runs left decided there, keeps each replaced file's permission bits
// (the owner is the running user's), and then, for more than one file, writes a record of the
// commit (the decision) before the first file moves; a kill after it is completed forward by
// the next write into any of the folders, a kill before it changed nothing. A stop signal waits
// for a commit under way. Throws VolumeWriteError; the earlier files stay, unless the commit was
// decided, in which case the next write completes it.
class CommitUnit {
public:
    void add(StagedVolume staged);
    void commit();

private:
    std::vector<StagedVolume> members_;
};

}  // namespace orvane
