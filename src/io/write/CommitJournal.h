#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// The steps of a commit, for tests that kill the process there (setCommitStepObserver).
enum class CommitStep {
    Locked,            // the outputs' locks taken, nothing decided
    Decided,           // the record written: from here on the new set is completed
    OldHeaderRemoved,  // a pair's earlier header gone
    FileMoved,         // one file in place (once per file)
    AllMoved,          // every file in place, the record not yet removed
};

// Tests only: called after each step of a commit.
void setCommitStepObserver(void (*observer)(CommitStep step));
void observeCommitStep(CommitStep step);

// What names a file: its device, inode, size and modification time (0: absent).
struct FileIdentity {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long seconds = 0, nanoseconds = 0;

    static FileIdentity of(const std::filesystem::path &file);
    bool sameFile(const FileIdentity &o) const {
        return exists && o.exists && device == o.device && inode == o.inode;
    }
    bool operator==(const FileIdentity &o) const {
        return sameFile(o) && size == o.size && seconds == o.seconds &&
               nanoseconds == o.nanoseconds;
    }
};

// One output of a commit: its staging folder (beside the output) and the names of its files,
// the named one (a pair's header) last; with what each replaces and what it is.
struct CommitMember {
    std::filesystem::path staging;
    std::vector<std::string> files;
    std::vector<FileIdentity> replaced, staged;

    std::filesystem::path folder() const { return staging.parent_path(); }
};

// Writes the record of a commit of several files into the first member's staging folder, as
// ".commit", synced: once it is there the commit is decided. The other members' folders get a
// ".unit" naming the first's, written before.
void writeCommitRecord(const std::vector<CommitMember> &members);
// Removes the record: the commit is complete.
void removeCommitRecord(const std::vector<CommitMember> &members);

// Moves the member's staged files that are still staged into place, the named one last; of a
// set of several files the earlier named file goes first when the new one differs, so that no
// reader finds a header with another set's data. Syncs the folder. Throws VolumeWriteError.
void moveMemberIntoPlace(const CommitMember &member);

// For removeStaleStagingFolders: completes the decided commit of a dead run whose staging folder
// this is (or whose record it names): each output not written since by another run (its files
// the ones replaced, or absent, or the new ones) gets its new files; an output whose lock a
// live writer holds is left for later. Returns whether the folder may be removed. Call with
// holdOffStop() held.
bool completeDeadCommit(const std::filesystem::path &staging);

}  // namespace orvane
