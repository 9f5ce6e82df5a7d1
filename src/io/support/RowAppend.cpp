/*
 * Appends text to a shared file under an exclusive flock held from before the size check until the
 * file is closed. Every failure ends in an exception carrying the system's reason.
 */
#include "RowAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvane {
namespace {

[[noreturn]] void fail(const std::string &path, const std::string &what, int error) {
    throw std::runtime_error(path + ": " + what + " (" + std::strerror(error) + ")");
}

}  // namespace

void appendTableRow(const std::string &path, const std::string &header, const std::string &row) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(path, "the table cannot be opened", errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            fail(path, "the table cannot be locked", errno);
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(path, "the table cannot be read", errno);
    }
    // The size is read after the lock is taken, so of two processes that find a new file only the
    // first sees 0 and adds the header.
    const std::string text = st.st_size == 0 ? header + row : row;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A row cut short is taken back, so that the table stays whole rows.
            if (S_ISREG(st.st_mode) && done > 0) {
                // If 30 bytes of a row reached a table of 1000, the size is now 1030 and the cut
                // goes back to 1000.
                struct stat now;
                if (fstat(fd, &now) == 0 &&
                    ftruncate(fd, now.st_size - static_cast<off_t>(done)) != 0) {
                    // the short row stays; the failure below says why
                }
            }
            fail(path, "the row cannot be written", error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because the destructor could not report an error; fd = -1 then keeps it from
    // closing the number twice.
    if (::close(closer.fd) != 0) {
        closer.fd = -1;
        fail(path, "the table cannot be written", errno);
    }
    closer.fd = -1;
}

}  // namespace orvane
