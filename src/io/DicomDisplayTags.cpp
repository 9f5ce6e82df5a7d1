/*
 * Picks the window and series description to show for a DICOM file or a folder of them. A single
 * file is parsed and its own tags returned. A folder's files are sorted by path, parsed and
 * grouped by series UID, each series collecting the first usable value of each tag; the series
 * with the most parsed files wins. Files that cannot be parsed are passed over and do not count.
 */
#include "DicomDisplayTags.h"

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
    // Written as a negated >= so that a NaN width is refused too; a plain "< 1.0" would let it
    // through.
    if (!h.windowCentre || !h.windowWidth || !(*h.windowWidth >= 1.0)) {
        return std::nullopt;
    }
    return DicomWindowTags{*h.windowCentre, *h.windowWidth};
}

// Adds a file's tags to those of its series where the series has none yet.
void addTags(DicomDisplayTags &tags, const DicomHeader &h) {
    // Window and description are filled separately, so they may come from different files of the
    // series.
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
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes "first file" repeatable. The order is textual:
    // "10.dcm" comes before "2.dcm".
    std::sort(files.begin(), files.end());
    struct Series {
        std::size_t files = 0;
        DicomDisplayTags tags;
    };
    std::map<std::string, Series> series;
    for (const std::string &file : files) {
        const std::optional<DicomHeader> h = headerOf(file);
        if (!h) {
            continue;
        }
        Series &s = series[h->seriesUid];
        ++s.files;
        addTags(s.tags, *h);
    }
    const Series *largest = nullptr;
    for (const auto &entry : series) {
        // On a tie the strict > keeps the series met first, which in the map is the one with the
        // smaller UID string.
        if (!largest || entry.second.files > largest->files) {
            largest = &entry.second;
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    return largest->tags;
}

}  // namespace orvane
