/*
 * Makes the move of finished files from staging folders into their output folders repeatable after
 * a crash. writeCommitRecord leaves a record in the first member's staging folder, which decides
 * the commit; moveMemberIntoPlace then renames the files and removeCommitRecord ends it. If the
 * process dies in between, completeDeadCommit reads the record and does the moves that remain,
 * under each member's output lock and only where the outputs were not written since. The other
 * members' folders hold a pointer to the first, so completion can start from them too.
 */
#include "CommitJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "write/OutputLock.h"
#include "write/VolumeWriter.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

void (*stepObserver)(CommitStep) = nullptr;

const char kRecordName[] = ".commit";
const char kUnitName[] = ".unit";
const char kRecordHeader[] = "orvane-commit 1";

[[noreturn]] void fail(const fs::path &path, const std::string &reason) {
    throw VolumeWriteError(path.string() + ": " + reason);
}

// Syncs a file or folder; false when it cannot be.
bool sync(const fs::path &path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const int rc = ::fsync(fd);
    // Saved before close, which may change errno. A folder whose file system does not support
    // fsync (EINVAL, EBADF) counts as synced; a plain file gets no such allowance.
    const int error = errno;
    ::close(fd);
    return rc == 0 || (folder && (error == EINVAL || error == EBADF));
}

// Writes `text` as `file`, synced, through a temporary name: it is whole or absent.
void writeSynced(const fs::path &file, const std::string &text) {
    const fs::path temporary = fs::path(file).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushed explicitly, because the stream's destructor would swallow a write error.
        if (!out.flush()) {
            fail(file, "cannot be written");
        }
    }
    std::error_code ec;
    if (!sync(temporary, false)) {
        fail(file, "cannot be written");
    }
    // The content is synced before the rename, so the final name cannot point to unwritten data
    // after a power loss; syncing the parent folder then makes the name itself last.
    fs::rename(temporary, file, ec);
    if (ec || !sync(file.parent_path(), true)) {
        fail(file, "cannot be written (" + ec.message() + ")");
    }
}

// Paths in a record are relative to the folder holding it: a folder shared by containers or hosts
// may be mounted at other places in each.
fs::path relativeTo(const fs::path &path, const fs::path &folder) {
    // Symbolic links are resolved first, since lexically_relative only compares the text of the
    // paths. From /out/a/.s1 to /out/b/.s2 it gives ../../b/.s2, which resolvedFrom turns back
    // into /out/b/.s2.
    std::error_code ec;
    const fs::path from = fs::weakly_canonical(fs::absolute(folder), ec);
    const fs::path to = fs::weakly_canonical(fs::absolute(path), ec);
    const fs::path relative = to.lexically_relative(from);
    return relative.empty() ? to : relative;
}

fs::path resolvedFrom(const std::string &text, const fs::path &folder) {
    const fs::path path(text);
    fs::path resolved = path.is_absolute() ? path : (folder / path).lexically_normal();
    if (!resolved.has_filename()) {
        resolved = resolved.parent_path();  // "folder/." normalised to "folder/"
    }
    return resolved;
}

std::string identityText(const FileIdentity &id) {
    if (!id.exists) {
        return "-";
    }
    std::ostringstream out;
    out << id.device << ':' << id.inode << ':' << id.size << ':' << id.seconds << ':'
        << id.nanoseconds;
    return out.str();
}

FileIdentity identityFromText(const std::string &text) {
    FileIdentity id;
    char colon = 0;
    std::istringstream in(text);
    // A text that does not parse to the end leaves exists false, the same as "-".
    if (text != "-" && (in >> id.device >> colon >> id.inode >> colon >> id.size >> colon >>
                        id.seconds >> colon >> id.nanoseconds)) {
        id.exists = true;
    }
    return id;
}

