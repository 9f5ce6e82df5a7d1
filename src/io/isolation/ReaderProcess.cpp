#include "ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "VolumeReadError.h"
#include "formats/VolumeFormat.h"
#include "isolation/RawVoxelRead.h"
#include "isolation/ReaderProtocol.h"
#include "isolation/ReaderSpawn.h"
#include "isolation/VoxelHandover.h"
#include "read/InProcessReader.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &path, const std::string &reason) {
    throw VolumeReadError(path + ": " + reason);
}

std::function<void()> &waitHook() {
    static std::function<void()> hook;
    return hook;
}
constexpr long long kWaitHookIntervalMs = 30;

constexpr std::size_t kRawAnswerBytes =
    1 + sizeof(reader::VolumeRecord) + sizeof(reader::RawVoxelsRecord);
constexpr std::size_t kVolumeAnswerBytes =
    1 + sizeof(reader::VolumeRecord) + sizeof(reader::HandoverRecord);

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
    adoptVoxelBuffer(image, rawRead.release());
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

// One read in a reader process: the memfd, the answer pipe, the reply socket, the child, and
// the buffer for our own raw read of the voxels (a split read) or their copy.
struct ReaderRun {
    ReaderRun(const std::string &p, const ReaderLimits &l) : path(p), limits(l) {}
    const std::string &path;
    const ReaderLimits &limits;
    bool plan = false;  // the reader plans, we read the voxels
    Fd voxels;
    Fd answer;
    Fd reply;
    pid_t pid = -1;
    std::unique_ptr<RawVoxelRead> rawRead;
    std::string text;                    // the answer as it came
    std::optional<RawAnswer> rawAnswer;  // once a whole plan has come
    bool handedOver = false;             // a whole kVolume answer replied to
    bool copied = false;                 // its voxels copied into rawRead's buffer
    bool timedOut = false;
    Clock::time_point deadline;
};

// Set once the system has refused us the reader's memory: later reads go through the memfd.
std::atomic<bool> copyRefused{false};

