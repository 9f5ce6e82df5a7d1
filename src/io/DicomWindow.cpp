/*
 * Finds the display window declared by a DICOM file or by the largest series of a folder. A folder
 * is read in two passes: the first counts the parsed files of each series and keeps its first
 * valid window, the second picks the series with the highest count. Only then is the window looked
 * at, so its presence has no say in the choice.
 */
#include "DicomWindow.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "DicomHeader.h"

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
    // Both tags must be present; the negated >= also turns away a NaN width.
    if (!h.windowCentre || !h.windowWidth || !(*h.windowWidth >= 1.0)) {
        return std::nullopt;
    }
    return DicomWindowTags{*h.windowCentre, *h.windowWidth};
}

}  // namespace

std::optional<DicomWindowTags> dicomWindow(const std::string &path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (!fs::is_regular_file(path, ec)) {
            return std::nullopt;
        }
        const std::optional<DicomHeader> h = headerOf(path);
        return h ? windowOf(*h) : std::nullopt;
    }
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path().string());
        }
    }
    // Fixes which file's window is met first, since directory order is unspecified.
    std::sort(files.begin(), files.end());
    struct Series {
        std::size_t files = 0;
        std::optional<DicomWindowTags> window;
    };
    std::map<std::string, Series> series;
    for (const std::string &file : files) {
        const std::optional<DicomHeader> h = headerOf(file);
        if (!h) {
            continue;
        }
        Series &s = series[h->seriesUid];
        ++s.files;
        // Files without a valid window still count towards the size of their series.
        if (!s.window) {
            s.window = windowOf(*h);
        }
    }
    const Series *largest = nullptr;
    for (const auto &entry : series) {
        if (!largest || entry.second.files > largest->files) {
            largest = &entry.second;
        }
    }
    // No fallback to a smaller series: with 300 files without a window and 20 with one, the result
    // is empty.
    return largest ? largest->window : std::nullopt;
}

}  // namespace orvane