// The record: NUL-separated fields (names may hold any other byte).
std::string recordText(const std::vector<CommitMember> &members) {
    // The first member is the lead, whose own path is written as "."; replaced and staged must be
    // at least as long as files. A member with two files takes 3 + 2 * 3 = 9 fields after the
    // header.
    const fs::path lead = members.front().staging;
    std::string text = std::string(kRecordHeader) + '\0';
    auto field = [&text](const std::string &s) {
        text += s;
        text += '\0';
    };
    for (const CommitMember &m : members) {
        field("member");
        field(relativeTo(m.staging, lead).string());
        field(std::to_string(m.files.size()));
        for (std::size_t i = 0; i < m.files.size(); ++i) {
            field(m.files[i]);
            field(identityText(m.replaced[i]));
            field(identityText(m.staged[i]));
        }
    }
    return text;
}

std::string readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record of a decided commit in `staging`; false when there is none (or it is damaged).
bool readRecord(const fs::path &staging, std::vector<CommitMember> &members) {
    const std::string text = readAll(staging / kRecordName);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        // Each field ends in a NUL, so a text with a tail after the last one was cut short.
        if (end == std::string::npos) {
            return false;
        }
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.empty() || fields[0] != kRecordHeader) {
        return false;
    }
    for (std::size_t i = 1; i < fields.size();) {
        if (fields[i] != "member" || i + 2 >= fields.size()) {
            return false;
        }
        CommitMember m;
        m.staging = resolvedFrom(fields[i + 1], staging);
        const std::size_t count = std::strtoul(fields[i + 2].c_str(), nullptr, 10);
        i += 3;
        // The bound on count comes before the product, so a huge number cannot overflow 3 * count
        // and pass the size test.
        if (count == 0 || count > 64 || i + 3 * count > fields.size()) {
            return false;
        }
        for (std::size_t f = 0; f < count; ++f, i += 3) {
            m.files.push_back(fields[i]);
            m.replaced.push_back(identityFromText(fields[i + 1]));
            m.staged.push_back(identityFromText(fields[i + 2]));
        }
        members.push_back(std::move(m));
    }
    return !members.empty();
}

bool sameBytes(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    const auto sa = fs::file_size(a, ec);
    if (ec) {
        return false;
    }
    const auto sb = fs::file_size(b, ec);
    // Files over 1 MiB count as different, which bounds what is read into memory; the caller then
    // merely removes the old file first.
    if (ec || sa != sb || sa > (1u << 20)) {
        return false;
    }
    return readAll(a) == readAll(b);
}

