/*
 * Reads, checks and writes masks that must match a CT volume voxel for voxel. readMaskFile
 * compares the size the header declares, then reads the voxels and checks their actual size and
 * values; it leaves the geometry as read. maskOnCtGrid then puts such a mask on the CT grid, and
 * writeMaskFile does the same to its mask before handing it to the writer. Both share the mask's
 * pixel container instead of copying voxels.
 */
#include "MaskFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "formats/HeaderCheck.h"

namespace orvane {
namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string &s, const std::string &tail) {
    // The strict > means a string that is only the tail does not match: ".nii" fails, "a.nii"
    // passes.
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename Image>
std::string sizeText(const Image *image) {
    const auto size = image->GetBufferedRegion().GetSize();
    return std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
           std::to_string(size[2]);
}

// "" when every voxel is 0, 128 or 255, or every voxel 0 or 1; otherwise the values found
// that a mask does not hold, a few of them and their range.
std::string notMaskValues(const CtImage *mask) {
    const float *v = mask->GetBufferPointer();
    const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
    // Both flags start true and can only fall. A mask of zeros keeps both; a 1 clears labels, a
    // 128 or 255 clears binary, and another value clears both.
    bool labels = true, binary = true;
    std::vector<float> examples;
    float lo = 0, hi = 0;
    std::size_t other = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = v[i];
        const bool label = x == 0.0f || x == 128.0f || x == 255.0f;
        binary = binary && (x == 0.0f || x == 1.0f);
        labels = labels && label;
        // A 1 is not counted as foreign, since it is valid in a binary mask; mixing it with 128 or
        // 255 is reported separately below.
        if (!label && x != 1.0f) {
            // The first foreign value sets both ends, so the initial 0 never enters the reported
            // range.
            lo = other ? std::min(lo, x) : x;
            hi = other ? std::max(hi, x) : x;
            ++other;
            // Keeps up to four distinct values in voxel order; once four are held, the search is
            // skipped for the remaining voxels.
            if (examples.size() < 4 &&
                std::find(examples.begin(), examples.end(), x) == examples.end()) {
                examples.push_back(x);
            }
        }
    }
    if (labels || binary) {
        return {};
    }
    if (other == 0) {  // 1 beside 128 or 255
        return "1 beside 128 or 255";
    }
    // For voxels 0, 3, 7, 3 the text becomes "values such as 3, 7 (3 voxels from 3 to 7)":
    // examples are distinct, the count is not.
    std::string text;
    for (float x : examples) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", static_cast<double>(x));
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    char range[80];
    std::snprintf(range, sizeof range, " (%zu voxels from %g to %g)", other,
                  static_cast<double>(lo), static_cast<double>(hi));
    return "values such as " + text + range;
}

}  // namespace

bool hasMaskExtension(const std::string &path) {
    const std::string name = lower(path);
    for (const char *ext : {".hdr", ".img", ".nii", ".nii.gz", ".mha", ".mhd", ".nrrd", ".nhdr"}) {
        if (endsWith(name, ext)) {
            return true;
        }
    }
    return false;
}

CtReader::Pointer readMaskFile(const std::string &path, const CtImage *ct) {
    // Our own header checks first; a header of another size is refused before any voxel is
    // read. No library parses the file here: the reader process reads it.
    const DeclaredImage declared = checkVolumeFile(path);
    // Without declared dimensions there is nothing to compare yet; the size check after the read
    // covers that case.
    if (!declared.dims.empty()) {
        std::string fileSize;
        bool same = declared.dims.size() >= 2;
        const auto ctSize = ct->GetBufferedRegion().GetSize();
        // Runs over at least three dimensions: missing ones count as 1, and those past the third
        // must be 1. For a CT of 512 x 512 x 100, a declared 512 x 512 x 100 x 1 passes and 512 x
        // 512 x 100 x 2 is refused.
        for (std::size_t d = 0; d < std::max<std::size_t>(3, declared.dims.size()); ++d) {
            const long long n = d < declared.dims.size() ? declared.dims[d] : 1;
            same = same && (d < 3 ? n == static_cast<long long>(ctSize[d]) : n == 1);
            fileSize += (d ? " x " : "") + std::to_string(n);
        }
        if (!same) {
            throw VolumeReadError(path + ": the mask has " + fileSize + " voxels, the volume " +
                                  sizeText(ct));
        }
    }
    CtReader::Pointer reader = readCheckedVolume(path, declared);
    const CtImage *mask = reader->GetOutput();
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize()) {
        throw VolumeReadError(path + ": the mask has " + sizeText(mask) + " voxels, the volume " +
                              sizeText(ct));
    }
    // Needs the voxels, so it comes last. A mask of 0 and 1 passes unchanged: its ones are not
    // turned into 128 or 255.
    const std::string values = notMaskValues(mask);
    if (!values.empty()) {
        throw VolumeReadError(path + ": it is no mask: it holds " + values +
                              ", where a mask holds only 0, 128 and 255 (or 0 and 1)");
    }
    return reader;
}

CtImage::Pointer maskOnCtGrid(CtImage *mask, const CtImage *ct) {
    // The pixel container is attached below under the CT volume's region, so a smaller mask would
    // be read past the end of its buffer.
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize()) {
        throw std::invalid_argument("the mask is not of the CT volume's size");
    }
    auto onGrid = CtImage::New();
    // CopyInformation brings the spacing, origin, direction and largest region but not the
    // buffered and requested regions, so those are set separately.
    onGrid->CopyInformation(ct);
    onGrid->SetBufferedRegion(ct->GetBufferedRegion());
    onGrid->SetRequestedRegion(ct->GetBufferedRegion());
    // The container is reference counted: it outlives the mask image if need be, and a change to
    // the voxels through either image shows in both.
    onGrid->SetPixelContainer(mask->GetPixelContainer());
    return onGrid;
}

void writeMaskFile(const MaskImage *mask, const CtImage *ct, const std::string &path) {
    // A mask whose region matches but which has no voxel buffer is refused as well, with the same
    // message.
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize() ||
        !mask->GetBufferPointer()) {
        throw std::invalid_argument("the mask is not of the CT volume's size");
    }
    // The writer only reads the voxels; the view shares them with the CT volume's geometry.
    auto onGrid = MaskImage::New();
    onGrid->CopyInformation(ct);
    onGrid->SetBufferedRegion(ct->GetBufferedRegion());
    onGrid->SetRequestedRegion(ct->GetBufferedRegion());
    onGrid->SetPixelContainer(const_cast<MaskImage *>(mask)->GetPixelContainer());
    writeByteVolume(onGrid, path);
}

}  // namespace orvane
