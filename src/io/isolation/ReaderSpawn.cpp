/*
 * Starts a reader program with posix_spawn and holds its process id in a ReaderChild until it has
 * been waited for. spawnReader prepares descriptors, signals, arguments and environment, then
 * starts the child and registers it with the stop. reap undoes that in a fixed order: wait for the
 * end, forget the id, release it. A pid above 0 means a child not yet reaped, which is what the
 * destructor goes by.
 */
#include "ReaderSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <itkMultiThreaderBase.h>

#include <cerrno>
#include <cstring>

#include "isolation/ReaderProtocol.h"
#include "support/StopSignals.h"

extern char **environ;

namespace orvane {
namespace {

// Fewer malloc arenas: less address space for the same memory. The reader converts on as
// many threads as this process's ITK filters use.
std::vector<std::string> readerEnvironment() {
    static const char kArenas[] = "MALLOC_ARENA_MAX=";
    static const char kThreads[] = "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        // Inherited settings of both variables are dropped, so that the ones appended below have
        // no duplicates. sizeof counts the closing NUL, hence the - 1: "MALLOC_ARENA_MAX=" is
        // compared over 17 characters.
        if (std::strncmp(*e, kArenas, sizeof kArenas - 1) != 0 &&
            std::strncmp(*e, kThreads, sizeof kThreads - 1) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string(kArenas) + "2");
    env.push_back(kThreads +
                  std::to_string(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()));
    return env;
}

// The pointers lead into the strings themselves, so texts must outlive the result and stay
// unchanged. The null at the end marks where the array stops.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (std::string &t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int highFd(int fd) {
    if (fd < 0) {
        return fd;
    }
    // Takes the lowest free descriptor from 10 up, close-on-exec. The original is closed even if
    // this fails, so the caller owns the result alone.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

ReaderChild::~ReaderChild() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        reap();
    }
}

int ReaderChild::reap() {
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, which keeps its id reserved until the waitpid
    // below.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        auto hold = holdOffStop();
        forgetReaderProcess(pid);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
}

int spawnReader(ReaderChild &child, const std::string &program,
                const std::vector<std::string> &args, int voxelFd, int answerFd, int replyFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These run in order in the child: with answerFd at 3, this first dup2 would overwrite it
    // before it was copied to 4.
    posix_spawn_file_actions_adddup2(&actions, voxelFd, reader::kVoxelFd);
    posix_spawn_file_actions_adddup2(&actions, answerFd, reader::kAnswerFd);
    posix_spawn_file_actions_adddup2(&actions, replyFd, reader::kReplyFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A signal mask and ignored signals survive an exec, so both are reset for the reader.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A process group of its own: a terminal's Ctrl+C reaches us alone, and our stop ends the
    // reader (it dies with us in any case).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = readerEnvironment();
    std::vector<char *> argv = pointers(argTexts);
    std::vector<char *> env = pointers(envTexts);
    int spawned = 0;
    {
        // One hold covers spawn and registration, so that no stop falls between them and misses
        // the new child.
        auto hold = holdOffStop();
        spawned = posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(),
                              env.data());
        if (spawned == 0) {
            registerReaderProcess(child.pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified; -1 keeps the destructor from killing some
        // other process.
        child.pid = -1;
    }
    return spawned;
}

std::string signalText(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "a memory fault";
        case SIGBUS:
            return "a bus error";
        case SIGABRT:
            return "an abort";
        case SIGFPE:
            return "an arithmetic fault";
        case SIGILL:
            return "an illegal instruction";
        default:
            return std::string("signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
}

}  // namespace orvane
