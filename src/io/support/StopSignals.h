#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>

namespace orvane {

// SIGINT and SIGTERM end a command-line run at once, tidily: the signals are blocked in every
// thread and waited for on a thread of their own (no signal handler runs). When one comes, the
// reader process is killed, every staging folder still registered is removed, onStop is called
// with the signal (to say so on the console; any code may run there, it is an ordinary thread)
// and the process ends with 128 + the signal. A commit under way (holdOffStop) ends first, so the
// outputs are the earlier set or the new one, never a part.
//
// Call once, before any other thread starts (threads inherit the blocked signals). Without it the
// registrations below cost a lock and do nothing else (the window does not use them).
void stopOnSignals(void (*onStop)(int signal));

// While the returned lock is held, a stop waits. Held briefly: around the creation and removal
// of a staging folder, a commit, a completion of an earlier run's commit.
std::unique_lock<std::mutex> holdOffStop();

// Staging folders a stop removes; call with holdOffStop() held, registering before the folder is
// made and forgetting it after it is gone or committed.
void registerStagingFolder(const std::filesystem::path &folder);
void forgetStagingFolder(const std::filesystem::path &folder);

// Reader processes a stop kills; call with holdOffStop() held, forgetting one after it has ended
// and before it is reaped, so that its id is never another process's when it is killed.
void registerReaderProcess(pid_t pid);
void forgetReaderProcess(pid_t pid);

}  // namespace orvane
