/*
 * Moves staged volumes into place as one set, whether it is asked for a single volume or a unit of
 * several. Control runs from the output locks, through what dead runs left, to the record, the
 * moves and the removal of the staging folders. Each state's flags carry the outcome to its
 * destructor: a committed state has nothing left to clear, a decided one keeps its folder, and one
 * that is neither loses it.
 */
#include "CommitUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "support/StopSignals.h"
#include "write/OutputLock.h"
#include "write/StagedVolumeState.h"
#include "write/StagingFolder.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

// A bare name such as "ct.nii" has an empty parent path, which could not be listed as a folder, so
// "." stands in.
fs::path folderOf(const fs::path &path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

[[noreturn]] void fail(const fs::path &path, const std::string &reason) {
    throw VolumeWriteError(path.string() + ": " + reason);
}

// A replaced file's permission bits go to its successor; the owner is ours (a user cannot give
// a file away), set-id bits are not carried over.
void keepPermissions(const StagedVolume::State &s) {
    for (const fs::path &f : s.files) {
        struct stat st {};
        // An output that does not exist yet leaves the staged file's mode alone. The mask drops
        // the set-id bits, so 04755 is passed on as 0755.
        if (::stat((folderOf(s.target) / f.filename()).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::chmod(f.c_str(), st.st_mode & 01777);
        }
    }
}

CommitMember memberOf(const StagedVolume::State &s) {
    CommitMember m;
    m.staging = s.staging;
    for (const fs::path &f : s.files) {
        m.files.push_back(f.filename().string());
        // Taken before the first move, while the name still leads to the earlier file; an absent
        // one gives exists = false.
        m.replaced.push_back(FileIdentity::of(folderOf(s.target) / f.filename()));
        m.staged.push_back(FileIdentity::of(f));
    }
    return m;
}

void commitStates(const std::vector<StagedVolume::State *> &all) {
    std::vector<StagedVolume::State *> states;
    for (StagedVolume::State *s : all) {
        // Skipping committed states makes a second commit() do nothing.
        if (s && !s->committed) {
            states.push_back(s);
        }
    }
    if (states.empty()) {
        return;
    }
    // Every output's lock, in one order for all writers (no two wait for each other).
    std::vector<std::pair<fs::path, fs::path>> names;
    for (const StagedVolume::State *s : states) {
        names.emplace_back(OutputLock::fileFor(s->target), s->target);
    }
    // Sorted by lock file, not by the order of add(): writers of {a, b} and {b, a} both ask for a
    // first.
    std::sort(names.begin(), names.end());
    std::vector<OutputLock> locks;
    std::set<fs::path> folders;
    for (const auto &[lockFile, target] : names) {
        try {
            locks.emplace_back(target, OutputLock::Wait::UntilFree);
        } catch (const std::runtime_error &e) {
            fail(target, std::string("cannot be written, ") + e.what());
        }
        folders.insert(folderOf(target));
    }
    // What dead runs decided here goes in first: a later completion must not undo ours.
    for (const fs::path &folder : folders) {
        // Runs with our locks held; completing an earlier commit of the same names only raises
        // their count.
        removeStaleStagingFolders(folder);
    }

    auto hold = holdOffStop();
    observeCommitStep(CommitStep::Locked);
    std::size_t fileCount = 0;
    for (const StagedVolume::State *s : states) {
        keepPermissions(*s);
        fileCount += s->files.size();
    }
    std::vector<CommitMember> members;
    for (const StagedVolume::State *s : states) {
        members.push_back(memberOf(*s));
    }
    if (fileCount > 1) {
        writeCommitRecord(members);
        for (StagedVolume::State *s : states) {
            // Set only after the record is written: if writing it throws, the destructors still
            // remove the staging folders.
            s->decided = true;
        }
        observeCommitStep(CommitStep::Decided);
    }
    try {
        for (const CommitMember &m : members) {
            moveMemberIntoPlace(m);
        }
    } catch (const VolumeWriteError &) {
        // Decided: the staging folders stay for the next write to complete, a stop included.
        for (const StagedVolume::State *s : states) {
            if (s->decided) {
                forgetStagingFolder(s->staging);
            }
        }
        throw;
    }
    if (fileCount > 1) {
        observeCommitStep(CommitStep::AllMoved);
        removeCommitRecord(members);
    }
    for (StagedVolume::State *s : states) {
        s->committed = true;
        s->decided = false;
        dropStagingFolder(s->staging, s->lock);
        s->lock = -1;
        // An empty path makes the destructor return at once, so the folder and its lock are not
        // released twice.
        s->staging.clear();
    }
}

}  // namespace

StagedVolume::State::~State() {
    if (staging.empty()) {
        return;
    }
    auto hold = holdOffStop();
    if (decided) {
        forgetStagingFolder(staging);
        if (lock >= 0) {
            ::close(lock);
        }
        return;
    }
    dropStagingFolder(staging, lock);
}

void StagedVolume::commit() {
    commitStates({state_.get()});
}

void CommitUnit::add(StagedVolume staged) {
    members_.push_back(std::move(staged));
}

void CommitUnit::commit() {
    std::vector<StagedVolume::State *> states;
    for (StagedVolume &m : members_) {
        states.push_back(m.state_.get());
    }
    commitStates(states);
}

}  // namespace orvane
