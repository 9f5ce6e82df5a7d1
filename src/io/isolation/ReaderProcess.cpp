#include "ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <itkImportImageContainer.h>
#include <itkMultiThreaderBase.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "VolumeReadError.h"
#include "isolation/RawVoxelRead.h"
#include "isolation/ReaderProtocol.h"
#include "read/InProcessReader.h"
#include "support/StopSignals.h"

extern char **environ;

namespace fs = std::filesystem;

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &path, const std::string &reason) {
    throw VolumeReadError(path + ": " + reason);
}

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Above the numbers the reader's descriptors get, so that the dup2 of a spawn always copies.
int highFd(int fd) {
    if (fd < 0) {
        return fd;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// The voxels of a memfd mapped into the image: unmapped when the image lets go of them.
class MappedVoxels : public itk::ImportImageContainer<itk::SizeValueType, float> {
public:
    using Pointer = itk::SmartPointer<MappedVoxels>;
    static Pointer make(void *address, std::size_t bytes) {
        Pointer p = new MappedVoxels;
        p->UnRegister();
        p->address_ = address;
        p->bytes_ = bytes;
        p->SetImportPointer(static_cast<float *>(address), bytes / sizeof(float), false);
        return p;
    }
    ~MappedVoxels() override {
        if (address_) {
            munmap(address_, bytes_);
        }
    }

private:
    MappedVoxels() = default;
    void *address_ = nullptr;
    std::size_t bytes_ = 0;
};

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

std::function<void()> &waitHook() {
    static std::function<void()> hook;
    return hook;
}
constexpr long long kWaitHookIntervalMs = 30;

// The reader process, known to a stop (which kills it) until it has ended.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            reap();
        }
    }
    // Waits for the process to end and returns its status. It is forgotten by a stop before it
    // is reaped: until then its id cannot be another process's.
    int reap() {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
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
};

constexpr std::size_t kRawAnswerBytes =
    1 + sizeof(reader::VolumeRecord) + sizeof(reader::RawVoxelsRecord);

// The volume's voxel count from a record, checked to be a size a volume can have.
std::uint64_t voxelCount(const std::string &path, const reader::VolumeRecord &record) {
    std::uint64_t count = 1;
    for (const std::uint64_t s : record.size) {
        if (s == 0 || s > (1u << 31) || count > (std::uint64_t(1) << 40) / s) {
            fail(path, "the reader gave an answer that makes no sense");
        }
        count *= s;
    }
    return count;
}

// An image of the record's geometry, without voxels.
CtImage::Pointer imageOf(const reader::VolumeRecord &record) {
    auto image = CtImage::New();
    CtImage::RegionType region;
    CtImage::SpacingType spacing;
    CtImage::PointType origin;
    CtImage::DirectionType direction;
    for (unsigned i = 0; i < 3; ++i) {
        region.SetSize(i, record.size[i]);
        spacing[i] = record.spacing[i];
        origin[i] = record.origin[i];
        for (unsigned j = 0; j < 3; ++j) {
            direction[i][j] = record.direction[3 * i + j];
        }
    }
    image->SetRegions(region);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    return image;
}

// A whole kRawVoxels answer: the volume's geometry and where its voxels lie.
struct RawAnswer {
    reader::VolumeRecord record;
    RawVoxelLayout layout;
};

RawAnswer decodeRawAnswer(const std::string &answer) {
    RawAnswer decoded;
    reader::RawVoxelsRecord raw;
    std::memcpy(&decoded.record, answer.data() + 1, sizeof decoded.record);
    std::memcpy(&raw, answer.data() + 1 + sizeof decoded.record, sizeof raw);
    decoded.layout.offset = raw.offset;
    decoded.layout.datatype = static_cast<std::int16_t>(raw.datatype);
    decoded.layout.swapped = raw.swapped != 0;
    decoded.layout.slope = raw.slope;
    decoded.layout.intercept = raw.intercept;
    return decoded;
}

// Starts reading the answer's voxels into rawRead's buffer (made now when there is none of that
// size).
void startRawRead(const std::string &path, const RawAnswer &answer,
                  std::unique_ptr<RawVoxelRead> &rawRead) {
    const std::uint64_t count = voxelCount(path, answer.record);
    try {
        if (!rawRead || rawRead->voxels() != count) {
            rawRead = std::make_unique<RawVoxelRead>(count);
        }
    } catch (const std::system_error &e) {
        fail(path, std::string("cannot read the voxels (") + e.what() + ")");
    }
    rawRead->read(path, answer.layout);
}

