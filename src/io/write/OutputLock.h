#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// An exclusive lock on an output's name: flock on the hidden file ".NAME.lock" beside it (NAME
// cut where the whole would pass 255 bytes), so that the writers of one output, in any process,
// on any host sharing the folder, commit one at a time. The file lives while the lock is held:
// its holder removes it before letting go, and a writer that was waiting for it, finding the
// file it locked no longer under that name, opens the name anew. Within this process a name
// locked already is locked again at no cost (the lock is counted), so that the completion of an
// earlier run's commit can take the names the current commit holds.
class OutputLock {
public:
    enum class Wait { UntilFree, No };

    // Takes the lock of `target` (a path); with Wait::No it is held() only when it was free (or
    // ours). Throws std::runtime_error when the lock file cannot be opened.
    OutputLock(const std::filesystem::path &target, Wait wait);
    ~OutputLock();
    OutputLock(OutputLock &&other) noexcept;
    OutputLock &operator=(OutputLock &&) = delete;
    OutputLock(const OutputLock &) = delete;
    OutputLock &operator=(const OutputLock &) = delete;

    bool held() const { return !file_.empty(); }

    // The lock file of target.
    static std::filesystem::path fileFor(const std::filesystem::path &target);

private:
    std::string file_;  // the lock file, as a key; empty: not held
};

}  // namespace orvane