// The voxels of a whole kVolume answer, taken over while the reader waits: copied from its
// memory into the buffer (made now when there is none of that size), or, where the system does
// not allow that, written by the reader into the memfd. Then the reply lets the reader end.
void takeVoxelsOver(ReaderRun &run) {
    reader::VolumeRecord record;
    reader::HandoverRecord handover;
    std::memcpy(&record, run.text.data() + 1, sizeof record);
    std::memcpy(&handover, run.text.data() + 1 + sizeof record, sizeof handover);
    const std::uint64_t count = voxelCount(run.path, record);
    if (handover.bytes != count * sizeof(float)) {
        fail(run.path, "the reader gave an answer that makes no sense");
    }
    run.handedOver = true;
    if (run.limits.copyFromReader && !copyRefused.load()) {
        try {
            if (!run.rawRead || run.rawRead->voxels() != count) {
                run.rawRead = std::make_unique<RawVoxelRead>(count);
            }
            run.rawRead->copyFrom(run.pid, handover.address);
            if (!run.rawRead->wait(run.deadline, waitHook(),
                                   std::chrono::milliseconds(kWaitHookIntervalMs))) {
                fail(run.path, "reading it took longer than " +
                                   std::to_string(static_cast<long long>(run.limits.seconds)) +
                                   " s and was given up");
            }
            run.copied = true;
        } catch (const std::system_error &e) {
            if (e.code().value() == EPERM || e.code().value() == ENOSYS) {
                copyRefused.store(true);
            }
        } catch (const std::bad_alloc &) {
            // the memfd may still do
        }
        if (!run.copied) {
            run.rawRead.reset();
        }
    }
    const char answer = run.copied ? reader::kCopied : reader::kIntoMemfd;
    while (::send(run.reply.get(), &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Starts the reader on path; for a split read the buffer gets ready while the reader starts.
void start(ReaderRun &run, ReaderChild &child, ReadSource source) {
    const bool volumeFile =
        source == ReadSource::File && volumeFormatOf(run.path) != VolumeFormat::Other;
    const std::string program =
        !run.limits.program.empty()
            ? run.limits.program
            : readerProgram(volumeFile ? ReaderFor::VolumeFile : ReaderFor::AnyFile);
    run.voxels.reset(highFd(createVoxelMemfd()));
    int pipeFds[2];
    if (run.voxels.get() < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(run.path, std::string("cannot start the reader (") + std::strerror(errno) + ")");
    }
    run.answer.reset(highFd(pipeFds[0]));
    Fd answerWrite(highFd(pipeFds[1]));
    int replyFds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replyFds) != 0) {
        fail(run.path, std::string("cannot start the reader (") + std::strerror(errno) + ")");
    }
    run.reply.reset(highFd(replyFds[0]));
    Fd replyRead(highFd(replyFds[1]));
    if (run.limits.declaredVoxels > 0 && (run.plan || run.limits.copyFromReader)) {
        try {
            run.rawRead = std::make_unique<RawVoxelRead>(run.limits.declaredVoxels);
        } catch (const std::system_error &) {
            // no thread to be had: the buffer is made when the plan comes
        }
    }
    const std::string mode = source == ReadSource::Series ? "series" : run.plan ? "plan" : "file";
    // Our process id: the reader's parent while we live (1 as a container's first process).
    const int spawned = spawnReader(child, program,
                                    {mode, run.path, std::to_string(run.limits.memoryBytes),
                                     std::to_string(run.limits.seconds), std::to_string(getpid())},
                                    run.voxels.get(), answerWrite.get(), replyRead.get());
    if (spawned != 0) {
        fail(run.path,
             "cannot start the reader program " + program + " (" + std::strerror(spawned) + ")");
    }
    run.pid = child.pid;
}

// The answer, until the reader closes its end or the time is up; a whole plan starts our read
// of the voxels while the reader ends, a whole volume is taken over while the reader waits.
void receiveAnswer(ReaderRun &run) {
    run.deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(run.limits.seconds * 1000));
    auto lastHook = Clock::now();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline - Clock::now())
                .count();
        if (left <= 0) {
            run.timedOut = true;
            return;
        }
        pollfd p{run.answer.get(), POLLIN, 0};
        const std::function<void()> &hook = waitHook();
        const int ready = poll(
            &p, 1, static_cast<int>(std::min<long long>(left, hook ? kWaitHookIntervalMs : 1000)));
        if (hook && Clock::now() - lastHook >= std::chrono::milliseconds(kWaitHookIntervalMs)) {
            hook();
            lastHook = Clock::now();
        }
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(run.answer.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        run.text.append(buffer, static_cast<std::size_t>(n));
        if (run.plan && !run.rawAnswer && run.text.size() == kRawAnswerBytes &&
            run.text[0] == reader::kRawVoxels) {
            run.rawAnswer = decodeRawAnswer(run.text);
            startRawRead(run.path, *run.rawAnswer, run.rawRead);
        }
        if (!run.handedOver && run.text.size() == kVolumeAnswerBytes &&
            run.text[0] == reader::kVolume) {
            takeVoxelsOver(run);
        }
    }
}

// How the reader ended, when it gave no usable answer: refused in our words.
void refuseOnEnd(const ReaderRun &run, int status) {
    const std::string &path = run.path;
    const long long limitSeconds = static_cast<long long>(run.limits.seconds);
    if (run.timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
        fail(path, "reading it took longer than " + std::to_string(limitSeconds) +
                       " s and was stopped; the file is probably damaged");
    }
    if (WIFSIGNALED(status) && run.text.empty()) {
        if (WTERMSIG(status) == SIGKILL) {
            fail(path, "the reader was stopped (out of memory?) while reading it");
        }
        fail(path, "the reader stopped on " + signalText(WTERMSIG(status)) +
                       " while reading it; the file is probably damaged");
    }
    if (run.text.empty()) {
        fail(path, "the reader ended without an answer (exit status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    if (run.text[0] == reader::kRefusal) {
        const std::size_t end = run.text.find('\0', 1);
        if (end == std::string::npos) {
            throw VolumeReadError(run.text.substr(1));
        }
        throw VolumeReadError(run.text.substr(1, end - 1), run.text.substr(end + 1));
    }
}

// The volume the reader read whole, its voxels copied or in the memfd.
CtImage::Pointer wholeVolume(ReaderRun &run) {
    reader::VolumeRecord record;
    if (run.text[0] != reader::kVolume || run.text.size() != kVolumeAnswerBytes ||
        !run.handedOver) {
        fail(run.path, "the reader gave an answer that makes no sense");
    }
    std::memcpy(&record, run.text.data() + 1, sizeof record);
    voxelCount(run.path, record);
    CtImage::Pointer image = imageOf(record);
    if (run.copied) {
        adoptVoxelBuffer(image, run.rawRead->release());
        run.rawRead.reset();
    } else {
        takeOverReaderVoxels(run.path, run.voxels.get(), image);
    }
    return image;
}

}  // namespace

