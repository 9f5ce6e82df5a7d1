/*
 * Builds a DICOM file in memory as one string. Writer appends numbers and tagged elements in a
 * chosen byte order, and MinimalDicom::bytes uses separate Writers for the file meta group, the
 * data set and the pixels, then joins them behind the preamble. The pixel data goes out plain,
 * deflated with its data set, or as an encapsulated fragment, which rleFrame and packBits build
 * for RLE. Elements that must carry a false or undefined length are written field by field,
 * because Writer::element derives the length from the value.
 */
#include "MinimalDicom.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace orvane::test {
namespace {

// Byte order affects only the numbers passed through u16 and u32; strings are copied to out as
// they are.
class Writer {
public:
    explicit Writer(bool big) : big_(big) {}
    // Only the low 16 bits survive: 0x0028 becomes 00 28 in big endian and 28 00 in little endian.
    void u16(unsigned v) {
        if (big_) {
            out += char(v >> 8);
            out += char(v);
        } else {
            out += char(v);
            out += char(v >> 8);
        }
    }
    void u32(std::uint32_t v) {
        if (big_) {
            u16(v >> 16);
            u16(v & 0xffff);
        } else {
            u16(v & 0xffff);
            u16(v >> 16);
        }
    }
    // An explicit-VR element; text values padded to even length.
    void element(unsigned group, unsigned elem, const char *vr, std::string value, char pad = ' ') {
        // Padding comes before the length is taken, so the length field counts the pad byte: "1.2"
        // is written with length 4. UI values pass a zero byte as pad, while text takes a blank.
        if (value.size() % 2) {
            value += pad;
        }
        u16(group);
        u16(elem);
        out += vr;
        const std::string v(vr);
        // These VRs have two reserved bytes and a 32-bit length. The others have a 16-bit length,
        // which holds at most 65535.
        if (v == "OB" || v == "OW" || v == "UN" || v == "SQ" || v == "UT") {
            u16(0);
            u32(static_cast<std::uint32_t>(value.size()));
        } else {
            u16(static_cast<unsigned>(value.size()));
        }
        out += value;
    }
    void us(unsigned group, unsigned elem, unsigned v) {
        // element copies its value unchanged, so the number is first encoded by a second Writer of
        // the same byte order.
        Writer w(big_);
        w.u16(v);
        element(group, elem, "US", w.out);
    }
    std::string out;

private:
    bool big_;
};

// A raw deflate stream (no zlib or gzip wrapper), as a deflated data set is stored.
std::string rawDeflate(const std::string &plain) {
    z_stream z{};
    // Negative window bits ask zlib for a raw stream, here with a 32 KB window.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream;
    // total_out then trims the buffer.
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One RLE segment: PackBits literal runs of at most 128 bytes.
std::string packBits(const std::string &bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, bytes.size() - at);
        // A header byte of n - 1 means that n literal bytes follow. 300 bytes become runs of 128,
        // 128 and 44, which take 303 bytes and are padded to 304.
        out += static_cast<char>(n - 1);
        out += bytes.substr(at, n);
    }
    if (out.size() % 2) {
        out += '\0';
    }
    return out;
}

// An RLE Lossless frame of little-endian samples: one segment per byte of a sample, most
// significant first, behind the 64-byte header of their offsets.
std::string rleFrame(const std::string &pixels, int bytesPerSample) {
    std::vector<std::string> segments(static_cast<std::size_t>(bytesPerSample));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int byte = static_cast<int>(i % static_cast<std::size_t>(bytesPerSample));
        // The low byte of a sample comes first in pixels but belongs in the last segment: 0x0102,
        // stored as 02 01, puts 01 in segment 0 and 02 in segment 1.
        segments[static_cast<std::size_t>(bytesPerSample - 1 - byte)] += pixels[i];
    }
    Writer header(false);
    header.u32(static_cast<std::uint32_t>(bytesPerSample));
    // Offsets count from the start of the header, which is the segment count plus 15 offsets, 4
    // bytes each. An 8 x 8 slice of 16 bits packs into two segments of 66 bytes, at offsets 64 and
    // 130.
    std::uint32_t offset = 64;
    std::string body;
    for (int s = 0; s < 15; ++s) {
        if (s < bytesPerSample) {
            header.u32(offset);
            const std::string packed = packBits(segments[static_cast<std::size_t>(s)]);
            offset += static_cast<std::uint32_t>(packed.size());
            body += packed;
        } else {
            header.u32(0);
        }
    }
    return header.out + body;
}

}  // namespace

