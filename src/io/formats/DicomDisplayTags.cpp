/*
 * Gathers the display window and series description of one DICOM file or of a folder's slices. A
 * single file goes through headerOf, which turns a parse failure into no result, a folder through
 * largestDicomSeries; both end in addTags, where the first value found stays, so the slice order
 * matters.
 */
#include "DicomDisplayTags.h"

#include <filesystem>
#include <vector>

#include "formats/DicomHeader.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

std::optional<DicomHeader> headerOf(const std::string &file) {
    try {
        return parseDicomHeader(file);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<DicomWindowTags> windowOf(const DicomHeader &h) {
    if (!h.windowCentre || !h.windowWidth || !(*h.windowWidth >= 1.0)) {
        return std::nullopt;
    }
    return DicomWindowTags{*h.windowCentre, *h.windowWidth};
}

// Adds a file's tags to those of its series where the series has none yet.
void addTags(DicomDisplayTags &tags, const DicomHeader &h) {
    // Centre and width are taken as a pair from one header, so the centre of one slice is not
    // joined to the width of another.
    if (!tags.window) {
        tags.window = windowOf(h);
    }
    if (tags.seriesDescription.empty()) {
        tags.seriesDescription = h.seriesDescription;
    }
}

}  // namespace

std::optional<DicomDisplayTags> dicomDisplayTags(const std::string &path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (!fs::is_regular_file(path, ec)) {
            return std::nullopt;
        }
        const std::optional<DicomHeader> h = headerOf(path);
        if (!h) {
            return std::nullopt;
        }
        DicomDisplayTags tags;
        addTags(tags, *h);
        return tags;
    }
    const std::vector<DicomSlice> slices = largestDicomSeries(path);
    if (slices.empty()) {
        return std::nullopt;
    }
    DicomDisplayTags tags;
    for (const DicomSlice &slice : slices) {
        addTags(tags, slice.header);
    }
    return tags;
}

}  // namespace orvane
