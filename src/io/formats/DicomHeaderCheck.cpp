// DICOM headers: the meta group, then the data set in its transfer syntax, up to the pixel data.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <vector>

#include "formats/DicomHeader.h"
#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

// A read-only view of a whole file.
class MappedFile {
public:
    explicit MappedFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = p == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(p);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) {
            munmap(const_cast<unsigned char *>(data_), size_);
        }
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    const unsigned char *data() const { return data_; }
    std::size_t size() const { return data_ ? size_ : 0; }

private:
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

constexpr std::uint32_t kUndefined = 0xffffffffu;

struct Corrupt {
    std::string what;
};

class Parser {
public:
    Parser(const unsigned char *d, std::size_t n, DicomHeader &h) : d_(d), n_(n), h_(h) {}

    // An RLE fragment's header: 16 little-endian words, the segment count and their offsets.
    void rleHeader(std::size_t at, std::uint64_t length) {
        h_.rleSegments = u32(at, false);
        h_.rleOffsetsInside = h_.rleSegments >= 1 && h_.rleSegments <= 15;
        std::uint64_t previous = 63;
        for (long long s = 0; h_.rleOffsetsInside && s < h_.rleSegments; ++s) {
            const std::uint64_t offset = u32(at + 4 + 4 * static_cast<std::size_t>(s), false);
            h_.rleOffsetsInside = offset > previous && offset < length;
            previous = offset;
        }
    }

    // The items of encapsulated pixel data from `at`: the offset table, then the fragments,
    // up to the sequence delimiter. Stops, leaving fragmentsEnd false, at what is not an item.
    void walkFragments(std::size_t at, bool big) {
        bool offsetTable = true;
        while (at + 8 <= n_ && u16(at, big) == 0xfffe) {
            const unsigned element = u16(at + 2, big);
            const std::uint64_t length = u32(at + 4, big);
            if (element == 0xe0dd) {
                h_.fragmentsEnd = true;
                return;
            }
            if (element != 0xe000 || length == kUndefined || at + 8 + length > n_) {
                return;
            }
            if (!offsetTable && h_.fragments == 0 && length >= 64) {
                rleHeader(at + 8, length);
            }
            if (!offsetTable) {
                ++h_.fragments;
                // A fragment of even length may end in one byte of padding after the mark.
                std::size_t end = at + 8 + length;
                if (end > at + 8 && d_[end - 1] == 0x00) {
                    --end;
                }
                h_.lastFragmentEndsImage =
                    end >= at + 10 && d_[end - 2] == 0xff && d_[end - 1] == 0xd9;
            }
            offsetTable = false;
            at += 8 + length;
        }
    }

