// Analyze 7.5 / NIfTI-1 headers: .nii, .nii.gz and .hdr/.img pairs (data also .img.gz).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "formats/HeaderCheckSupport.h"
#include "formats/NiftiHeader.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

// The 348 header bytes, through zlib for a compressed header.
void readHeaderBytes(const std::string &path, const fs::path &header, bool compressed,
                     unsigned char (&bytes)[kNiftiHeaderBytes]) {
    if (compressed) {
        check::gzipLength(path, header, kNiftiHeaderBytes);  // refuses what is not gzip
    }
    const int got = readNiftiHeaderBytes(header, compressed, bytes);
    if (got < 0 && compressed) {
        refuse(path, "the header cannot be opened");
    }
    if (got <= 0) {
        refuse(path, header == fs::path(path) ? "the file is empty" : "its header file is empty");
    }
    if (got < kNiftiHeaderBytes) {
        refuse(path, "not an Analyze or NIfTI header (" + std::to_string(got) +
                         " bytes, a header has 348)");
    }
}

// The files of the name; a pair's header must be a regular file.
NiftiFiles locate(const std::string &path) {
    std::optional<NiftiFiles> files = niftiFiles(path);
    if (!files) {
        if (check::endsWith(check::lowerCase(fs::path(path).filename().string()), ".hdr.gz")) {
            refuse(path, "a compressed Analyze header (.hdr.gz) is not supported; decompress it");
        }
        files = NiftiFiles{path, path};
    }
    if (!files->single && files->header != fs::path(path)) {
        check::dataFileSize(path, files->header, "its header file");
    }
    return *files;
}

NiftiHeader decodeChecked(const std::string &path, const NiftiFiles &files) {
    unsigned char bytes[kNiftiHeaderBytes];
    readHeaderBytes(path, files.header, files.headerCompressed, bytes);
    const NiftiHeader h = decodeNiftiHeader(bytes);
    if (!h.sizeKnown) {
        if (h.sizeofHdr == 540 ||
            __builtin_bswap32(static_cast<std::uint32_t>(h.sizeofHdr)) == 540) {
            refuse(path, "NIfTI-2 files are not supported");
        }
        refuse(path, "not an Analyze or NIfTI header (its size field is " +
                         std::to_string(h.sizeofHdr) + ", not 348)");
    }
    if (files.single && !h.singleFileMark) {
        refuse(path, "not a single-file NIfTI-1 header (no \"n+1\" mark)");
    }
    if (h.ndims < 1 || h.ndims > 7) {
        refuse(path, "the header declares " + std::to_string(h.ndims) + " dimensions");
    }
    return h;
}

void checkOffsetAndScaling(const std::string &path, const NiftiHeader &h, bool single) {
    for (int d = 1; d <= 3 && d <= h.ndims; ++d) {
        check::requireFinite(path, "voxel spacing", h.pixdim[d]);
        check::requirePlausibleSpacing(path, "voxel spacing", h.pixdim[d]);
    }
    check::requireFinite(path, "data offset (vox_offset)", h.voxOffset);
    if (h.voxOffset < 0) {
        refuse(path, "the header's data offset (vox_offset) is negative");
    }
    // Beyond 2^53 bytes no file holds it, and the offset no longer converts to a byte count.
    if (h.voxOffset > 9.0e15f) {
        refuse(path, "the header's data offset (vox_offset " + check::shortText(h.voxOffset) +
                         ") lies past the end of any file");
    }
    if (single && h.voxOffset < kNiftiHeaderBytes) {
        refuse(path, "the header's data offset (vox_offset " +
                         std::to_string(static_cast<long long>(h.voxOffset)) +
                         ") lies inside the header");
    }
    check::requireFinite(path, "scaling (scl_slope)", h.slope);
    check::requireFinite(path, "scaling (scl_inter)", h.intercept);
}

void checkOrientation(const std::string &path, const NiftiHeader &h) {
    if (h.qformCode != 0) {
        for (int i = 0; i < 6; ++i) {
            check::requireFinite(path, "orientation (qform)", h.quatern[i]);
        }
        for (int i = 3; i < 6; ++i) {
            check::requirePlausiblePosition(path, "origin (qform offset)", h.quatern[i]);
        }
        check::requireFinite(path, "orientation (qform)", h.pixdim[0]);
    }
    if (h.sformCode != 0) {
        for (int i = 0; i < 12; ++i) {
            check::requireFinite(path, "orientation (sform)", h.srow[i]);
            // Each row: three spacings times directions, then an origin.
            if (i % 4 == 3) {
                check::requirePlausiblePosition(path, "origin (sform)", h.srow[i]);
            } else {
                check::requirePlausibleSpacing(path, "orientation (sform)", h.srow[i]);
            }
        }
        // Without a qform the reader must take its orientation from the sform.
        if (h.qformCode == 0) {
            std::vector<double> axes;
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    axes.push_back(h.srow[4 * row + column]);
                }
            }
            check::requireSpanningAxes(path, "orientation (sform) axes", axes);
        }
    }
}