bool smallIntegerDatatype(std::int32_t datatype) {
    return datatype == 2 || datatype == 256 || datatype == 4 || datatype == 512;
}

// The volume of a kRawVoxels answer once its voxels are read here.
CtImage::Pointer rawVolume(const std::string &path, const RawAnswer &answer, RawVoxelRead &rawRead,
                           Clock::time_point deadline, long long limitSeconds) {
    bool done = false;
    try {
        done = rawRead.wait(deadline, waitHook(), std::chrono::milliseconds(kWaitHookIntervalMs));
    } catch (const std::bad_alloc &) {
        fail(path, "not enough memory to read the volume");
    }
    if (!done) {
        fail(path, "reading it took longer than " + std::to_string(limitSeconds) +
                       " s and was given up; the disk or the file system may be stalled");
    }
    CtImage::Pointer image = imageOf(answer.record);
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(rawRead.release(), static_cast<std::size_t>(rawRead.voxels()),
                                true);
    image->SetPixelContainer(container);
    if (!smallIntegerDatatype(answer.layout.datatype) || isScaled(answer.layout)) {
        checkVoxelValues(path, image);
    }
    return image;
}

// A raw read that is no longer wanted (a refusal, or the reader's whole read after all) ends
// while the wait hook keeps running, given up after two seconds.
struct DropRawRead {
    std::unique_ptr<RawVoxelRead> &read;
    ~DropRawRead() { now(); }
    void now() {
        if (read) {
            try {
                read->wait(Clock::now() + std::chrono::seconds(2), waitHook(),
                           std::chrono::milliseconds(kWaitHookIntervalMs));
            } catch (...) {
                // its refusal does not matter any more
            }
            read.reset();
        }
    }
};

}  // namespace

ReaderLimits limitsForDeclaredSize(std::uint64_t voxels, std::uint64_t bytesPerVoxel) {
    ReaderLimits limits;
    const std::uint64_t data = voxels * (sizeof(float) + bytesPerVoxel);
    limits.memoryBytes = 2 * data + (std::uint64_t(1) << 30);
    limits.seconds = 60 + static_cast<double>(voxels * bytesPerVoxel) / (10 << 20);
    limits.declaredVoxels = voxels;
    return limits;
}

