#include "NiftiHeader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

class Fields {
public:
    Fields(const unsigned char *b, bool swap) : b_(b), swap_(swap) {}
    std::int16_t i16(int at) const {
        std::uint16_t v;
        std::memcpy(&v, b_ + at, 2);
        return static_cast<std::int16_t>(swap_ ? __builtin_bswap16(v) : v);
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

}  // namespace

std::optional<NiftiFiles> niftiFiles(const std::string &path) {
    const fs::path file(path);
    const std::string name = check::lowerCase(file.filename().string());
    NiftiFiles files;
    files.header = file;
    files.data = file;
    if (check::endsWith(name, ".nii") || check::endsWith(name, ".nii.gz")) {
        files.single = true;
        files.headerCompressed = files.dataCompressed = check::endsWith(name, ".gz");
        return files;
    }
    const std::optional<check::AnalyzePair> pair = check::analyzePair(file);
    if (!pair) {
        return std::nullopt;
    }
    files.header = pair->header;
    files.data = pair->image;
    files.dataCompressed =
        check::endsWith(check::lowerCase(pair->image.filename().string()), ".gz");
    return files;
}

int readNiftiHeaderBytes(const fs::path &header, bool compressed,
                         unsigned char (&bytes)[kNiftiHeaderBytes]) {
    if (compressed) {
        gzFile gz = gzopen(header.c_str(), "rb");
        if (!gz) {
            return -1;
        }
        const int got = gzread(gz, bytes, kNiftiHeaderBytes);
        gzclose(gz);
        return got;
    }
    // Not blocking on a FIFO put in the file's place.
    const int fd = ::open(header.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int got = 0;
    while (got < kNiftiHeaderBytes) {
        const ssize_t r =
            ::pread(fd, bytes + got, static_cast<std::size_t>(kNiftiHeaderBytes - got),
                    static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        got += static_cast<int>(r);
    }
    ::close(fd);
    return got;
}

NiftiHeader decodeNiftiHeader(const unsigned char (&bytes)[kNiftiHeaderBytes]) {
    NiftiHeader h;
    std::memcpy(&h.sizeofHdr, bytes, 4);
    h.swapped = h.sizeofHdr != kNiftiHeaderBytes;
    h.sizeKnown = !h.swapped || static_cast<std::int32_t>(__builtin_bswap32(
                                    static_cast<std::uint32_t>(h.sizeofHdr))) == kNiftiHeaderBytes;
    const Fields f(bytes, h.swapped);
    h.singleFileMark = std::memcmp(bytes + 344, "n+1", 4) == 0;
    h.nifti = h.singleFileMark || std::memcmp(bytes + 344, "ni1", 4) == 0;
    h.ndims = f.i16(40);
    if (h.ndims >= 1 && h.ndims <= 7) {
        for (int d = 1; d <= h.ndims; ++d) {
            h.dims.push_back(f.i16(40 + 2 * d));
        }
    }
    h.datatype = f.i16(70);
    for (int d = 0; d < 8; ++d) {
        h.pixdim[d] = f.f32(76 + 4 * d);
    }
    h.voxOffset = f.f32(108);
    h.slope = f.f32(112);
    h.intercept = f.f32(116);
    h.qformCode = f.i16(252);
    h.sformCode = f.i16(254);
    for (int i = 0; i < 6; ++i) {
        h.quatern[i] = f.f32(256 + 4 * i);
    }
    for (int i = 0; i < 12; ++i) {
        h.srow[i] = f.f32(280 + 4 * i);
    }
    return h;
}

int niftiDatatypeBytes(int datatype) {
    switch (datatype) {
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

bool niftiRawConvertible(int datatype) {
    switch (datatype) {
        case 2:
        case 256:
        case 4:
        case 512:
        case 8:
        case 768:
        case 16:
        case 64:
            return true;
        default:
            return false;
    }
}

bool niftiIdentityScale(float slope, float intercept) {
    return (slope == 0.0f || slope == 1.0f) && intercept == 0.0f;
}

bool niftiPlainLayout(const NiftiHeader &h, bool pair) {
    if (!h.sizeKnown || h.dims.empty() || !niftiRawConvertible(h.datatype)) {
        return false;
    }
    for (const long long n : h.dims) {
        if (n < 1) {
            return false;
        }
    }
    const bool scaleKnown = niftiIdentityScale(h.slope, h.intercept) ||
                            (h.nifti && std::isfinite(h.slope) && std::isfinite(h.intercept));
    const double offset = h.voxOffset;
    const bool offsetKnown =
        pair ? offset == 0.0 && !h.singleFileMark
             : h.singleFileMark && offset >= 348.0 && offset < 9.0e15 &&
                   offset == static_cast<double>(static_cast<std::uint64_t>(offset));
    return scaleKnown && offsetKnown;
}

}  // namespace orvane
