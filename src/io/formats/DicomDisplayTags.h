#pragma once

#include <optional>
#include <string>

namespace orvane {

// A display window a DICOM scan declares (Window Center and Window Width), in its rescaled
// values (HU for CT).
struct DicomWindowTags {
    double centre = 0.0;
    double width = 0.0;
};

// What a DICOM scan says about how it is shown: its first window (none without both tags or
// for a width below 1) and its Series Description.
struct DicomDisplayTags {
    std::optional<DicomWindowTags> window;
    std::string seriesDescription;
};

// The tags of a DICOM file, or of a folder's largest series: the first window of its files (by
// name) that declare one, the description of its first file that has one. Nothing for other
// files and for headers that cannot be parsed; never throws.
std::optional<DicomDisplayTags> dicomDisplayTags(const std::string &path);

}  // namespace orvane