// The reader program: $ORVANE_READER; else, for a program of the build tree, the one built
// there; else beside the program (a build folder) or in ../lib/orvane (installed).
std::string readerProgram() {
    if (const char *chosen = std::getenv("ORVANE_READER"); chosen && *chosen) {
        return chosen;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
#ifdef ORVANE_READER_BUILD_PATH
    const std::string buildTree = ORVANE_BUILD_TREE;
    if (!ec && self.string().rfind(buildTree + "/", 0) == 0) {
        return ORVANE_READER_BUILD_PATH;
    }
#endif
    if (!ec) {
        for (const fs::path &candidate :
             {self.parent_path() / "orvane-read",
              self.parent_path().parent_path() / "lib" / "orvane" / "orvane-read"}) {
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
    }
    return "orvane-read";
}

void setReaderWaitHook(std::function<void()> hook) {
    waitHook() = std::move(hook);
}

CtImage::Pointer readInReaderProcess(const std::string &path, ReadSource source,
                                     const ReaderLimits &limits) {
    const std::string program = limits.program.empty() ? readerProgram() : limits.program;
    Fd voxels(highFd(memfd_create("orvane-volume", MFD_CLOEXEC)));
    int pipeFds[2];
    if (voxels.get() < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(path, std::string("cannot start the reader (") + std::strerror(errno) + ")");
    }
    Fd answer(highFd(pipeFds[0]));
    Fd answerWrite(highFd(pipeFds[1]));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, voxels.get(), reader::kVoxelFd);
    posix_spawn_file_actions_adddup2(&actions, answerWrite.get(), reader::kAnswerFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A process group of its own: a terminal's Ctrl+C reaches us alone, and our stop ends the
    // reader (it dies with us in any case).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // A plain raw file: the reader plans, we read; the buffer gets ready while the reader starts.
    std::unique_ptr<RawVoxelRead> rawRead;
    const bool plan = source == ReadSource::File && looksLikePlainRaw(path);
    if (plan && limits.declaredVoxels > 0) {
        try {
            rawRead = std::make_unique<RawVoxelRead>(limits.declaredVoxels);
        } catch (const std::system_error &) {
            // no thread to be had: the buffer is made when the plan comes
        }
    }
    DropRawRead dropRawRead{rawRead};
    const std::string mode = source == ReadSource::Series ? "series" : plan ? "plan" : "file";
    const std::string memory = std::to_string(limits.memoryBytes);
    const std::string seconds = std::to_string(limits.seconds);
    // Our process id: the reader's parent while we live (1 as a container's first process).
    const std::string parent = std::to_string(getpid());
    std::vector<char *> argv = {const_cast<char *>(program.c_str()),
                                const_cast<char *>(mode.c_str()),
                                const_cast<char *>(path.c_str()),
                                const_cast<char *>(memory.c_str()),
                                const_cast<char *>(seconds.c_str()),
                                const_cast<char *>(parent.c_str()),
                                nullptr};
    // Fewer malloc arenas: less address space for the same memory. The reader converts on as
    // many threads as this process's ITK filters use.
    static const char kArenas[] = "MALLOC_ARENA_MAX=";
    static const char kThreads[] = "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=";
    std::string arenas = std::string(kArenas) + "2";
    std::string threads =
        kThreads + std::to_string(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, kArenas, sizeof kArenas - 1) != 0 &&
            std::strncmp(*e, kThreads, sizeof kThreads - 1) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(arenas.data());
    env.push_back(threads.data());
    env.push_back(nullptr);

    Child child;
    int spawned = 0;
    {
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
        child.pid = -1;
        fail(path,
             "cannot start the reader program " + program + " (" + std::strerror(spawned) + ")");
    }
    answerWrite.reset();

    // The answer, until the reader closes its end or the time is up.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(limits.seconds * 1000));
    std::string text;
    bool timedOut = false;
    std::optional<RawAnswer> rawAnswer;  // once a whole plan has come
    auto lastHook = Clock::now();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{answer.get(), POLLIN, 0};
        const std::function<void()> &hook = waitHook();
        const int ready = poll(
            &p, 1, static_cast<int>(std::min<long long>(left, hook ? kWaitHookIntervalMs : 1000)));
        if (hook && Clock::now() - lastHook >= std::chrono::milliseconds(kWaitHookIntervalMs)) {
            hook();
            lastHook = Clock::now();
        }
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(answer.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (plan && !rawAnswer && text.size() == kRawAnswerBytes && text[0] == reader::kRawVoxels) {
            // The plan is whole: read the voxels while the reader ends.
            rawAnswer = decodeRawAnswer(text);
            startRawRead(path, *rawAnswer, rawRead);
        }
    }
    if (timedOut) {
        kill(child.pid, SIGKILL);
    }
    const int status = child.reap();

    const long long limitSeconds = static_cast<long long>(limits.seconds);
    if (timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
        fail(path, "reading it took longer than " + std::to_string(limitSeconds) +
                       " s and was stopped; the file is probably damaged");
    }
    if (WIFSIGNALED(status) && text.empty()) {
        if (WTERMSIG(status) == SIGKILL) {
            fail(path, "the reader was stopped (out of memory?) while reading it");
        }
        fail(path, "the reader stopped on " + signalText(WTERMSIG(status)) +
                       " while reading it; the file is probably damaged");
    }
    if (text.empty()) {
        fail(path, "the reader ended without an answer (exit status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    if (text[0] == reader::kRefusal) {
        const std::size_t end = text.find('\0', 1);
        if (end == std::string::npos) {
            throw VolumeReadError(text.substr(1));
        }
        throw VolumeReadError(text.substr(1, end - 1), text.substr(end + 1));
    }
    if (text[0] == reader::kRawVoxels) {
        if (!rawAnswer || text.size() != kRawAnswerBytes) {
            fail(path, "the reader gave an answer that makes no sense");
        }
        CtImage::Pointer image = rawVolume(path, *rawAnswer, *rawRead, deadline, limitSeconds);
        rawRead.reset();
        return image;
    }
    dropRawRead.now();  // read whole by the reader after all
    reader::VolumeRecord record;
    if (text[0] != reader::kVolume || text.size() != 1 + sizeof record) {
        fail(path, "the reader gave an answer that makes no sense");
    }
    std::memcpy(&record, text.data() + 1, sizeof record);

    const std::size_t bytes = voxelCount(path, record) * sizeof(float);
    struct stat st;
    if (fstat(voxels.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes) {
        fail(path, "the reader handed over fewer voxels than it read");
    }
    // Populated at once: the kernel maps the pages in bulk instead of one fault at a time.
    void *address =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, voxels.get(), 0);
    if (address == MAP_FAILED) {
        fail(path, "not enough memory to take the volume over");
    }
    CtImage::Pointer image = imageOf(record);
    image->SetPixelContainer(MappedVoxels::make(address, bytes));
    return image;
}

}  // namespace orvane