    // Parses elements from `at` until `end` (or a delimiter when end is undefined); returns the
    // offset after the last. Stops at the pixel data of the top level.
    std::size_t dataSet(std::size_t at, std::size_t end, bool explicitVr, bool big, int depth,
                        bool inItem) {
        if (depth > 16) {
            throw Corrupt{"sequences nested too deeply"};
        }
        while (at < end) {
            if (at + 8 > n_) {
                if (inItem || end != n_) {
                    throw Corrupt{"an element runs past the end of the file"};
                }
                return n_;  // trailing bytes
            }
            const unsigned group = u16(at, big), element = u16(at + 2, big);
            if (group == 0xfffe) {
                const std::uint32_t len = u32(at + 4, big);
                if (element == 0xe00d && inItem) {
                    return at + 8;  // item delimiter
                }
                throw Corrupt{"a misplaced item (FFFE," + hex(element) + ") with length " +
                              std::to_string(len)};
            }
            std::string vr;
            std::uint64_t length;
            std::size_t value;
            if (explicitVr) {
                vr.assign(reinterpret_cast<const char *>(d_ + at + 4), 2);
                if (!std::isupper(static_cast<unsigned char>(vr[0])) ||
                    !std::isupper(static_cast<unsigned char>(vr[1]))) {
                    throw Corrupt{"the element (" + hex(group) + "," + hex(element) +
                                  ") has no valid type"};
                }
                if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" ||
                    vr == "UN" || vr == "OD" || vr == "OL" || vr == "OV" || vr == "UC" ||
                    vr == "UR" || vr == "SV" || vr == "UV") {
                    if (at + 12 > n_) {
                        throw Corrupt{"an element runs past the end of the file"};
                    }
                    length = u32(at + 8, big);
                    value = at + 12;
                } else {
                    length = u16(at + 6, big);
                    value = at + 8;
                }
            } else {
                length = u32(at + 4, big);
                value = at + 8;
                if (group == 0x7fe0 && element == 0x0010) {
                    vr = "OW";
                }
            }
            if (group == 0x7fe0 && element == 0x0010 && depth == 0) {
                h_.hasPixelData = true;
                h_.pixelDataOffset = value;
                if (length == kUndefined) {
                    h_.encapsulated = true;
                    walkFragments(value, big);
                } else {
                    h_.pixelDataLength = length;
                }
                return n_;
            }
            if (length == kUndefined) {
                if (explicitVr && vr != "SQ" && vr != "UN") {
                    throw Corrupt{"the element (" + hex(group) + "," + hex(element) +
                                  ") has an undefined length"};
                }
                at = sequence(value, n_, explicitVr && vr != "UN", big, depth);
                continue;
            }
            if (value + length > n_) {
                throw Corrupt{"the element (" + hex(group) + "," + hex(element) +
                              ") runs past the end of the file"};
            }
            if (vr == "SQ" || (!explicitVr && looksLikeSequence(value, length, big))) {
                sequence(value, value + length, explicitVr, big, depth);
            } else if (depth == 0) {
                attribute(group, element, value, static_cast<std::size_t>(length), big);
            }
            at = value + length;
        }
        return at;
    }

