#pragma once

// Starting the reader process and waiting for its end.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane {

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held, then holds fd.
    void reset(int fd = -1);

private:
    int fd_;
};

// fd moved above the numbers the reader's descriptors get, so that the dup2 of a spawn always
// copies; -1 stays -1.
int highFd(int fd);

// The reader process, known to a stop (which kills it) until it has ended; killed and reaped
// when let go of before.
struct ReaderChild {
    pid_t pid = -1;
    ~ReaderChild();
    // Waits for the process to end and returns its status. It is forgotten by a stop before it
    // is reaped: until then its id cannot be another process's.
    int reap();
};

// Starts program with args (after the program's name) in a process group of its own, with
// standard input and output on /dev/null, voxelFd, answerFd and replyFd as the reader's
// descriptors, no signal blocked, MALLOC_ARENA_MAX=2 and ITK's thread count as this process's.
// Registers it with the stop. Returns 0, or posix_spawn's error.
int spawnReader(ReaderChild &child, const std::string &program,
                const std::vector<std::string> &args, int voxelFd, int answerFd, int replyFd);

// A signal that ended the reader, in words ("a memory fault").
std::string signalText(int sig);

}  // namespace orvane
