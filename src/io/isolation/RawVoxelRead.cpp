/*
 * Runs the making and filling of a voxel buffer as queued jobs on one detached thread. That thread
 * and the owner share State through a shared_ptr, so it lives until the later of them is done. The
 * constructor queues the allocation, read() or copyFrom() the filling; wait() returns once the
 * queue is drained, and release() then takes the buffer out. After a job fails, those behind it
 * are dropped unrun and wait() rethrows the error.
 */
#include "RawVoxelRead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "isolation/VoxelHandover.h"

namespace orvane {

struct RawVoxelRead::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void(State &)>> jobs;
    bool busy = false;
    bool closed = false;  // the owner is gone: finish, free, end
    std::exception_ptr error;
    std::uint64_t voxels = 0;
    float *buffer = nullptr;

    ~State() { freeVoxelBuffer(buffer); }

    // The thread: runs the jobs in order until the owner is gone and nothing is left.
    static void work(std::shared_ptr<State> s) {
        std::unique_lock<std::mutex> lock(s->mutex);
        for (;;) {
            s->changed.wait(lock, [&] { return !s->jobs.empty() || s->closed; });
            if (s->jobs.empty()) {
                return;
            }
            std::function<void(State &)> job = std::move(s->jobs.front());
            s->jobs.pop_front();
            // Set before the lock is let go; otherwise wait() could see an empty queue and no work
            // while this job is still running.
            s->busy = true;
            lock.unlock();
            std::exception_ptr error;
            // Read without the lock, which is fine because only this thread writes it.
            if (!s->error) {
                try {
                    job(*s);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            lock.lock();
            if (error) {
                s->error = error;
            }
            s->busy = false;
            s->changed.notify_all();
        }
    }
};

RawVoxelRead::RawVoxelRead(std::uint64_t voxels) : state_(std::make_shared<State>()) {
    state_->voxels = voxels;
    // No lock is needed, as the thread does not exist yet. Being first in the queue, this job has
    // the buffer ready before any job that fills it.
    state_->jobs.push_back([](State &s) {
        float *buffer = newVoxelBuffer(s.voxels);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.buffer = buffer;
    });
    std::thread(&State::work, state_).detach();
}

RawVoxelRead::~RawVoxelRead() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->closed = true;
    state_->jobs.clear();
    state_->changed.notify_all();
    // A job under way ends first (it uses ITK's threads, which must not outlive the program),
    // unless a wait gave up on it.
    if (!gaveUp_) {
        state_->changed.wait(lock, [&] { return !state_->busy; });
    }
}

std::uint64_t RawVoxelRead::voxels() const {
    return state_->voxels;
}

void RawVoxelRead::read(const std::string &path, const RawVoxelLayout &layout) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->jobs.push_back(
        [path, layout](State &s) { readRawVoxels(path, layout, s.voxels, s.buffer); });
    state_->changed.notify_all();
}

void RawVoxelRead::copyFrom(pid_t pid, std::uint64_t from) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->jobs.push_back([pid, from](State &s) {
        copyFromProcess(pid, from, s.buffer, static_cast<std::size_t>(s.voxels) * sizeof(float));
    });
    state_->changed.notify_all();
}

bool RawVoxelRead::wait(Clock::time_point deadline, const std::function<void()> &hook,
                        std::chrono::milliseconds every) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto idle = [&] { return state_->jobs.empty() && !state_->busy; };
    while (!idle()) {
        const Clock::time_point now = Clock::now();
        // Tested only while work remains, so work that is done by now counts as success even past
        // the deadline.
        if (now >= deadline) {
            gaveUp_ = true;
            return false;
        }
        // With 100 ms left and every at 30 ms, the waits end at about 30, 60, 90 and 100 ms;
        // without a hook there is one wait up to the deadline.
        const Clock::time_point until = hook ? std::min(deadline, now + every) : deadline;
        if (!state_->changed.wait_until(lock, until, idle) && hook) {
            // The hook runs unlocked so that the thread can finish its job meanwhile.
            lock.unlock();
            hook();
            lock.lock();
        }
    }
    if (state_->error) {
        std::rethrow_exception(state_->error);
    }
    return true;
}

float *RawVoxelRead::release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    float *buffer = state_->buffer;
    // Cleared so that the destructor of State does not free a buffer the caller now owns.
    state_->buffer = nullptr;
    return buffer;
}

}  // namespace orvane
