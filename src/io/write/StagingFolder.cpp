#include "StagingFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "support/StopSignals.h"
#include "write/CommitJournal.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

// A folder of a dead run unchanged for this long is taken for stale: it covers the moment
// between a folder's creation and its lock.
constexpr int kStaleSeconds = 5;

// The process namespace of this process, in hex.
std::string namespaceTag() {
    static const std::string tag = [] {
        struct stat st {};
        char text[24];
        std::snprintf(text, sizeof text, "%llx",
                      stat("/proc/self/ns/pid", &st) == 0
                          ? static_cast<unsigned long long>(st.st_ino)
                          : 0ULL);
        return std::string(text);
    }();
    return tag;
}

// 64 random bits in hex: names unique across hosts sharing a folder.
std::string randomTag() {
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        std::random_device device;
        bits = (static_cast<unsigned long long>(device()) << 32) ^ device();
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return text;
}

bool digits(const std::string &s, const char *set) {
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

// Who made a staging folder, from its name: ".NAME.part<pid>-<n>-<namespace>-<random>", or as
// earlier versions named it ".NAME.part<pid>-<n>[-<namespace>]" (no lock: judged by the id).
struct StagingName {
    bool staging = false;
    bool locked = false;  // of this version: its writer holds its lock
    pid_t pid = 0;
    std::string space;
};

StagingName parseStagingName(const std::string &name) {
    if (name.size() < 2 || name[0] != '.') {
        return {};
    }
    const auto part = name.rfind(".part");
    if (part == std::string::npos) {
        return {};
    }
    std::vector<std::string> fields;
    const std::string tail = name.substr(part + 5);
    for (std::size_t at = 0;;) {
        const auto dash = tail.find('-', at);
        fields.push_back(tail.substr(at, dash == std::string::npos ? dash : dash - at));
        if (dash == std::string::npos) {
            break;
        }
        at = dash + 1;
    }
    if (fields.size() < 2 || fields.size() > 4 || !digits(fields[0], "0123456789") ||
        !digits(fields[1], "0123456789")) {
        return {};
    }
    const char *hex = "0123456789abcdef";
    if ((fields.size() >= 3 && !digits(fields[2], hex)) ||
        (fields.size() == 4 && (fields[3].size() != 16 || !digits(fields[3], hex)))) {
        return {};
    }
    StagingName n;
    n.staging = true;
    n.locked = fields.size() == 4;
    n.pid = static_cast<pid_t>(std::strtol(fields[0].c_str(), nullptr, 10));
    n.space = fields.size() >= 3 ? fields[2] : namespaceTag();
    return n;
}

bool alive(pid_t pid) {
    return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

bool unchangedFor(const fs::path &folder, int seconds) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    return std::time(nullptr) - st.st_mtime >= seconds;
}

// The lock of a dead run's folder, taken (-1: alive, or not provably dead).
int takeDeadLock(const fs::path &folder, const StagingName &name) {
    if (!name.locked) {
        // An earlier version's: its process id within this namespace tells.
        if (name.pid <= 0 || name.space != namespaceTag() || alive(name.pid)) {
            return -1;
        }
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // Ours are alive (and on NFS, where a lock is the process's, ours would be granted again).
    if (name.pid == getpid() && name.space == namespaceTag()) {
        return -1;
    }
    // A commit record is written long after the lock was taken: a free lock then tells at once.
    std::error_code ec;
    const bool recorded = fs::exists(folder / ".commit", ec) || fs::exists(folder / ".unit", ec);
    if (!recorded && !unchangedFor(folder, kStaleSeconds)) {
        return -1;
    }
    const int fd = ::open((folder / ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Never locked: its writer died between making it and locking it.
        return errno == ENOENT ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An earlier version's replacement of a pair cut short (".committing" naming the file moved
// last, ".old" the backups): its staged files were whole, so they are moved into place.
void completeEarlierVersionsCommit(const fs::path &staging) {
    std::ifstream marker(staging / ".committing");
    if (!marker) {
        return;
    }
    std::string last;
    std::getline(marker, last);
    CommitMember member;
    member.staging = staging;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(staging, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != ".old" && name != ".committing" && name != last) {
            member.files.push_back(name);
        }
    }
    if (!last.empty()) {
        member.files.push_back(last);
    }
    moveMemberIntoPlace(member);
}

}  // namespace

fs::path stagingFolderFor(const fs::path &target) {
    static std::atomic<int> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string suffix = ".part" + std::to_string(getpid()) + "-" +
                               std::to_string(counter++) + "-" + namespaceTag() + "-" + randomTag();
    // A name fits in a folder entry (255 bytes): a long target's is cut, the suffix kept.
    std::string name = "." + target.filename().string();
    constexpr std::size_t kLongestName = 255;
    if (name.size() + suffix.size() > kLongestName) {
        name.resize(kLongestName - suffix.size());
    }
    return folder / (name + suffix);
}

int makeStagingFolder(const fs::path &folder) {
    auto hold = holdOffStop();
    registerStagingFolder(folder);
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const int error = errno;
        forgetStagingFolder(folder);
        errno = error;
        return -1;
    }
    const int fd = ::open((folder / ".lock").c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
        forgetStagingFolder(folder);
        errno = error;
        return -1;
    }
    return fd;
}

void dropStagingFolder(const fs::path &folder, int lockFd) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    forgetStagingFolder(folder);
    if (lockFd >= 0) {
        ::close(lockFd);
    }
}

void removeStaleStagingFolders(const fs::path &folder) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (parseStagingName(entry.path().filename().string()).staging && entry.is_directory(ec) &&
            !entry.is_symlink(ec)) {
            candidates.push_back(entry.path());
        }
    }
    for (const fs::path &staging : candidates) {
        const int lock = takeDeadLock(staging, parseStagingName(staging.filename().string()));
        if (lock < 0) {
            continue;
        }
        auto hold = holdOffStop();
        bool done = true;
        if (fs::exists(staging / ".committing", ec)) {
            try {
                completeEarlierVersionsCommit(staging);
            } catch (const std::exception &) {
                done = false;  // left for a later write
            }
        } else {
            done = completeDeadCommit(staging);
        }
        if (done) {
            fs::remove_all(staging, ec);
        }
        ::close(lock);
    }
}

}  // namespace orvane