private:
    // Items of a sequence from `at` until `end` or its delimiter; returns the offset after it.
    std::size_t sequence(std::size_t at, std::size_t end, bool explicitVr, bool big, int depth) {
        const bool undefined = end == n_;
        while (at < end) {
            if (at + 8 > n_) {
                throw Corrupt{"a sequence runs past the end of the file"};
            }
            const unsigned group = u16(at, big), element = u16(at + 2, big);
            const std::uint32_t len = u32(at + 4, big);
            if (group != 0xfffe) {
                throw Corrupt{"a sequence holds something other than items"};
            }
            if (element == 0xe0dd) {
                return at + 8;
            }
            if (element != 0xe000) {
                throw Corrupt{"a sequence holds a misplaced delimiter"};
            }
            if (len == kUndefined) {
                at = dataSet(at + 8, n_, explicitVr, big, depth + 1, true);
            } else {
                if (at + 8 + std::uint64_t(len) > end) {
                    throw Corrupt{"an item runs past the end of its sequence"};
                }
                dataSet(at + 8, at + 8 + len, explicitVr, big, depth + 1, false);
                at += 8 + len;
            }
        }
        if (undefined) {
            throw Corrupt{"a sequence has no end"};
        }
        return at;
    }

    bool looksLikeSequence(std::size_t value, std::uint64_t length, bool big) const {
        return length >= 8 && u16(value, big) == 0xfffe && u16(value + 2, big) == 0xe000;
    }

    void attribute(unsigned group, unsigned element, std::size_t value, std::size_t length,
                   bool big) {
        const auto text = [&] {
            std::string s(reinterpret_cast<const char *>(d_ + value), length);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
                s.pop_back();
            }
            return s;
        };
        const auto us = [&]() -> long long { return length >= 2 ? u16(value, big) : 0; };
        if (group == 0x0020 && element == 0x000e) {
            h_.seriesUid = text();
        } else if (group == 0x0008 && element == 0x103e) {
            h_.seriesDescription = text();
        } else if (group == 0x0028) {
            switch (element) {
                case 0x0002:
                    h_.samplesPerPixel = us();
                    break;
                case 0x0004:
                    h_.photometric = text();
                    break;
                case 0x0008: {
                    long long frames = 1;
                    h_.frames = check::parseInteger(text(), frames) ? frames : -1;
                    break;
                }
                case 0x0010:
                    h_.rows = us();
                    break;
                case 0x0011:
                    h_.columns = us();
                    break;
                case 0x0100:
                    h_.bitsAllocated = us();
                    break;
                case 0x1201:
                case 0x1202:
                case 0x1203:
                    ++lutTables_;
                    h_.paletteTable = lutTables_ == 3;
                    break;
                case 0x1050:
                    h_.windowCentre = firstNumber(text());
                    break;
                case 0x1051:
                    h_.windowWidth = firstNumber(text());
                    break;
                case 0x0030:
                    finiteNumbers(text());
                    h_.pixelSpacing = numbers<2>(text());
                    break;
                case 0x1052:
                case 0x1053:
                    finiteNumbers(text());
                    break;
                default:
                    break;
            }
        } else if (group == 0x0020 && element == 0x0032) {
            finiteNumbers(text());
            h_.position = numbers<3>(text());
        } else if (group == 0x0020 && element == 0x0037) {
            finiteNumbers(text());
            h_.orientation = numbers<6>(text());
        }
    }

    // Exactly N backslash-separated finite decimal strings.
    template <std::size_t N>
    static std::optional<std::array<double, N>> numbers(const std::string &s) {
        const std::vector<std::string> values = check::words(s, "\\");
        if (values.size() != N) {
            return std::nullopt;
        }
        std::array<double, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            if (!check::parseNumber(values[i], out[i]) || !std::isfinite(out[i])) {
                return std::nullopt;
            }
        }
        return out;
    }

    // The first of backslash-separated decimal strings, when it is a finite number.
    static std::optional<double> firstNumber(const std::string &s) {
        const std::vector<std::string> values = check::words(s, "\\");
        double v = 0.0;
        if (!values.empty() && check::parseNumber(values.front(), v) && std::isfinite(v)) {
            return v;
        }
        return std::nullopt;
    }

    // Decimal strings (backslash separated) that are not finite numbers.
    void finiteNumbers(const std::string &s) {
        for (const std::string &w : check::words(s, "\\")) {
            double v;
            if (check::parseNumber(w, v) && !std::isfinite(v)) {
                throw Corrupt{"the spacing, position, orientation or rescaling holds \"" + w +
                              "\", not a finite number"};
            }
            if (!check::parseNumber(w, v)) {
                const std::string l = check::lowerCase(w);
                if (l.find("nan") != std::string::npos || l.find("inf") != std::string::npos) {
                    throw Corrupt{"the spacing, position, orientation or rescaling holds \"" + w +
                                  "\", not a finite number"};
                }
            }
        }
    }

    unsigned u16(std::size_t at, bool big) const {
        return big ? unsigned(d_[at]) << 8 | d_[at + 1] : unsigned(d_[at + 1]) << 8 | d_[at];
    }
    std::uint32_t u32(std::size_t at, bool big) const {
        const std::uint32_t a = d_[at], b = d_[at + 1], c = d_[at + 2], e = d_[at + 3];
        return big ? a << 24 | b << 16 | c << 8 | e : e << 24 | c << 16 | b << 8 | a;
    }
    static std::string hex(unsigned v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", v & 0xffff);
        return buf;
    }

    const unsigned char *d_;
    std::size_t n_;
    DicomHeader &h_;
    int lutTables_ = 0;
};

// The raw deflate stream of a deflated data set, inflated whole (at most 1 GiB).
std::vector<unsigned char> inflateDataSet(const unsigned char *data, std::size_t size) {
    constexpr std::size_t kMost = std::size_t(1) << 30;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        throw Corrupt{"the deflated data set cannot be inflated (no memory)"};
    }
    std::vector<unsigned char> out(std::max<std::size_t>(size * 4, 1 << 16));
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out.size()) {
            if (out.size() >= kMost) {
                inflateEnd(&z);
                throw Corrupt{"the deflated data set inflates to more than 1 GiB"};
            }
            out.resize(std::min(out.size() * 2, kMost));
        }
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t made = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw Corrupt{"the deflated data set is corrupt or cut short"};
    }
    out.resize(made);
    return out;
}

}  // namespace

