/*
 * Makes the writers of one output take turns, using flock between processes and a counted table
 * within this one. The constructor looks in the table first and goes to the file only for a name
 * not held here; the destructor counts down and gives up the file with the last holder. Both key
 * the table by the path from fileFor.
 */
#include "OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace orvane {
namespace {

struct Held {
    int fd = -1;
    int count = 0;
};

struct Locks {
    std::mutex mutex;
    std::map<std::string, Held> held;
};

Locks &locks() {
    // Never deleted, so a lock released during static destruction still finds the mutex and the
    // table.
    static Locks *l = new Locks;
    return *l;
}

}  // namespace

fs::path OutputLock::fileFor(const fs::path &target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    constexpr std::size_t kLongestName = 255;
    const std::string suffix = ".lock";
    std::string name = "." + target.filename().string();
    if (name.size() + suffix.size() > kLongestName) {
        // A 253-byte name with its dot makes 254, and ".lock" would bring it to 259, so it is cut
        // to 250. Long names alike up to the cut share one lock.
        name.resize(kLongestName - suffix.size());
    }
    // Made absolute and normal so that "a.nii" and "./a.nii" give the same key.
    return fs::absolute(folder / (name + suffix)).lexically_normal();
}

OutputLock::OutputLock(const fs::path &target, Wait wait) {
    const std::string file = fileFor(target).string();
    Locks &l = locks();
    {
        std::lock_guard<std::mutex> guard(l.mutex);
        auto at = l.held.find(file);
        if (at != l.held.end()) {
            ++at->second.count;
            file_ = file;
            return;
        }
    }
    // The mutex is free from here on: a wait in flock must not stop other threads from releasing
    // their locks.
    const int how = LOCK_EX | (wait == Wait::No ? LOCK_NB : 0);
    int fd = -1;
    for (;;) {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EACCES) {
            // A lock file we may not write can still be locked, as flock works on a read-only
            // descriptor.
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0) {
            throw std::runtime_error("its lock file " + fs::path(file).filename().string() +
                                     " cannot be opened (" + std::strerror(errno) + ")");
        }
        int rc = 0;
        while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int error = errno;
            ::close(fd);
            if (wait == Wait::No && error == EWOULDBLOCK) {
                // file_ stays empty, so held() is false and the destructor does nothing.
                return;
            }
            throw std::runtime_error("its lock file " + fs::path(file).filename().string() +
                                     " cannot be locked (" + std::strerror(error) + ")");
        }
        // The holder before us removes the file while it holds the lock: ours counts only when
        // it is still the file of that name.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            break;
        }
        ::close(fd);
    }
    std::lock_guard<std::mutex> guard(l.mutex);
    Held &h = l.held[file];
    if (h.count > 0) {
        ::close(fd);  // another thread of ours took it meanwhile
    } else {
        h.fd = fd;
    }
    ++h.count;
    file_ = file;
}

OutputLock::OutputLock(OutputLock &&other) noexcept : file_(std::move(other.file_)) {
    // A moved-from string need not be empty; clearing it keeps the count from dropping twice.
    other.file_.clear();
}

OutputLock::~OutputLock() {
    if (file_.empty()) {
        return;
    }
    Locks &l = locks();
    std::lock_guard<std::mutex> guard(l.mutex);
    auto at = l.held.find(file_);
    if (at != l.held.end() && --at->second.count == 0) {
        // Removed while held: a writer waiting on it takes it, finds it gone and opens anew.
        ::unlink(file_.c_str());
        ::close(at->second.fd);
        l.held.erase(at);
    }
}

}  // namespace orvane
