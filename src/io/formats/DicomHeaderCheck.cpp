// The DICOM checks: pixel formats the readers take, geometry, and a folder's series.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <vector>

#include "formats/DicomHeader.h"
#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {

using check::refuse;

namespace {

// JPEG (baseline, extended, lossless), JPEG-LS and JPEG 2000: each image's code stream ends
// in FF D9.
bool jpegFamily(const std::string &syntax) {
    // The match is exact. A compressed syntax outside this list still gets the fragment checks,
    // but not the end-mark test.
    static const char *const kSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
                                            "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
                                            "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
                                            "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};
    return std::find(std::begin(kSyntaxes), std::end(kSyntaxes), syntax) != std::end(kSyntaxes);
}

// Compressed pixel data: every fragment inside the file, their sequence closed, at least one
// fragment a frame, and a JPEG code stream that reaches its end mark.
void checkEncapsulatedPixels(const std::string &name, const DicomHeader &h) {
    if (!h.fragmentsEnd) {
        refuse(name,
               "its compressed pixel data is cut short (its fragments do not end in the "
               "file)");
    }
    // A frame may be spread over several fragments, so a surplus passes: 10 frames in 12 fragments
    // are taken, in 9 they are refused.
    if (h.fragments < h.frames) {
        refuse(name, "its compressed pixel data holds " + std::to_string(h.fragments) +
                         " fragments for " + std::to_string(h.frames) + " frames");
    }
    // RLE keeps one segment for each byte of a pixel: 16-bit grey needs 1 x 2 = 2 segments, 8-bit
    // RGB needs 3 x 1 = 3. The caller has already limited bitsAllocated to 8 or 16, so the
    // division is exact.
    const long long segments = h.samplesPerPixel * (h.bitsAllocated / 8);
    if (h.transferSyntax == "1.2.840.10008.1.2.5" &&
        (h.rleSegments != segments || !h.rleOffsetsInside)) {
        refuse(name, "its RLE pixel data declares " + std::to_string(h.rleSegments) + " segments" +
                         (h.rleOffsetsInside ? "" : " at offsets outside it") + ", where " +
                         std::to_string(segments) + " are needed");
    }
    if (jpegFamily(h.transferSyntax) && !h.lastFragmentEndsImage) {
        refuse(name, "its compressed pixel data is cut short (the last image lacks its end mark)");
    }
}

}  // namespace

// Since refuse throws, each test may rely on those before it. When the expected length is
// computed, rows, columns and frames are at least 1, the bits are 8 or 16 and the samples 1 or 3.
void checkDicomPixelFormat(const std::string &name, const DicomHeader &h) {
    if (!h.hasPixelData) {
        refuse(name, "the DICOM file holds no image (no pixel data)");
    }
    if (h.rows <= 0 || h.columns <= 0) {
        refuse(name, "the DICOM file declares an empty image (" + std::to_string(h.rows) +
                         " rows, " + std::to_string(h.columns) + " columns)");
    }
    if (h.bitsAllocated != 8 && h.bitsAllocated != 16) {
        refuse(name, "its pixel format is not supported (" + std::to_string(h.bitsAllocated) +
                         " bits allocated per sample; 8 or 16 are read)");
    }
    // Comparing three characters lets longer names such as YBR_FULL count as colour; a shorter or
    // empty text simply compares unequal.
    const bool rgb =
        h.photometric.compare(0, 3, "RGB") == 0 || h.photometric.compare(0, 3, "YBR") == 0;
    if (h.samplesPerPixel != 1 && !(h.samplesPerPixel == 3 && rgb)) {
        refuse(name, "its pixel format is not supported (" + std::to_string(h.samplesPerPixel) +
                         " samples per pixel, " + h.photometric + ")");
    }
    // A palette image has one sample per pixel, so it passes the test above, but its values are
    // indices that mean nothing without the tables.
    if (h.photometric == "PALETTE COLOR" && !h.paletteTable) {
        refuse(name, "its pixel format is not supported (palette colour without its lookup table)");
    }
    if (h.frames < 1) {
        refuse(name, "the DICOM file declares no frames");
    }
    // The length of compressed data does not follow from the image size, so the length tests below
    // are for native data only.
    if (h.encapsulated) {
        checkEncapsulatedPixels(name, h);
        return;
    }
    // The cast comes first so that the whole product is unsigned 64-bit. A 512 x 512 image of one
    // 16-bit sample and one frame needs 512 x 512 x 1 x 2 x 1 = 524288 bytes.
    const std::uint64_t expected = static_cast<std::uint64_t>(h.rows) * h.columns *
                                   h.samplesPerPixel * (h.bitsAllocated / 8) * h.frames;
    // DICOM values have an even length, so an odd count may carry one padding byte: a 3 x 3 image
    // of 8 bits needs 9 bytes, and 9 or 10 pass. For an even count both comparisons are the same.
    if (h.pixelDataLength != expected && h.pixelDataLength != expected + (expected & 1)) {
        refuse(name, "its pixel data holds " + std::to_string(h.pixelDataLength) + " bytes, " +
                         std::to_string(h.rows) + " x " + std::to_string(h.columns) +
                         " pixels need " + std::to_string(expected));
    }
    if (h.pixelDataOffset + h.pixelDataLength > h.fileSize) {
        refuse(name, "the file is truncated (" + std::to_string(h.fileSize) +
                         " bytes, its pixel data needs " +
                         std::to_string(h.pixelDataOffset + h.pixelDataLength) + ")");
    }
}

