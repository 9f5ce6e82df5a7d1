#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TestVolumes.h"

namespace orvane::test {

// One file (or folder) a reader must either refuse or read right, made by the test itself.
struct HostileFile {
    std::string name;
    std::function<std::string(const ScratchDir &)> make;  // returns the path to open
    std::string reason;          // a part of the refusal; empty: the file is valid and must be read
    int nx = 0, ny = 0, nz = 0;  // size of a valid file
    // A part of the library's own words, for a file our checks let through and the library
    // refuses: shown only behind "Details".
    std::string details;
};

// Test logs name a row, never dump its bytes.
inline void PrintTo(const HostileFile &file, std::ostream *out) {
    *out << file.name;
}

// Every class of broken, hostile and unusual-but-valid input the readers are tested on: bad
// headers, sizes beyond the data, data files that are folders or devices, non-finite values,
// unsupported DICOM pixel formats, and valid files in rarer forms.
std::vector<HostileFile> hostileFiles();

// Bytes of a NIfTI-1 file (or header of a pair) of nx x ny x nz voxels, value(x, y, z).
struct NiftiOptions {
    int nx = 6, ny = 5, nz = 4;
    short datatype = 4;     // 4 int16, 16 float32
    float voxOffset = 352;  // 0 for a pair
    int sizeofHdr = 348;
    bool pair = false;  // "ni1" header without data
    bool bigEndian = false;
    short sformCode = 0;
    float srow[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::function<float(int, int, int)> value = [](int x, int y, int z) {
        return static_cast<float>(x + 10 * y + 100 * z - 500);
    };
};
std::string niftiHeader(const NiftiOptions &o);
std::string niftiVoxels(const NiftiOptions &o);

void writeBytes(const std::string &path, const std::string &bytes);
void writeGzipBytes(const std::string &path, const std::string &bytes);

}  // namespace orvane::test