ReaderLimits limitsForDeclaredSize(std::uint64_t voxels, std::uint64_t bytesPerVoxel) {
    ReaderLimits limits;
    const std::uint64_t data = voxels * (sizeof(float) + bytesPerVoxel);
    limits.memoryBytes = 2 * data + (std::uint64_t(1) << 30);
    limits.seconds = 60 + static_cast<double>(voxels * bytesPerVoxel) / (10 << 20);
    limits.declaredVoxels = voxels;
    return limits;
}

namespace {

// A reader program by name: for a program of the build tree, the one built there (buildPath);
// else beside the program (a build folder) or in ../lib/orvane (installed); empty when none.
std::string findReader(const std::string &name, const char *buildPath) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
#ifdef ORVANE_BUILD_TREE
    const std::string buildTree = ORVANE_BUILD_TREE;
    if (buildPath && self.string().rfind(buildTree + "/", 0) == 0) {
        return buildPath;
    }
#else
    (void)buildPath;
#endif
    for (const fs::path &candidate :
         {self.parent_path() / name, self.parent_path().parent_path() / "lib" / "orvane" / name}) {
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

#ifndef ORVANE_READER_BUILD_PATH
#define ORVANE_READER_BUILD_PATH nullptr
#endif
#ifndef ORVANE_VOLUME_READER_BUILD_PATH
#define ORVANE_VOLUME_READER_BUILD_PATH nullptr
#endif

}  // namespace

std::string readerProgram(ReaderFor what) {
    if (const char *chosen = std::getenv("ORVANE_READER"); chosen && *chosen) {
        return chosen;
    }
    if (what == ReaderFor::VolumeFile) {
        if (std::string lean = findReader("orvane-read-volume", ORVANE_VOLUME_READER_BUILD_PATH);
            !lean.empty()) {
            return lean;
        }
    }
    const std::string any = findReader("orvane-read", ORVANE_READER_BUILD_PATH);
    return any.empty() ? "orvane-read" : any;
}

void setReaderWaitHook(std::function<void()> hook) {
    waitHook() = std::move(hook);
}

CtImage::Pointer readInReaderProcess(const std::string &path, ReadSource source,
                                     const ReaderLimits &limits) {
    ReaderRun run(path, limits);
    run.plan =
        source == ReadSource::SplitFile || (source == ReadSource::File && looksLikePlainRaw(path));
    if (source == ReadSource::SplitFile || source == ReadSource::WholeFile) {
        source = ReadSource::File;
    }
    DropRawRead dropRawRead{run.rawRead};
    ReaderChild child;  // on a throw, killed and reaped before the raw read is dropped
    start(run, child, source);
    receiveAnswer(run);
    if (run.timedOut) {
        kill(child.pid, SIGKILL);
    }
    refuseOnEnd(run, child.reap());
    if (run.text[0] == reader::kRawVoxels) {
        if (!run.rawAnswer || run.text.size() != kRawAnswerBytes) {
            fail(path, "the reader gave an answer that makes no sense");
        }
        CtImage::Pointer image = rawVolume(path, *run.rawAnswer, *run.rawRead, run.deadline,
                                           static_cast<long long>(limits.seconds));
        run.rawRead.reset();
        return image;
    }
    if (!run.copied) {
        dropRawRead.now();  // no copy after all
    }
    return wholeVolume(run);
}

}  // namespace orvane
