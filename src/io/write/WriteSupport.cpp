/*
 * Gives the staged volume writers their small shared tools: name tests, disk measurements, fsync
 * and the wording of failures. Refusals go through fail(), so a caller catches one exception type
 * whose text starts with the target's path, while the measuring helpers throw nothing and return a
 * stand-out value.
 */
#include "WriteSupport.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/HeaderCheckSupport.h"
#include "write/VolumeWriter.h"

namespace fs = std::filesystem;

namespace orvane::output {
namespace {

std::string megabytes(std::uint64_t bytes) {
    // Rounds up to units of 2^20 bytes, so 1 byte reads "1 MB".
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

}  // namespace

bool endsWith(const std::string &s, const std::string &tail) {
    return check::endsWith(check::lowerCase(s), tail);
}

fs::path folderOf(const fs::path &path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

[[noreturn]] void fail(const fs::path &path, const std::string &reason) {
    throw VolumeWriteError(path.string() + ": " + reason);
}

std::uint64_t freeBytes(const fs::path &folder) {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) {
        // The maximum makes "less than needed" tests fail, so an unreadable disk is not blamed as
        // full.
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string shortWriteCause(const fs::path &folder, std::uint64_t have, std::uint64_t need) {
    const std::uint64_t left = freeBytes(folder);
    // The min keeps the unsigned difference from wrapping when have exceeds need; 64 KiB are added
    // as headroom.
    if (left < need - std::min(have, need) + (1u << 16)) {
        return "the disk is full (" + megabytes(left) + " free, " + megabytes(need) + " needed)";
    }
    return "the file was written incompletely (" + std::to_string(have) + " of " +
           std::to_string(need) + " bytes)";
}

void syncFile(const fs::path &target, const fs::path &file, bool folder) {
    const int fd = ::open(file.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(target, std::string("cannot be written (") + std::strerror(errno) + ")");
    }
    const int rc = ::fsync(fd);
    // Kept before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Some file systems refuse fsync on a folder with these codes; for a plain file they stay
    // errors.
    if (rc != 0 && !(folder && (error == EINVAL || error == EBADF))) {
        fail(target,
             std::string("cannot be written (") +
                 (error == ENOSPC || error == EDQUOT ? "the disk is full" : std::strerror(error)) +
                 ")");
    }
}

std::uint64_t sizeOf(const fs::path &file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

}  // namespace orvane::output