std::optional<DicomHeader> parseDicomHeader(const std::string &path) {
    MappedFile file(path);
    const unsigned char *d = file.data();
    const std::size_t n = file.size();
    DicomHeader h;
    h.fileSize = n;
    Parser parser(d, n, h);
    const bool marked = n >= 132 && std::memcmp(d + 128, "DICM", 4) == 0;
    std::size_t at = 0;
    try {
        if (marked) {
            // The meta group: explicit little endian, group 0002.
            at = 132;
            DicomHeader meta;
            while (at + 8 <= n && d[at] == 0x02 && d[at + 1] == 0x00) {
                const unsigned element = unsigned(d[at + 3]) << 8 | d[at + 2];
                const std::string vr(reinterpret_cast<const char *>(d + at + 4), 2);
                std::uint64_t length;
                std::size_t value;
                if (vr == "OB" || vr == "UN" || vr == "UT" || vr == "SQ") {
                    if (at + 12 > n) {
                        throw Corrupt{"the meta information runs past the end of the file"};
                    }
                    length = std::uint32_t(d[at + 8]) | std::uint32_t(d[at + 9]) << 8 |
                             std::uint32_t(d[at + 10]) << 16 | std::uint32_t(d[at + 11]) << 24;
                    value = at + 12;
                } else if (std::isupper(d[at + 4]) && std::isupper(d[at + 5])) {
                    length = unsigned(d[at + 7]) << 8 | d[at + 6];
                    value = at + 8;
                } else {
                    throw Corrupt{"the meta information is not in explicit VR little endian"};
                }
                if (value + length > n) {
                    throw Corrupt{"the meta information runs past the end of the file"};
                }
                if (element == 0x0010) {
                    h.transferSyntax.assign(reinterpret_cast<const char *>(d + value), length);
                    while (!h.transferSyntax.empty() &&
                           (h.transferSyntax.back() == '\0' || h.transferSyntax.back() == ' ')) {
                        h.transferSyntax.pop_back();
                    }
                }
                at = value + length;
            }
            if (h.transferSyntax.empty()) {
                throw Corrupt{"the meta information names no transfer syntax"};
            }
        } else {
            // A bare data set: implicit little endian, starting with a plausible group 0008.
            if (n < 8 || d[0] != 0x08 || d[1] != 0x00) {
                return std::nullopt;
            }
            h.transferSyntax = "1.2.840.10008.1.2";
        }
        if (h.transferSyntax == "1.2.840.10008.1.2.1.99") {
            // Deflated: the data set inflated, then parsed as explicit little endian; its sizes
            // and offsets are those of the inflated data set.
            const std::vector<unsigned char> plain = inflateDataSet(d + at, n - at);
            h.fileSize = plain.size();
            Parser inflated(plain.data(), plain.size(), h);
            inflated.dataSet(0, plain.size(), true, false, 0, false);
            return h;
        }
        const bool explicitVr = h.transferSyntax != "1.2.840.10008.1.2";
        h.bigEndian = h.transferSyntax == "1.2.840.10008.1.2.2";
        parser.dataSet(at, n, explicitVr, h.bigEndian, 0, false);
    } catch (const Corrupt &c) {
        if (!marked) {
            return std::nullopt;
        }
        refuse(path, "a corrupt DICOM header (" + c.what + ")");
    }
    return h;
}