// The data file holds every voxel the header declares; compressed data is counted only when
// asked (the reader process inflates it anyway and counts it then).
void checkDataPresent(const std::string &path, const NiftiFiles &files, std::uint64_t needed,
                      bool countCompressed) {
    const std::string dataName = files.data.filename().string();
    if (files.dataCompressed) {
        check::dataFileSize(path, files.data, files.single ? "the file" : "its image file");
        if (countCompressed) {
            check::requireData(path,
                               files.single ? "the compressed file" : "the image file " + dataName,
                               check::gzipLength(path, files.data, needed), needed);
        }
    } else {
        check::requireData(path, files.single ? "the file" : "the image file " + dataName,
                           check::dataFileSize(path, files.data, "its image file"), needed);
    }
}

// ITK's NIfTI reader turns NaN and infinite voxels into 0 without a word: float data that ITK
// reads is scanned first, so that such a file is refused rather than read as water.
void checkFloatVoxels(const std::string &path, const fs::path &data, std::uint64_t offset,
                      std::uint64_t voxels, int bytes, bool swap,
                      const std::vector<long long> &dims) {
    gzFile gz = gzopen(data.c_str(), "rb");  // also reads uncompressed files
    if (!gz) {
        refuse(path, "the image data cannot be opened");
    }
    gzbuffer(gz, 1 << 17);
    if (gzseek(gz, static_cast<z_off_t>(offset), SEEK_SET) < 0) {
        gzclose(gz);
        refuse(path, "the image data cannot be read");
    }
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t index = 0;
    while (index < voxels) {
        const std::uint64_t want = std::min<std::uint64_t>(block.size() / bytes, voxels - index);
        const int got = gzread(gz, block.data(), static_cast<unsigned>(want * bytes));
        if (got <= 0) {
            break;
        }
        const std::uint64_t n = static_cast<std::uint64_t>(got) / bytes;
        for (std::uint64_t i = 0; i < n; ++i) {
            double v;
            unsigned char *p = block.data() + i * bytes;
            if (swap) {
                std::reverse(p, p + bytes);
            }
            if (bytes == 4) {
                float f;
                std::memcpy(&f, p, 4);
                v = f;
            } else {
                std::memcpy(&v, p, 8);
            }
            if (!std::isfinite(v)) {
                gzclose(gz);
                const std::uint64_t at = index + i;
                const auto nx = static_cast<std::uint64_t>(dims[0]);
                const auto ny = static_cast<std::uint64_t>(dims[1]);
                refuse(path, "the voxel (" + std::to_string(at % nx) + ", " +
                                 std::to_string(at / nx % ny) + ", " +
                                 std::to_string(at / nx / ny) + ") is " +
                                 (std::isnan(v) ? "not a number (NaN)" : "infinite") +
                                 "; only finite values are read");
            }
        }
        index += n;
    }
    gzclose(gz);
}

}  // namespace

namespace {

enum class Scan { Header, CompressedData, FloatVoxels };

DeclaredImage inspectNifti(const std::string &path, Scan scan) {
    const NiftiFiles files = locate(path);
    const NiftiHeader h = decodeChecked(path, files);
    const std::uint64_t voxels = check::declaredVoxels(path, h.dims);
    const int voxelBytes = niftiDatatypeBytes(h.datatype);
    if (voxelBytes == 0) {
        refuse(path,
               "its voxel type (datatype " + std::to_string(h.datatype) + ") is not supported");
    }
    checkOffsetAndScaling(path, h, files.single);
    if (h.nifti) {
        checkOrientation(path, h);
    }
    // niftilib reads a single file from max(vox_offset, 348).
    const std::uint64_t offset = static_cast<std::uint64_t>(h.voxOffset);
    const std::uint64_t needed = offset + voxels * static_cast<std::uint64_t>(voxelBytes);
    checkDataPresent(path, files, needed, scan != Scan::Header);
    if (scan == Scan::FloatVoxels && (h.datatype == 16 || h.datatype == 64)) {
        checkFloatVoxels(path, files.data, offset, voxels, voxelBytes, h.swapped, h.dims);
    }
    DeclaredImage declared{voxels, static_cast<std::uint64_t>(voxelBytes), h.dims};
    declared.rawVoxels = !files.dataCompressed && niftiPlainLayout(h, !files.single);
    return declared;
}

}  // namespace

DeclaredImage checkNiftiFile(const std::string &path) {
    return inspectNifti(path, Scan::CompressedData);
}

DeclaredImage checkNiftiHeader(const std::string &path) {
    return inspectNifti(path, Scan::Header);
}

void checkNiftiFloatVoxels(const std::string &path) {
    inspectNifti(path, Scan::FloatVoxels);
}

}  // namespace orvane
