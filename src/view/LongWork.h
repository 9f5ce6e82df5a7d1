#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "OperationCancelled.h"

class CancelPanel;
class QProgressBar;
class QWidget;

// A long command of the window. While it lives: the wait cursor, the window disabled (no other
// command can start while events are pumped), the Cancel panel saying `what`, and the progress
// bar reset and shown when one is given. The destructor gives all of it back as it was.
//
// The work runs either on a thread of its own (run()), while this thread pumps events and moves
// the bar every kPumpInterval, or on this thread inside the reader's waits
// (pumpReaderWaits()). Either way Cancel ends in orvane::OperationCancelled, and a result that
// comes after Cancel is not used.
class LongWork {
public:
    // How often events are pumped and the bar moved while the work runs.
    static constexpr std::chrono::milliseconds kPumpInterval{30};

    // window: the top-level window to disable; panel: its Cancel panel (not null); bar: moved by
    // run() from the watch's fraction, or null.
    LongWork(QWidget *window, CancelPanel *panel, const QString &what, QProgressBar *bar = nullptr);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    // Cancel was pressed since the work began.
    bool cancelled() const;
    // The same flag, for the work's own thread.
    const std::atomic<bool> &stopFlag() const;

    // For the rest of this object's life, a read through the reader process pumps events from
    // the reader's wait hook and throws OperationCancelled there once Cancel was pressed (the
    // reader process is then killed).
    void pumpReaderWaits();

    // What run() reads of the work while it waits.
    struct Watch {
        std::function<float()> fraction;  // 0..1 of the work done; none: the bar stays as it is
        std::function<void()> stop;       // called once after Cancel: the work's own stop
        // After Cancel, true once the work holds nothing of the caller's any more: run() then
        // throws at once and leaves the work to finish with what it holds, its thread moved into
        // *leftThreads for the owner to join. None: run() waits for the work to end.
        std::function<bool()> mayLeave;
        std::vector<std::thread> *leftThreads = nullptr;
    };

    // Runs work (no widgets: it is not on the GUI thread) on a thread of its own; this thread
    // keeps the window painted and the bar moving (at once, then every kPumpInterval) until it
    // ends. Returns its result or rethrows its exception; throws OperationCancelled instead when
    // Cancel was pressed meanwhile.
    template <class Work>
    auto run(Work work, const Watch &watch = {}) -> decltype(work()) {
        using Result = decltype(work());
        std::packaged_task<Result()> task(std::move(work));
        std::future<Result> done = task.get_future();
        std::thread worker(std::move(task));
        const bool left = waitFor(
            [&done] { return done.wait_for(kPumpInterval) == std::future_status::ready; }, watch);
        if (left) {
            watch.leftThreads->push_back(std::move(worker));
            throw orvane::OperationCancelled();
        }
        worker.join();
        if (cancelled()) {
            throw orvane::OperationCancelled();
        }
        return done.get();
    }

private:
    // Pumps events and moves the bar until ended() (which waits up to kPumpInterval) is true;
    // true when the work was left after Cancel.
    bool waitFor(const std::function<bool()> &ended, const Watch &watch);

    QWidget *window_;
    CancelPanel *panel_;
    QProgressBar *bar_;
    bool wasEnabled_;
    bool readerHook_ = false;
};
