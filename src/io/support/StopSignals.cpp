/*
 * Turns SIGINT and SIGTERM into an orderly end of the process on a detached thread. That thread
 * shares one StopState with the code that registers staging folders and reader processes, and its
 * mutex decides whether a stop or a commit goes first.
 */
#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace orvane {
namespace {

struct StopState {
    std::mutex mutex;
    std::vector<fs::path> staging;
    std::vector<pid_t> readers;
};

StopState &state() {
    static StopState *s = new StopState;  // never destroyed: the stop thread may outlive main
    return *s;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

[[noreturn]] void stop(int signal, void (*onStop)(int)) {
    StopState &s = state();
    s.mutex.lock();  // kept until the process ends: nothing else is staged or committed now
    // The readers die before the folders are removed; an error in removing one folder does not
    // keep the others from being tried.
    for (const pid_t reader : s.readers) {
        kill(reader, SIGKILL);
    }
    for (const fs::path &folder : s.staging) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    if (onStop) {
        onStop(signal);
    }
    // Skips static destructors and atexit handlers, which could wait on the mutex still held here.
    // SIGTERM (15) gives 143.
    _exit(128 + signal);
}

}  // namespace

void stopOnSignals(void (*onStop)(int signal)) {
    const sigset_t set = stopSignalSet();
    // Blocked before the thread starts, since it inherits this mask and sigwait needs the signals
    // blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onStop] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        stop(signal, onStop);
    }).detach();
}

std::unique_lock<std::mutex> holdOffStop() {
    return std::unique_lock<std::mutex>(state().mutex);
}

void registerStagingFolder(const fs::path &folder) {
    // Takes no lock itself: the caller holds the mutex, which is not recursive.
    state().staging.push_back(folder);
}

void forgetStagingFolder(const fs::path &folder) {
    auto &staging = state().staging;
    staging.erase(std::remove(staging.begin(), staging.end(), folder), staging.end());
}

void registerReaderProcess(pid_t pid) {
    state().readers.push_back(pid);
}

void forgetReaderProcess(pid_t pid) {
    auto &readers = state().readers;
    readers.erase(std::remove(readers.begin(), readers.end(), pid), readers.end());
}

}  // namespace orvane
