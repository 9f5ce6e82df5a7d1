// orvane-segment stopped by SIGTERM or SIGINT: the run ends with 128 + the signal, its staging
// and its reader gone, the earlier outputs as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PhantomFixtures.h"
#include "RunCli.h"
#include "TestVolumes.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Waits for a condition, at most a minute (the run under test may share a loaded machine).
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A process that has ended and been reaped, or ended and waits for its new parent to reap it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// A reader that hangs for files whose path holds `hang` (writing its process id to pidFile
// first) and is the real reader for the others.
std::string hangingReader(const ScratchDir &dir, const std::string &hang,
                          const std::string &pidFile) {
    const std::string path = dir.path("hanging-reader");
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "case \"$2\" in *" << hang << "*) echo $$ > '" << pidFile << ".tmp'; mv '" << pidFile
           << ".tmp' '" << pidFile << "'; exec sleep 600;; esac\n"
           << "exec '" << ORVANE_READ_EXE << "' \"$@\"\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// orvane-segment started with ORVANE_READER set (by `launcher` when given), its output and
// errors into files.
pid_t startCli(const std::vector<std::string> &args, const std::string &reader,
               const std::string &errPath, const std::vector<std::string> &launcher = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back(ORVANE_SEGMENT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(125);
        }
        setenv("ORVANE_READER", reader.c_str(), 1);
        execvp(cargv[0], cargv.data());
        _exit(126);
    }
    return pid;
}

std::vector<std::string> stagingLeft(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".part") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

struct Stop {
    const char *name;
    int signal;
    const char *hangOn;  // the read the run is stopped in: "chest" the input, ".part" a check
    bool container;      // as the first process of its own process namespace
};

// Test logs name a row, never dump its bytes.
void PrintTo(const Stop &c, std::ostream *os) {
    *os << c.name;
}

// The first child of a process, once it has one (0: none within a minute).
pid_t childOf(pid_t parent) {
    pid_t child = 0;
    eventually([&] {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children");
        return static_cast<bool>(children >> child);
    });
    return child;
}

class StoppedRun : public testing::TestWithParam<Stop> {
protected:
    static void SetUpTestSuite() {
        dir = new ScratchDir;
        const Phantom phantom = test::makeCoarsePhantom();
        writeChestPhantom(phantom, dir->path("chest.hdr"));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static ScratchDir *dir;
};

ScratchDir *StoppedRun::dir = nullptr;

}  // namespace

// Stopped while it reads its input or checks its staged outputs (the reader hanging there), the
// run ends with 128 + the signal, says so, leaves no staging and no reader, and the mask and map
// of an earlier run stay as they were.
TEST_P(StoppedRun, EndsWithTheSignalLeavingTheEarlierOutputs) {
    const Stop stop = GetParam();
    ScratchDir work;
    const std::string mask = work.path("mask.nii.gz");
    const std::string map = work.path("map.nii");
    test::writeAnalyze(work.path("old.hdr"), 3, 3, 3, [](int, int, int) { return 1.f; });
    fs::copy_file(work.path("old.hdr"), work.path("mask.nii.gz"));
    fs::copy_file(work.path("old.img"), work.path("map.nii"));
    const std::string maskBefore = test::readAll(mask);
    const std::string mapBefore = test::readAll(map);

    const std::string pidFile = work.path("reader.pid");
    const std::string reader = hangingReader(work, stop.hangOn, pidFile);
    if (stop.container && std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no process namespaces here";
    }
    const std::vector<std::string> launcher =
        stop.container ? std::vector<std::string>{"unshare", "-p", "-f", "--mount-proc"}
                       : std::vector<std::string>{};
    const pid_t run = startCli({dir->path("chest.hdr"), "-o", mask, "--connectivity-out", map},
                               reader, work.path("err"), launcher);
    ASSERT_GT(run, 0);
    const bool hung = eventually([&] { return fs::exists(pidFile); });
    pid_t readerPid = 0;  // in the run's own namespace when it is a container's
    std::ifstream(pidFile) >> readerPid;
    // A container's first process is signalled as its runtime does it, from outside.
    const pid_t signalled = stop.container ? childOf(run) : run;
    ASSERT_GT(signalled, 0);
    kill(signalled, stop.signal);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(hung) << test::readAll(work.path("err"));

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + stop.signal);
    EXPECT_NE(test::readAll(work.path("err"))
                  .find(stop.signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
              std::string::npos)
        << test::readAll(work.path("err"));
    EXPECT_TRUE(stagingLeft(work.root()).empty());
    EXPECT_EQ(test::readAll(mask), maskBefore);
    EXPECT_EQ(test::readAll(map), mapBefore);
    ASSERT_GT(readerPid, 0);
    if (!stop.container) {  // a namespace's processes end with its first one
        EXPECT_TRUE(eventually([&] { return ended(readerPid); })) << "the reader is left running";
        kill(readerPid, SIGKILL);  // should it be
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedRun,
    testing::Values(Stop{"TermWhileReading", SIGTERM, "chest", false},
                    Stop{"IntWhileReading", SIGINT, "chest", false},
                    Stop{"TermWhileCheckingTheOutputs", SIGTERM, ".part", false},
                    Stop{"IntWhileCheckingTheOutputs", SIGINT, ".part", false},
                    Stop{"TermAsAContainersFirstProcess", SIGTERM, ".part", true}),
    [](const testing::TestParamInfo<Stop> &info) { return std::string(info.param.name); });
