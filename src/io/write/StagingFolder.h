#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// A hidden folder beside a write's target, unique to this write on any host and in any process
// namespace: ".NAME.part<pid>-<n>-<namespace>-<random>" (the process namespace's id in hex, 64
// random bits; NAME cut where the whole would pass 255 bytes). Its writer holds a lock on the
// ".lock" file inside while it lives. A commit of several files records itself in it (".commit",
// or ".unit" naming the folder that holds the record; CommitUnit.h).
std::filesystem::path stagingFolderFor(const std::filesystem::path &target);

// Makes the folder and takes its lock; returns the lock's descriptor (close it after the folder
// is removed), or -1 with errno set (EEXIST: a file of that name exists). Registered with a stop
// (StopSignals.h) before it exists.
int makeStagingFolder(const std::filesystem::path &folder);

// Removes a staging folder of ours and forgets it; call with holdOffStop() held.
void dropStagingFolder(const std::filesystem::path &folder, int lockFd);

// Tidies `folder` of the staging folders of runs that are provably dead: a folder whose lock
// can be taken and that has not changed for a few seconds (one of an earlier version, without a
// lock: of a dead process of this process namespace). A dead run's commit that had been decided
// is completed first (CommitUnit.h), so that its set of files is whole; one that had not been
// decided had changed nothing outside its folder. Live runs' folders, of any host or namespace,
// stay.
void removeStaleStagingFolders(const std::filesystem::path &folder);

}  // namespace orvane
