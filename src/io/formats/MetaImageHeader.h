#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The fields of a MetaImage header (.mha/.mhd) that reading needs, parsed by our own code.
struct MetaImageHeader {
    std::vector<long long> dims;
    std::string elementType;  // e.g. MET_SHORT
    int componentBytes = 0;   // of elementType
    long long channels = 1;
    bool binary = true;           // BinaryData (false: numbers in text)
    bool compressed = false;      // CompressedData
    bool msb = false;             // BinaryDataByteOrderMSB / ElementByteOrderMSB
    long long headerSize = 0;     // HeaderSize of a detached file; -1: data at its end
    std::vector<double> spacing;  // ElementSpacing (or ElementSize)
    std::vector<double> offset;   // Offset / Position / Origin
    std::vector<double> matrix;   // TransformMatrix / Rotation / Orientation, row by row
    std::string dataFile;         // "LOCAL" or a path relative to the header
    std::uint64_t dataStart = 0;  // for LOCAL: the byte after the ElementDataFile line
};

// Parses path's header; refuses (VolumeReadError) malformed fields, a missing or invalid
// NDims, DimSize or ElementType, and non-finite geometry.
MetaImageHeader parseMetaImageHeader(const std::string &path);

}  // namespace orvane
