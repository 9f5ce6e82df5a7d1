#pragma once

#include <optional>
#include <string>

namespace orvane {

// The display window a DICOM scan declares (Window Center and Window Width), in its rescaled
// values (HU for CT).
struct DicomWindowTags {
    double centre = 0.0;
    double width = 0.0;
};

// The first window of a DICOM file, or of the first file (by name) of a folder's largest series
// that declares one. Nothing for other files, for a width below 1, and for headers that cannot
// be parsed; never throws.
std::optional<DicomWindowTags> dicomWindow(const std::string &path);

}  // namespace orvane
