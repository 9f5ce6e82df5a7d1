#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

// A volume that could not be written; what() names the file and the reason, and details() holds
// the image library's own text when the library's writer failed (else empty).
class VolumeWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    VolumeWriteError(const std::string &what, std::string details)
        : std::runtime_error(what), details_(std::move(details)) {}
    const std::string &details() const { return details_; }

private:
    std::string details_;
};

// A volume written and checked under a temporary name beside its target, not yet in place.
// Destroying it without commit() removes the temporary files; the target stays as it was (a
// commit that failed after it was decided leaves them for the next write to complete).
class StagedVolume {
public:
    StagedVolume(StagedVolume &&) noexcept;
    StagedVolume &operator=(StagedVolume &&) noexcept;
    ~StagedVolume();

    // Moves the files into place, the named one last, and syncs the folder: a CommitUnit of this
    // volume alone (CommitUnit.h). A single file replaces the earlier one atomically. Throws
    // VolumeWriteError.
    void commit();

    struct State;

private:
    friend StagedVolume stageVolume(std::unique_ptr<State>);
    friend class CommitUnit;
    explicit StagedVolume(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Writes an 8-bit volume through ITK, the format chosen by the extension (".hdr" gives an
// Analyze pair, in the same legacy mode the reader uses), with the image's spacing, origin and
// direction, into a staging folder beside path. Every file is synced to the disk and checked:
// its size against the voxels it must hold, a compressed file read back and compared. A failed
// check throws VolumeWriteError with the cause (the disk full, the file incomplete).
StagedVolume stageByteVolume(const ByteImage *image, const std::string &path);
StagedVolume stageFloatVolume(const CtImage *image, const std::string &path);

// stage...Volume then commit(): the file under path is complete or as it was before.
void writeByteVolume(const ByteImage *image, const std::string &path);
void writeFloatVolume(const CtImage *image, const std::string &path);

// Throws VolumeWriteError when a write to path would fail for want of a place or a format: no
// image format for its extension, its folder missing, not a folder or refusing new entries, a
// folder of that name, a name the writer cannot take (a small volume is written in a staging
// folder there and removed). Free space is not checked. Tidies the stale staging folders of dead
// runs in that folder first (removeStaleStagingFolders).
void checkVolumeWritable(const std::string &path);

}  // namespace orvane
