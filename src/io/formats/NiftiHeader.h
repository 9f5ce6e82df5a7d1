#pragma once

// The one decoder of NIfTI-1 / Analyze 7.5 headers: where a name's header and voxels lie, and
// what the 348 header bytes say. The header check, the read's plan and our raw voxel reader
// all start from it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The files of a NIfTI / Analyze name: a .nii or .nii.gz holds both header and voxels, a
// .hdr/.img pair (data also .img.gz) is found from either name (check::analyzePair).
struct NiftiFiles {
    std::filesystem::path header, data;
    bool single = false;            // .nii or .nii.gz
    bool headerCompressed = false;  // .nii.gz
    bool dataCompressed = false;    // .nii.gz, .img.gz
};

// Empty for other names (and for .hdr.gz, which no reader takes).
std::optional<NiftiFiles> niftiFiles(const std::string &path);

constexpr int kNiftiHeaderBytes = 348;

// Reads the first 348 bytes of a header file, inflated when it is compressed (no check that it
// is gzip data). Returns the bytes read, -1 when the file cannot be opened.
int readNiftiHeaderBytes(const std::filesystem::path &header, bool compressed,
                         unsigned char (&bytes)[kNiftiHeaderBytes]);

// The fields of a header, in this machine's byte order.
struct NiftiHeader {
    std::int32_t sizeofHdr = 0;   // as stored, read in this machine's order
    bool sizeKnown = false;       // sizeof_hdr is 348 in one byte order or the other
    bool swapped = false;         // stored in the other byte order than this machine's
    bool singleFileMark = false;  // magic "n+1": header and voxels in one file
    bool nifti = false;           // "n+1" or "ni1": a NIfTI-1 header, not a plain Analyze one
    int ndims = 0;                // dim[0]
    std::vector<long long> dims;  // dim[1..ndims] when ndims is 1..7, else empty
    std::int16_t datatype = 0;
    float pixdim[8] = {};  // pixdim[0] is the qform's qfac
    float voxOffset = 0;
    float slope = 0, intercept = 0;  // scl_slope, scl_inter
    std::int16_t qformCode = 0, sformCode = 0;
    float quatern[6] = {};  // quatern_b, _c, _d, qoffset_x, _y, _z
    float srow[12] = {};    // srow_x, srow_y, srow_z
};

NiftiHeader decodeNiftiHeader(const unsigned char (&bytes)[kNiftiHeaderBytes]);

// Bytes per voxel of a datatype the header check takes, 0 for any other.
int niftiDatatypeBytes(int datatype);

// Whether our own reader converts the datatype to float (integers up to 32 bits, float, double).
bool niftiRawConvertible(int datatype);

// Whether a slope and intercept leave the values as stored (ITK's rule: a slope of 0 is 1).
bool niftiIdentityScale(float slope, float intercept);

// Whether our own code can read the voxels as they lie, as ITK's reader would give them:
// every dimension at least 1, a convertible type, stored as meant or scaled as ITK scales a
// NIfTI file's (finite slope and intercept; a plain Analyze 7.5 header only unscaled), at an
// offset as the NIfTI library takes it (a pair's voxels start the image file, only 0 is taken
// here; a single file's at vox_offset past its 348-byte header).
bool niftiPlainLayout(const NiftiHeader &header, bool pair);

}  // namespace orvane
