#include "StagingFolder.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace orvane {
namespace {

// The process id in a staging folder's name, or 0 when the name is not one.
pid_t stagingOwner(const std::string &name) {
    if (name.size() < 2 || name[0] != '.') {
        return 0;
    }
    const auto part = name.rfind(".part");
    if (part == std::string::npos) {
        return 0;
    }
    const std::string tail = name.substr(part + 5);
    const auto dash = tail.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size() ||
        tail.find_first_not_of("0123456789-") != std::string::npos ||
        tail.find('-', dash + 1) != std::string::npos) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(tail.substr(0, dash).c_str(), nullptr, 10));
}

bool alive(pid_t pid) {
    return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

fs::path stagingFolderFor(const fs::path &target) {
    static std::atomic<int> counter{0};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return folder / ("." + target.filename().string() + ".part" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++));
}

void removeStaleStagingFolders(const fs::path &folder) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        const pid_t owner = stagingOwner(entry.path().filename().string());
        if (owner <= 0 || alive(owner) || !entry.is_directory(ec) || entry.is_symlink(ec)) {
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
