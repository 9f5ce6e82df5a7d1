#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The attributes of a DICOM file that decide whether it can be read, parsed by our own code.
struct DicomHeader {
    std::string transferSyntax;
    bool bigEndian = false;
    long long rows = 0, columns = 0;
    long long bitsAllocated = 0;
    long long samplesPerPixel = 1;
    long long frames = 1;
    std::string photometric;
    bool paletteTable = false;  // red, green and blue lookup tables present
    std::string seriesUid;
    bool hasPixelData = false;
    bool encapsulated = false;          // compressed pixel data of undefined length
    std::uint64_t pixelDataOffset = 0;  // first byte of the pixel data value
    std::uint64_t pixelDataLength = 0;  // its declared length (native data)
    // Encapsulated data: its fragments after the offset table, whether their sequence ends
    // in the file, and whether the last one ends in a JPEG end-of-image (or -codestream) mark.
    long long fragments = 0;
    bool fragmentsEnd = false;
    bool lastFragmentEndsImage = false;
    // RLE Lossless: the first fragment's segment count, and whether its segment offsets lie
    // inside it, in order.
    long long rleSegments = 0;
    bool rleOffsetsInside = false;
    std::uint64_t fileSize = 0;
    // The first window of Window Center and Window Width (0028,1050 and 1051), when present
    // and a finite number.
    std::optional<double> windowCentre, windowWidth;
    std::string seriesDescription;  // (0008,103E)
    // Image Position and Orientation (Patient), Pixel Spacing (rows, then columns), when present
    // as that many finite numbers.
    std::optional<std::array<double, 3>> position;
    std::optional<std::array<double, 6>> orientation;
    std::optional<std::array<double, 2>> pixelSpacing;
};

// Parses path's DICOM header up to its pixel data. Returns nothing when the file holds no DICOM
// header at all (no "DICM" mark and no plausible data set); refuses (VolumeReadError) a DICOM
// file whose header is corrupt, and non-finite spacing, position, orientation or rescaling.
std::optional<DicomHeader> parseDicomHeader(const std::string &path);

// A slice of a series: its file and its header.
struct DicomSlice {
    std::string file;
    DicomHeader header;
};

// The slices of a folder's largest series (by Series Instance UID), by file name: files whose
// header cannot be parsed or that hold no DICOM image are left out. Never throws.
std::vector<DicomSlice> largestDicomSeries(const std::string &folder);

// A slice's place along the normal of its orientation; position and orientation present.
double alongNormal(const DicomHeader &h);

// Refuses a pixel spacing that is not positive or above 50 mm (a reader would silently take
// 1 mm for 0), and a slice position beyond 10^6 mm. `name` goes in the message.
void checkDicomGeometry(const std::string &name, const DicomHeader &h);

// The slice positions of a series along its normal, for files in the order given: refuses two
// slices at one position, and neighbouring slices (in position order) more than 100 mm or less
// than 0.001 mm apart. Files without a position or an orientation are not checked.
void checkDicomSlicePositions(const std::string &folder, const std::vector<DicomHeader> &slices);

// Refuses what the readers do not take: BitsAllocated other than 8 or 16, more than one sample
// per voxel unless RGB, palette colour without its tables, no pixel data, native pixel data
// whose length is not rows x columns x samples x bytes x frames (a padding byte aside) or runs
// past the end of the file. `name` goes in the message.
void checkDicomPixelFormat(const std::string &name, const DicomHeader &h);

}  // namespace orvane