namespace {

// JPEG (baseline, extended, lossless), JPEG-LS and JPEG 2000: each image's code stream ends
// in FF D9.
bool jpegFamily(const std::string &syntax) {
    static const char *const kSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
                                            "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
                                            "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
                                            "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};
    return std::find(std::begin(kSyntaxes), std::end(kSyntaxes), syntax) != std::end(kSyntaxes);
}

// Compressed pixel data: every fragment inside the file, their sequence closed, at least one
// fragment a frame, and a JPEG code stream that reaches its end mark.
void checkEncapsulatedPixels(const std::string &name, const DicomHeader &h) {
    if (!h.fragmentsEnd) {
        refuse(name,
               "its compressed pixel data is cut short (its fragments do not end in the "
               "file)");
    }
    if (h.fragments < h.frames) {
        refuse(name, "its compressed pixel data holds " + std::to_string(h.fragments) +
                         " fragments for " + std::to_string(h.frames) + " frames");
    }
    const long long segments = h.samplesPerPixel * (h.bitsAllocated / 8);
    if (h.transferSyntax == "1.2.840.10008.1.2.5" &&
        (h.rleSegments != segments || !h.rleOffsetsInside)) {
        refuse(name, "its RLE pixel data declares " + std::to_string(h.rleSegments) + " segments" +
                         (h.rleOffsetsInside ? "" : " at offsets outside it") + ", where " +
                         std::to_string(segments) + " are needed");
    }
    if (jpegFamily(h.transferSyntax) && !h.lastFragmentEndsImage) {
        refuse(name, "its compressed pixel data is cut short (the last image lacks its end mark)");
    }
}

}  // namespace

