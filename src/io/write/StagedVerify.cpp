/*
 * Checks staged files against the image in memory before they may replace anything. Everything is
 * synced first, then the named file's ending chooses between reading the voxels back and comparing
 * sizes. Both pixel types share one template, and a failure is reported under the target's name,
 * not the staged one's.
 */
#include "StagedVerify.h"

#include <algorithm>
#include <exception>

#include "VolumeReader.h"
#include "write/WriteSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using output::endsWith;
using output::fail;
using output::freeBytes;
using output::shortWriteCause;
using output::sizeOf;
using output::syncFile;

template <typename Image>
void verifyStagedImage(const Image *image, const StagedVolume::State &s) {
    const fs::path &named = s.files.back();
    const std::uint64_t voxels = image->GetBufferedRegion().GetNumberOfPixels();
    const std::uint64_t bytes = voxels * sizeof(typename Image::PixelType);
    // The files are synced before the folder that lists them.
    for (const fs::path &f : s.files) {
        syncFile(s.target, f);
    }
    syncFile(s.target, s.staging, true);
    const std::string name = named.filename().string();
    if (endsWith(name, ".gz") || endsWith(name, ".mha") || endsWith(name, ".nrrd")) {
        // Compressed (or of unknown header length): read back.
        CtImage::Pointer back;
        // A failed read leaves back null, which the test below treats like a file with different
        // content.
        try {
            back = readVolume(named.string())->GetOutput();
        } catch (const std::exception &) {
        }
        const auto *a = image->GetBufferPointer();
        // The voxel counts are compared first, as std::equal would otherwise run past the end of a
        // shorter image. Bytes convert to float exactly, so equality holds for masks too.
        if (!back || back->GetBufferedRegion().GetNumberOfPixels() != voxels ||
            !std::equal(a, a + voxels, back->GetBufferPointer(),
                        [](auto x, float y) { return static_cast<float>(x) == y; })) {
            const std::uint64_t have = sizeOf(named);
            fail(s.target, "cannot be written (" +
                               (freeBytes(s.staging) < bytes
                                    ? shortWriteCause(s.staging, have, bytes)
                                    : std::string("the file written does not read back the same")) +
                               ")");
        }
        return;
    }
    // Uncompressed: the data file (the .img of a pair, the raw file of a detached header) or the
    // single file holds at least the voxels' bytes.
    std::uint64_t have = 0, need = bytes;
    if (endsWith(name, ".nii")) {
        have = sizeOf(named);
        // A .nii holds header and voxels together: 1,000,000 one-byte voxels need 1,000,352 bytes.
        need = bytes + 352;
    } else {
        for (const fs::path &f : s.files) {
            // The largest file is taken as the data, so its name need not be known.
            have = std::max(have, sizeOf(f));
        }
        // The header is measured apart, since the maximum above would hide a truncated one behind
        // a complete data file.
        if (endsWith(name, ".hdr") && sizeOf(named) < 348) {
            fail(s.target,
                 "cannot be written (" + shortWriteCause(s.staging, sizeOf(named), 348) + ")");
        }
    }
    if (have < need) {
        fail(s.target, "cannot be written (" + shortWriteCause(s.staging, have, need) + ")");
    }
}

}  // namespace

void verifyStaged(const ByteImage *image, const StagedVolume::State &s) {
    verifyStagedImage(image, s);
}

void verifyStaged(const CtImage *image, const StagedVolume::State &s) {
    verifyStagedImage(image, s);
}

}  // namespace orvane
