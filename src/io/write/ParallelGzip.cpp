/*
 * Compresses a buffer on several threads into one gzip member. Each slice is deflated and
 * checksummed on its own, its results going into vectors at its own index, so the workers need no
 * lock. Only when all are done does the calling thread combine the checksums and write header,
 * slices and trailer in order.
 */
#include "ParallelGzip.h"

#include <zlib.h>

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvane {
namespace {

// 4 MiB also keeps each slice's length within zlib's uInt counters, whatever the size of the
// whole.
constexpr std::size_t kSliceBytes = std::size_t{4} << 20;

// One slice as raw deflate data; the last one finishes the stream.
std::vector<unsigned char> deflateSlice(const unsigned char *data, std::size_t size, bool last) {
    z_stream z{};
    // Negative window bits give raw deflate without a header or checksum of its own, which would
    // break the joined stream.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflate cannot start");
    }
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // There is a single deflate call, so it must take all the input: the last slice has to reach
    // the stream's end, the others to leave nothing unread.
    const bool ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

}  // namespace

void writeGzip(const unsigned char *data, std::size_t size, const std::string &path) {
    // 10 MiB makes three slices of 4, 4 and 2 MiB. Empty data still makes one, since the stream
    // needs a final block.
    const std::size_t slices = std::max<std::size_t>(1, (size + kSliceBytes - 1) / kSliceBytes);
    std::vector<std::vector<unsigned char>> packed(slices);
    std::vector<uLong> crcs(slices);
    std::vector<std::size_t> lengths(slices);
    std::vector<char> failed(slices, 0);
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, slices,
        [&](itk::SizeValueType i) {
            const std::size_t begin = i * kSliceBytes;
            // The inner min keeps the unsigned subtraction from wrapping if begin lies past the
            // end.
            const std::size_t n = std::min(size - std::min(size, begin), kSliceBytes);
            try {
                packed[i] = deflateSlice(data + begin, n, i + 1 == slices);
            } catch (...) {
                // The exception is kept inside the worker and reported by the caller. The flags
                // are char because vector<bool> packs its bits, and threads writing neighbours
                // would race.
                failed[i] = 1;
            }
            crcs[i] = crc32(crc32(0L, Z_NULL, 0), data + begin, static_cast<uInt>(n));
            lengths[i] = n;
        },
        nullptr);
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
        throw std::runtime_error(path + ": the data cannot be compressed");
    }
    uLong crc = crcs[0];
    for (std::size_t i = 1; i < slices; ++i) {
        // The order matters: each step appends the next slice's checksum, using that slice's
        // uncompressed length.
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(lengths[i]));
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        throw std::runtime_error(path + ": cannot be opened for writing");
    }
    // Member header: magic, deflate, no flags, no time, no extra flags, unknown system.
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255};
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
    for (const auto &p : packed) {
        ok = ok && std::fwrite(p.data(), 1, p.size(), file.get()) == p.size();
    }
    // The format keeps the length modulo 2^32, so 5 GiB is stored as 1 GiB; it and the checksum go
    // out low byte first.
    const std::uint32_t isize = static_cast<std::uint32_t>(size);
    const unsigned char trailer[8] = {
        static_cast<unsigned char>(crc),         static_cast<unsigned char>(crc >> 8),
        static_cast<unsigned char>(crc >> 16),   static_cast<unsigned char>(crc >> 24),
        static_cast<unsigned char>(isize),       static_cast<unsigned char>(isize >> 8),
        static_cast<unsigned char>(isize >> 16), static_cast<unsigned char>(isize >> 24)};
    ok = ok && std::fwrite(trailer, 1, sizeof trailer, file.get()) == sizeof trailer;
    // The flush runs even after a failure and comes before the check, because buffered bytes may
    // fail only here and the result of fclose is not looked at.
    ok = std::fflush(file.get()) == 0 && ok;
    if (!ok) {
        throw std::runtime_error(path + ": cannot be written");
    }
}

}  // namespace orvane
