// Analyze 7.5 / NIfTI-1 headers: .nii, .nii.gz and .hdr/.img pairs (data also .img.gz).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

constexpr int kHeaderBytes = 348;

// Reads the 348 header bytes, through zlib for a compressed header.
void readHeaderBytes(const std::string &path, const fs::path &header, bool compressed,
                     unsigned char (&bytes)[kHeaderBytes]) {
    int got = 0;
    if (compressed) {
        check::gzipLength(path, header, kHeaderBytes);  // refuses what is not gzip
        gzFile gz = gzopen(header.c_str(), "rb");
        if (!gz) {
            refuse(path, "the header cannot be opened");
        }
        got = gzread(gz, bytes, kHeaderBytes);
        gzclose(gz);
    } else {
        std::ifstream in(header, std::ios::binary);
        in.read(reinterpret_cast<char *>(bytes), kHeaderBytes);
        got = static_cast<int>(in.gcount());
    }
    if (got <= 0) {
        refuse(path, header == fs::path(path) ? "the file is empty" : "its header file is empty");
    }
    if (got < kHeaderBytes) {
        refuse(path, "not an Analyze or NIfTI header (" + std::to_string(got) +
                         " bytes, a header has 348)");
    }
}

class Fields {
public:
    Fields(const unsigned char *b, bool swap) : b_(b), swap_(swap) {}
    std::int16_t i16(int at) const {
        std::uint16_t v;
        std::memcpy(&v, b_ + at, 2);
        return static_cast<std::int16_t>(swap_ ? __builtin_bswap16(v) : v);
    }
    std::int32_t i32(int at) const {
        std::uint32_t v;
        std::memcpy(&v, b_ + at, 4);
        return static_cast<std::int32_t>(swap_ ? __builtin_bswap32(v) : v);
    }
    float f32(int at) const {
        std::uint32_t v;
        std::memcpy(&v, b_ + at, 4);
        if (swap_) {
            v = __builtin_bswap32(v);
        }
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    const unsigned char *b_;
    bool swap_;
};

// Bytes per voxel of a NIfTI datatype code, 0 when not supported.
int datatypeBytes(int code) {
    switch (code) {
        case 2:
        case 256:
            return 1;  // uint8, int8
        case 4:
        case 512:
            return 2;  // int16, uint16
        case 8:
        case 768:
        case 16:
            return 4;  // int32, uint32, float32
        case 64:
        case 1024:
        case 1280:
            return 8;  // float64, int64, uint64
        case 128:
            return 3;  // RGB
        case 2304:
            return 4;  // RGBA
        default:
            return 0;
    }
}

// The data file of a pair named by its header, whatever the case of the names: NAME.img,
// NAME.IMG or the same with .gz; empty when none exists.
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

DeclaredImage inspectNifti(const std::string &path, bool scanFloatVoxels) {
    const fs::path file(path);
    const std::string name = check::lowerCase(file.filename().string());
    fs::path header = file;
    fs::path data = file;
    bool headerCompressed = false;
    bool single = false;
    if (check::endsWith(name, ".nii") || check::endsWith(name, ".nii.gz")) {
        single = true;
        headerCompressed = check::endsWith(name, ".gz");
    } else if (const std::optional<check::AnalyzePair> pair = check::analyzePair(file)) {
        header = pair->header;
        data = pair->image;
    } else if (check::endsWith(name, ".hdr.gz")) {
        refuse(path, "a compressed Analyze header (.hdr.gz) is not supported; decompress it");
    }
    if (!single && header != file) {
        check::dataFileSize(path, header, "its header file");
    }

    unsigned char bytes[kHeaderBytes];
    readHeaderBytes(path, header, headerCompressed, bytes);
    std::int32_t sizeofHdr;
    std::memcpy(&sizeofHdr, bytes, 4);
    const bool swap = sizeofHdr != kHeaderBytes;
    if (swap && static_cast<std::int32_t>(
                    __builtin_bswap32(static_cast<std::uint32_t>(sizeofHdr))) != kHeaderBytes) {
        if (sizeofHdr == 540 || __builtin_bswap32(static_cast<std::uint32_t>(sizeofHdr)) == 540) {
            refuse(path, "NIfTI-2 files are not supported");
        }
        refuse(path, "not an Analyze or NIfTI header (its size field is " +
                         std::to_string(sizeofHdr) + ", not 348)");
    }
    const Fields h(bytes, swap);
    const bool nifti =
        std::memcmp(bytes + 344, "n+1", 4) == 0 || std::memcmp(bytes + 344, "ni1", 4) == 0;
    if (single && std::memcmp(bytes + 344, "n+1", 4) != 0) {
        refuse(path, "not a single-file NIfTI-1 header (no \"n+1\" mark)");
    }

    const int ndims = h.i16(40);
    if (ndims < 1 || ndims > 7) {
        refuse(path, "the header declares " + std::to_string(ndims) + " dimensions");
    }
    std::vector<long long> dims;
    for (int d = 1; d <= ndims; ++d) {
        dims.push_back(h.i16(40 + 2 * d));
    }
    const std::uint64_t voxels = check::declaredVoxels(path, dims);
    const int datatype = h.i16(70);
    const int voxelBytes = datatypeBytes(datatype);
    if (voxelBytes == 0) {
        refuse(path, "its voxel type (datatype " + std::to_string(datatype) + ") is not supported");
    }
    for (int d = 1; d <= 3 && d <= ndims; ++d) {
        check::requireFinite(path, "voxel spacing", h.f32(76 + 4 * d));
        check::requirePlausibleSpacing(path, "voxel spacing", h.f32(76 + 4 * d));
    }
    const float voxOffset = h.f32(108);
    check::requireFinite(path, "data offset (vox_offset)", voxOffset);
    if (voxOffset < 0) {
        refuse(path, "the header's data offset (vox_offset) is negative");
    }
    // Beyond 2^53 bytes no file holds it, and the offset no longer converts to a byte count.
    if (voxOffset > 9.0e15f) {
        refuse(path, "the header's data offset (vox_offset " + check::shortText(voxOffset) +
                         ") lies past the end of any file");
    }
    if (single && voxOffset < kHeaderBytes) {
        refuse(path, "the header's data offset (vox_offset " +
                         std::to_string(static_cast<long long>(voxOffset)) +
                         ") lies inside the header");
    }
    check::requireFinite(path, "scaling (scl_slope)", h.f32(112));
    check::requireFinite(path, "scaling (scl_inter)", h.f32(116));
    if (nifti) {
        if (h.i16(252) != 0) {
            for (int at = 256; at <= 276; at += 4) {
                check::requireFinite(path, "orientation (qform)", h.f32(at));
            }
            for (int at = 268; at <= 276; at += 4) {
                check::requirePlausiblePosition(path, "origin (qform offset)", h.f32(at));
            }
            check::requireFinite(path, "orientation (qform)", h.f32(76));
        }
        if (h.i16(254) != 0) {
            for (int at = 280; at < 328; at += 4) {
                check::requireFinite(path, "orientation (sform)", h.f32(at));
                // Each row: three spacings times directions, then an origin.
                if ((at - 280) % 16 == 12) {
                    check::requirePlausiblePosition(path, "origin (sform)", h.f32(at));
                } else {
                    check::requirePlausibleSpacing(path, "orientation (sform)", h.f32(at));
                }
            }
            // Without a qform the reader must take its orientation from the sform.
            if (h.i16(252) == 0) {
                std::vector<double> axes;
                for (int row = 0; row < 3; ++row) {
                    for (int column = 0; column < 3; ++column) {
                        axes.push_back(h.f32(280 + 16 * row + 4 * column));
                    }
                }
                check::requireSpanningAxes(path, "orientation (sform) axes", axes);
            }
        }
    }

    // niftilib reads a single file from max(vox_offset, 348).
    const std::uint64_t offset = static_cast<std::uint64_t>(voxOffset);
    const std::uint64_t needed = offset + voxels * static_cast<std::uint64_t>(voxelBytes);
    const std::string dataName = data.filename().string();
    if (check::endsWith(check::lowerCase(dataName), ".gz")) {
        check::dataFileSize(path, data, single ? "the file" : "its image file");
        check::requireData(path, single ? "the compressed file" : "the image file " + dataName,
                           check::gzipLength(path, data, needed), needed);
    } else {
        check::requireData(path, single ? "the file" : "the image file " + dataName,
                           check::dataFileSize(path, data, "its image file"), needed);
    }
    if (scanFloatVoxels && (datatype == 16 || datatype == 64)) {
        checkFloatVoxels(path, data, offset, voxels, voxelBytes, swap, dims);
    }
    return {voxels, static_cast<std::uint64_t>(voxelBytes), dims};
}

}  // namespace

DeclaredImage checkNiftiFile(const std::string &path) {
    return inspectNifti(path, false);
}

void checkNiftiFloatVoxels(const std::string &path) {
    inspectNifti(path, true);
}

}  // namespace orvane