std::string MinimalDicom::bytes() const {
    // The first match wins: compression outranks deflated, and deflated outranks bigEndian.
    const std::string ts = compression == "rle"    ? "1.2.840.10008.1.2.5"
                           : compression == "jpeg" ? "1.2.840.10008.1.2.4.70"
                           : deflated              ? "1.2.840.10008.1.2.1.99"
                           : bigEndian             ? "1.2.840.10008.1.2.2"
                                                   : "1.2.840.10008.1.2.1";
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
    const std::string sopInstance = seriesUid + "." + std::to_string(instance);

    // DICOM keeps the file meta group in little endian whatever the data set uses, so bigEndian is
    // not passed here.
    Writer meta(false);
    meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.element(0x0002, 0x0002, "UI", sopClass, '\0');
    meta.element(0x0002, 0x0003, "UI", sopInstance, '\0');
    meta.element(0x0002, 0x0010, "UI", ts, '\0');
    if (corruptMetaGroup) {
        meta.u16(0x0002);
        meta.u16(0x0012);
        meta.out += "UI";
        // The element claims 65520 bytes but only three follow.
        meta.u16(0xfff0);
        meta.out += "1.2";
    }
    // The group length counts the bytes after its own element, so meta must be complete, including
    // the corrupt element, before this is taken.
    Writer groupLength(false);
    groupLength.u32(static_cast<std::uint32_t>(meta.out.size()));
    Writer head(false);
    head.element(0x0002, 0x0000, "UL", groupLength.out);

    // DICOM wants the elements of a data set in ascending tag order; a new one has to go in at its
    // place.
    Writer d(bigEndian);
    d.element(0x0008, 0x0016, "UI", sopClass, '\0');
    d.element(0x0008, 0x0018, "UI", sopInstance, '\0');
    d.element(0x0008, 0x0060, "CS", "CT");
    d.element(0x0010, 0x0010, "PN", "Test^Hostile");
    d.element(0x0020, 0x000d, "UI", seriesUid + ".0", '\0');
    d.element(0x0020, 0x000e, "UI", seriesUid, '\0');
    d.element(0x0020, 0x0011, "IS", "1");
    d.element(0x0020, 0x0013, "IS", std::to_string(instance));
    d.element(0x0020, 0x0032, "DS",
              position.empty() ? "0\\0\\" + std::to_string(instance - 1) : position);
    d.element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    d.element(0x0020, 0x0052, "UI", seriesUid + ".9", '\0');
    d.us(0x0028, 0x0002, static_cast<unsigned>(samplesPerPixel));
    d.element(0x0028, 0x0004, "CS", photometric);
    d.us(0x0028, 0x0010, static_cast<unsigned>(rows));
    d.us(0x0028, 0x0011, static_cast<unsigned>(columns));
    d.element(0x0028, 0x0030, "DS", spacing);
    d.us(0x0028, 0x0100, static_cast<unsigned>(bitsAllocated));
    d.us(0x0028, 0x0101, static_cast<unsigned>(bitsAllocated));
    d.us(0x0028, 0x0102, static_cast<unsigned>(bitsAllocated - 1));
    d.us(0x0028, 0x0103, 1);
    d.element(0x0028, 0x1052, "DS", "0");
    d.element(0x0028, 0x1053, "DS", "1");

    const long long natural =
        static_cast<long long>(rows) * columns * samplesPerPixel * (bitsAllocated / 8);
    // The defaults chain: 8 x 8 voxels of 16 bits need 128 bytes, declared falls back to that, and
    // written falls back to declared. Setting pixelBytesWritten alone therefore leaves the
    // declared length at 128.
    const long long declared = pixelBytes >= 0 ? pixelBytes : natural;
    const long long written = pixelBytesWritten >= 0 ? pixelBytesWritten : declared;
    Writer pixels(bigEndian);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns * samplesPerPixel; ++x) {
            if (bitsAllocated == 16) {
                pixels.u16(static_cast<unsigned>(x + y));
            } else {
                pixels.out += static_cast<char>(x + y);
            }
        }
    }
    // Cuts the samples short or extends them with zero bytes to the requested count.
    pixels.out.resize(static_cast<std::size_t>(written), '\0');
    if (!compression.empty()) {
        std::string fragment = compression == "rle"
                                   ? rleFrame(pixels.out, bitsAllocated / 8)
                                   : std::string("\xff\xd8\xff\xc3", 4) + pixels.out +
                                         (jpegEndMark ? std::string("\xff\xd9", 2) : "");
        if (fragment.size() % 2) {
            fragment += '\0';
        }
        d.u16(0x7fe0);
        d.u16(0x0010);
        d.out += "OB";
        d.u16(0);
        // This value marks an undefined length, so a reader finds the end by the sequence
        // delimiter, not by a byte count.
        d.u32(0xffffffffu);
        d.u16(0xfffe);  // the empty offset table
        d.u16(0xe000);
        d.u32(0);
        d.u16(0xfffe);
        d.u16(0xe000);
        d.u32(static_cast<std::uint32_t>(fragment.size()));
        d.out += fragment;
        if (fragmentsClosed) {
            d.u16(0xfffe);
            d.u16(0xe0dd);
            d.u32(0);
        }
        return std::string(128, '\0') + "DICM" + head.out + meta.out + d.out;
    }
    d.u16(0x7fe0);
    d.u16(0x0010);
    d.out += "OW";
    d.u16(0);
    // The length comes from declared, not from the size of pixels.out, so the two can disagree.
    d.u32(static_cast<std::uint32_t>(declared));

    std::string dataSet = d.out + pixels.out;
    // Only the data set is deflated; the meta group stays plain because a reader learns the
    // transfer syntax from it.
    if (deflated) {
        dataSet = rawDeflate(dataSet);
    }
    return std::string(128, '\0') + "DICM" + head.out + meta.out + dataSet;
}

}  // namespace orvane::test
