#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

// A DICOM file written byte by byte, so that tests can make any variant of one: a CT slice of
// int16 voxels (value = x + y) with the tags readers place and group slices by.
struct MinimalDicom {
    int rows = 8, columns = 8;
    int bitsAllocated = 16;
    int samplesPerPixel = 1;
    std::string photometric = "MONOCHROME2";
    bool bigEndian = false;
    std::string seriesUid = "1.2.826.0.1.3680043.9.7147.1";
    int instance = 1;                  // slice z = instance - 1 at position z
    long long pixelBytes = -1;         // declared pixel data length; -1: what the size needs
    long long pixelBytesWritten = -1;  // bytes actually written; -1: the declared ones
    std::string spacing = "0.7\\0.7";
    std::string position;           // Image Position (Patient); empty: 0\0\z
    bool corruptMetaGroup = false;  // a meta element whose length runs past the file
    bool deflated = false;          // Deflated Explicit VR Little Endian: the data set deflated
    // Encapsulated pixel data: "rle" (RLE Lossless, 8 or 16 bits, one sample), or "jpeg" (JPEG
    // Lossless syntax, a fragment of bytes that is no code stream: for refusals only).
    std::string compression;
    bool fragmentsClosed = true;  // the sequence delimiter after the fragments
    bool jpegEndMark = true;      // the "jpeg" fragment ends in FF D9

    std::string bytes() const;
};

}  // namespace orvane::test
