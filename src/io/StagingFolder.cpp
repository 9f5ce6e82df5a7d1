#include "StagingFolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace orvane {
namespace {

// The process namespace of this process, in hex: process ids are its own, so a staging folder
// is judged by its id only within it.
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

// Who made a staging folder, from its name ".NAME.part<pid>-<n>-<namespace>" (or, as earlier
// versions named it, without the namespace: taken as ours).
struct StagingOwner {
    pid_t pid = 0;  // 0: the name is not a staging folder's
    std::string space;
};

StagingOwner stagingOwner(const std::string &name) {
    if (name.size() < 2 || name[0] != '.') {
        return {};
    }
    const auto part = name.rfind(".part");
    if (part == std::string::npos) {
        return {};
    }
    const std::string tail = name.substr(part + 5);
    const auto dash = tail.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size()) {
        return {};
    }
    const auto second = tail.find('-', dash + 1);
    const std::string counter =
        tail.substr(dash + 1, second == std::string::npos ? std::string::npos : second - dash - 1);
    const std::string space =
        second == std::string::npos ? namespaceTag() : tail.substr(second + 1);
    if (tail.substr(0, dash).find_first_not_of("0123456789") != std::string::npos ||
        counter.empty() || counter.find_first_not_of("0123456789") != std::string::npos ||
        space.empty() || space.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return {};
    }
    return {static_cast<pid_t>(std::strtol(tail.substr(0, dash).c_str(), nullptr, 10)), space};
}

bool alive(pid_t pid) {
    return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

fs::path stagingFolderFor(const fs::path &target) {
    static std::atomic<int> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string suffix =
        ".part" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + namespaceTag();
    // A name fits in a folder entry (255 bytes): a long target's is cut, the suffix kept.
    std::string name = "." + target.filename().string();
    constexpr std::size_t kLongestName = 255;
    if (name.size() + suffix.size() > kLongestName) {
        name.resize(kLongestName - suffix.size());
    }
    return folder / (name + suffix);
}

void removeStaleStagingFolders(const fs::path &folder) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        // Another namespace's process ids are not ours to judge: its folders stay.
        const StagingOwner owner = stagingOwner(entry.path().filename().string());
        if (owner.pid <= 0 || owner.space != namespaceTag() || alive(owner.pid) ||
            !entry.is_directory(ec) || entry.is_symlink(ec)) {
            continue;
        }
        // .committing names the file replaced last (a header): it goes back last.
        const fs::path old = entry.path() / ".old";
        std::string last;
        if (std::ifstream marker{entry.path() / ".committing"}) {
            std::getline(marker, last);
            for (const auto &backup : fs::directory_iterator(old, ec)) {
                if (backup.path().filename() != last) {
                    fs::rename(backup.path(), folder / backup.path().filename(), ec);
                }
            }
            if (!last.empty() && fs::exists(old / last, ec)) {
                fs::rename(old / last, folder / last, ec);
            }
        }
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace orvane