// Spacing and position are optional, and a header without them passes.
void checkDicomGeometry(const std::string &name, const DicomHeader &h) {
    if (h.pixelSpacing) {
        for (const double s : *h.pixelSpacing) {
            // Written as a negation so that NaN, for which every comparison is false, is refused
            // too.
            if (!(s > 0.0) || s > 50.0) {
                refuse(name, "its pixel spacing (" + check::shortText(s) +
                                 " mm) is not between 0 and 50 mm");
            }
        }
    }
    if (h.position) {
        for (const double p : *h.position) {
            if (std::abs(p) > 1e6) {
                refuse(name,
                       "its slice position (" + check::shortText(p) + " mm) lies beyond 10^6 mm");
            }
        }
    }
}

// The brackets are the cross product of the row direction o[0..2] and the column direction
// o[3..5], which is the slice normal; the result is its dot product with the position. For the
// orientation (1,0,0, 0,1,0) the normal is (0,0,1) and the result is p[2]. Neither optional is
// tested here, so callers must do that first.
double alongNormal(const DicomHeader &h) {
    const auto &o = *h.orientation;
    const auto &p = *h.position;
    return p[0] * (o[1] * o[5] - o[2] * o[4]) + p[1] * (o[2] * o[3] - o[0] * o[5]) +
           p[2] * (o[0] * o[4] - o[1] * o[3]);
}

std::vector<DicomSlice> largestDicomSeries(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty range, so the result is an empty
    // list.
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified. Sorting the files once also puts the slices of each series
    // in name order, since they are appended in this order.
    std::sort(files.begin(), files.end());
    std::map<std::string, std::vector<DicomSlice>> series;
    for (const std::string &file : files) {
        std::optional<DicomHeader> h;
        try {
            h = parseDicomHeader(file);
        } catch (const std::exception &) {
            continue;  // the header check names such a file
        }
        // Headers without pixel data are left out before counting, so they cannot make a series
        // look larger than its images.
        if (h && h->hasPixelData) {
            series[h->seriesUid].push_back({file, *h});
        }
    }
    const std::vector<DicomSlice> *largest = nullptr;
    for (const auto &entry : series) {
        // The strict comparison keeps the first of equally large series, and the map runs in UID
        // order, so a tie goes to the UID that sorts first, whatever order the folder was listed
        // in.
        if (!largest || entry.second.size() > largest->size()) {
            largest = &entry.second;
        }
    }
    return largest ? *largest : std::vector<DicomSlice>{};
}

void checkDicomSlicePositions(const std::string &folder, const std::vector<DicomHeader> &slices) {
    std::vector<double> along;
    for (const DicomHeader &h : slices) {
        // One slice without a place ends the check for the whole series, because the gaps around
        // it cannot be known.
        if (!h.position || !h.orientation) {
            return;
        }
        along.push_back(alongNormal(h));
    }
    // Sorting makes neighbours in space neighbours in the list, and no step negative: places 0, 10
    // and 5 become 0, 5 and 10, with steps of 5.
    std::sort(along.begin(), along.end());
    for (std::size_t i = 1; i < along.size(); ++i) {
        const double step = along[i] - along[i - 1];
        if (step < 0.001) {
            refuse(folder, "two of its slices lie at one position (" + check::shortText(along[i]) +
                               " mm along the slices' normal)");
        }
        if (step > 100.0) {
            refuse(folder, "two neighbouring slices lie " + check::shortText(step) +
                               " mm apart, more than 100 mm");
        }
    }
}

DeclaredImage checkDicomFile(const std::string &path) {
    const std::optional<DicomHeader> h = parseDicomHeader(path);
    if (!h) {
        refuse(path, "not a volume in a known format (NIfTI, Analyze, MetaImage, NRRD or DICOM)");
    }
    // Must come before the products below, which need positive rows, columns and frames.
    checkDicomPixelFormat(path, *h);
    checkDicomGeometry(path, *h);
    return {static_cast<std::uint64_t>(h->rows) * h->columns * h->frames,
            static_cast<std::uint64_t>(h->samplesPerPixel * h->bitsAllocated / 8),
            {h->columns, h->rows, h->frames}};
}

DeclaredImage checkDicomFolder(const std::string &folder) {
    std::error_code ec;
    DeclaredImage total;
    std::uint64_t slices = 0;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        const std::string file = entry.path().string();
        const std::string name = entry.path().filename().string();
        std::optional<DicomHeader> h;
        try {
            h = parseDicomHeader(file);
            if (h) {
                checkDicomPixelFormat(name, *h);
                checkDicomGeometry(name, *h);
            }
        } catch (const std::runtime_error &e) {
            std::string reason = e.what();
            // Messages from the parser may start with the full path, while the checks above use
            // the bare name. With folder /d, "/d/a.dcm: x" is shortened to "a.dcm: x", and the
            // refusal reads "/d: the slice a.dcm: x".
            if (reason.rfind(file + ": ", 0) == 0) {
                reason = name + reason.substr(file.size());
            }
            refuse(folder, "the slice " + reason);
        }
        if (!h) {
            continue;
        }
        ++slices;
        // Keeps the largest slice, which is multiplied by the slice count at the end. Slices of
        // 100 and 400 voxels therefore count as 800, an upper bound rather than their sum.
        total.voxels = std::max<std::uint64_t>(total.voxels, h->rows * h->columns * h->frames);
        total.bytesPerVoxel =
            std::max<std::uint64_t>(total.bytesPerVoxel, h->samplesPerPixel * h->bitsAllocated / 8);
    }
    // Tested before the slice count, so that a folder that could not be opened is not reported as
    // one without a DICOM series.
    if (ec) {
        refuse(folder, "the folder cannot be listed (" + ec.message() + ")");
    }
    if (slices == 0) {
        refuse(folder, "the folder holds no DICOM series");
    }
    total.voxels *= slices;
    return total;
}

}  // namespace orvane