// The member's outputs hold what it replaced, nothing, or its own new files: not written since.
bool notWrittenSince(const CommitMember &m) {
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        const FileIdentity now = FileIdentity::of(m.folder() / m.files[i]);
        // A file that exists and has no recorded identity to match counts as written since, so it
        // is not overwritten.
        if (now.exists && !(i < m.replaced.size() && now == m.replaced[i]) &&
            !(i < m.staged.size() && now.sameFile(m.staged[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

void setCommitStepObserver(void (*observer)(CommitStep step)) {
    stepObserver = observer;
}

void observeCommitStep(CommitStep step) {
    if (stepObserver) {
        stepObserver(step);
    }
}

FileIdentity FileIdentity::of(const fs::path &file) {
    FileIdentity id;
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. Any failure, not just a missing
    // file, leaves exists false.
    if (::lstat(file.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = static_cast<unsigned long long>(st.st_size);
        id.seconds = st.st_mtim.tv_sec;
        id.nanoseconds = st.st_mtim.tv_nsec;
    }
    return id;
}

void writeCommitRecord(const std::vector<CommitMember> &members) {
    const fs::path &lead = members.front().staging;
    // The pointers go first and the record last. A crash before the record is in place leaves
    // pointers to a folder without one, and completeDeadCommit then moves nothing. members must
    // not be empty.
    for (std::size_t i = 1; i < members.size(); ++i) {
        writeSynced(members[i].staging / kUnitName, relativeTo(lead, members[i].staging).string());
    }
    writeSynced(members.front().staging / kRecordName, recordText(members));
}

void removeCommitRecord(const std::vector<CommitMember> &members) {
    std::error_code ec;
    fs::remove(members.front().staging / kRecordName, ec);
    // Without this sync a power loss could bring the record back after the commit was finished.
    sync(members.front().staging, true);
}

void moveMemberIntoPlace(const CommitMember &m) {
    if (m.files.empty()) {
        return;
    }
    std::error_code ec;
    const fs::path folder = m.folder();
    // The last file is the one the output is known by, and it is moved last, so it appears only
    // once the files it goes with are there.
    const fs::path named = m.staging / m.files.back();
    const fs::path namedTarget = folder / m.files.back();
    // An old header that differs is removed first, so a crash midway cannot leave it beside new
    // data. One with the same bytes fits both and stays until the rename replaces it. A single
    // file needs none of this, as its rename replaces the old one in one step.
    if (m.files.size() > 1 && fs::exists(named, ec) && fs::exists(namedTarget, ec) &&
        !sameBytes(named, namedTarget)) {
        fs::remove(namedTarget, ec);
        if (ec) {
            fail(namedTarget, "cannot be replaced (" + ec.message() + ")");
        }
        observeCommitStep(CommitStep::OldHeaderRemoved);
    }
    for (const std::string &name : m.files) {
        const fs::path from = m.staging / name;
        if (!fs::exists(from, ec)) {
            continue;  // moved already
        }
        fs::rename(from, folder / name, ec);
        if (ec) {
            fail(folder / name, "cannot be written (" + ec.message() + ")");
        }
        observeCommitStep(CommitStep::FileMoved);
    }
    if (!sync(folder, true)) {
        fail(folder / m.files.back(), "cannot be written (the folder cannot be synced)");
    }
}

// Returns true when nothing is left to complete for this folder, and false when a member's lock
// was not obtained or a move failed; the record then stays for another try.
bool completeDeadCommit(const fs::path &staging) {
    std::error_code ec;
    if (!fs::exists(staging / kRecordName, ec)) {
        // A member of another folder's commit: completed from there (while its record is there).
        const std::string named = readAll(staging / kUnitName);
        const fs::path lead = resolvedFrom(named, staging);
        if (named.empty() || !fs::exists(lead / kRecordName, ec)) {
            return true;
        }
        // The record's own folder is dead too (one process made both): complete it from here.
        if (!completeDeadCommit(lead)) {
            return false;
        }
        fs::remove_all(lead, ec);
        return true;
    }
    std::vector<CommitMember> members;
    if (!readRecord(staging, members)) {
        // Written through a temporary name: a damaged record is none the writer made.
        return true;
    }
    bool resolved = true;
    for (const CommitMember &m : members) {
        if (!fs::is_directory(m.staging, ec)) {
            continue;  // completed and removed, or moved away
        }
        std::optional<OutputLock> lock;
        try {
            lock.emplace(m.folder() / m.files.back(), OutputLock::Wait::No);
        } catch (const std::runtime_error &) {
        }
        if (!lock || !lock->held()) {
            resolved = false;  // a live writer's: left for later, when it will be its own
            continue;
        }
        // Outputs written since are left as they are, and the member still counts as resolved: its
        // staged files are given up.
        if (notWrittenSince(m)) {
            try {
                moveMemberIntoPlace(m);
            } catch (const VolumeWriteError &) {
                resolved = false;
            }
        }
    }
    // Members already moved do no harm on the next try, since moveMemberIntoPlace skips files no
    // longer in staging.
    if (!resolved) {
        return false;
    }
    // The record goes before the folders: after a crash here, the remaining ones point to a lead
    // without a record and count as done. The lead's folder is left to the caller.
    removeCommitRecord(members);
    for (std::size_t i = 1; i < members.size(); ++i) {
        fs::remove_all(members[i].staging, ec);
    }
    return true;
}

}  // namespace orvane