void checkDicomPixelFormat(const std::string &name, const DicomHeader &h) {
    if (!h.hasPixelData) {
        refuse(name, "the DICOM file holds no image (no pixel data)");
    }
    if (h.rows <= 0 || h.columns <= 0) {
        refuse(name, "the DICOM file declares an empty image (" + std::to_string(h.rows) +
                         " rows, " + std::to_string(h.columns) + " columns)");
    }
    if (h.bitsAllocated != 8 && h.bitsAllocated != 16) {
        refuse(name, "its pixel format is not supported (" + std::to_string(h.bitsAllocated) +
                         " bits allocated per sample; 8 or 16 are read)");
    }
    const bool rgb =
        h.photometric.compare(0, 3, "RGB") == 0 || h.photometric.compare(0, 3, "YBR") == 0;
    if (h.samplesPerPixel != 1 && !(h.samplesPerPixel == 3 && rgb)) {
        refuse(name, "its pixel format is not supported (" + std::to_string(h.samplesPerPixel) +
                         " samples per pixel, " + h.photometric + ")");
    }
    if (h.photometric == "PALETTE COLOR" && !h.paletteTable) {
        refuse(name, "its pixel format is not supported (palette colour without its lookup table)");
    }
    if (h.frames < 1) {
        refuse(name, "the DICOM file declares no frames");
    }
    if (h.encapsulated) {
        checkEncapsulatedPixels(name, h);
        return;
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(h.rows) * h.columns *
                                   h.samplesPerPixel * (h.bitsAllocated / 8) * h.frames;
    if (h.pixelDataLength != expected && h.pixelDataLength != expected + (expected & 1)) {
        refuse(name, "its pixel data holds " + std::to_string(h.pixelDataLength) + " bytes, " +
                         std::to_string(h.rows) + " x " + std::to_string(h.columns) +
                         " pixels need " + std::to_string(expected));
    }
    if (h.pixelDataOffset + h.pixelDataLength > h.fileSize) {
        refuse(name, "the file is truncated (" + std::to_string(h.fileSize) +
                         " bytes, its pixel data needs " +
                         std::to_string(h.pixelDataOffset + h.pixelDataLength) + ")");
    }
}

void checkDicomGeometry(const std::string &name, const DicomHeader &h) {
    if (h.pixelSpacing) {
        for (const double s : *h.pixelSpacing) {
            if (!(s > 0.0) || s > 50.0) {
                refuse(name, "its pixel spacing (" + check::shortText(s) +
                                 " mm) is not between 0 and 50 mm");
            }
        }
    }
    if (h.position) {
        for (const double p : *h.position) {
            if (std::abs(p) > 1e6) {
                refuse(name,
                       "its slice position (" + check::shortText(p) + " mm) lies beyond 10^6 mm");
            }
        }
    }
}

double alongNormal(const DicomHeader &h) {
    const auto &o = *h.orientation;
    const auto &p = *h.position;
    return p[0] * (o[1] * o[5] - o[2] * o[4]) + p[1] * (o[2] * o[3] - o[0] * o[5]) +
           p[2] * (o[0] * o[4] - o[1] * o[3]);
}

std::vector<DicomSlice> largestDicomSeries(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::map<std::string, std::vector<DicomSlice>> series;
    for (const std::string &file : files) {
        std::optional<DicomHeader> h;
        try {
            h = parseDicomHeader(file);
        } catch (const std::exception &) {
            continue;  // the header check names such a file
        }
        if (h && h->hasPixelData) {
            series[h->seriesUid].push_back({file, *h});
        }
    }
    const std::vector<DicomSlice> *largest = nullptr;
    for (const auto &entry : series) {
        if (!largest || entry.second.size() > largest->size()) {
            largest = &entry.second;
        }
    }
    return largest ? *largest : std::vector<DicomSlice>{};
}

void checkDicomSlicePositions(const std::string &folder, const std::vector<DicomHeader> &slices) {
    std::vector<double> along;
    for (const DicomHeader &h : slices) {
        if (!h.position || !h.orientation) {
            return;
        }
        along.push_back(alongNormal(h));
    }
    std::sort(along.begin(), along.end());
    for (std::size_t i = 1; i < along.size(); ++i) {
        const double step = along[i] - along[i - 1];
        if (step < 0.001) {
            refuse(folder, "two of its slices lie at one position (" + check::shortText(along[i]) +
                               " mm along the slices' normal)");
        }
        if (step > 100.0) {
            refuse(folder, "two neighbouring slices lie " + check::shortText(step) +
                               " mm apart, more than 100 mm");
        }
    }
}

DeclaredImage checkDicomFile(const std::string &path) {
    const std::optional<DicomHeader> h = parseDicomHeader(path);
    if (!h) {
        refuse(path, "not a volume in a known format (NIfTI, Analyze, MetaImage, NRRD or DICOM)");
    }
    checkDicomPixelFormat(path, *h);
    checkDicomGeometry(path, *h);
    return {static_cast<std::uint64_t>(h->rows) * h->columns * h->frames,
            static_cast<std::uint64_t>(h->samplesPerPixel * h->bitsAllocated / 8),
            {h->columns, h->rows, h->frames}};
}

DeclaredImage checkDicomFolder(const std::string &folder) {
    std::error_code ec;
    DeclaredImage total;
    std::uint64_t slices = 0;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        const std::string file = entry.path().string();
        const std::string name = entry.path().filename().string();
        std::optional<DicomHeader> h;
        try {
            h = parseDicomHeader(file);
            if (h) {
                checkDicomPixelFormat(name, *h);
                checkDicomGeometry(name, *h);
            }
        } catch (const std::runtime_error &e) {
            std::string reason = e.what();
            if (reason.rfind(file + ": ", 0) == 0) {
                reason = name + reason.substr(file.size());
            }
            refuse(folder, "the slice " + reason);
        }
        if (!h) {
            continue;
        }
        ++slices;
        total.voxels = std::max<std::uint64_t>(total.voxels, h->rows * h->columns * h->frames);
        total.bytesPerVoxel =
            std::max<std::uint64_t>(total.bytesPerVoxel, h->samplesPerPixel * h->bitsAllocated / 8);
    }
    if (ec) {
        refuse(folder, "the folder cannot be listed (" + ec.message() + ")");
    }
    if (slices == 0) {
        refuse(folder, "the folder holds no DICOM series");
    }
    total.voxels *= slices;
    return total;
}

}  // namespace orvane
