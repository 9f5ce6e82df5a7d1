// The DICOM decoder: the meta group, then the data set in its transfer syntax, up to the pixel
// data, into a DicomHeader.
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

#include "DicomHeader.h"
#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

// A read-only view of a whole file.
class MappedFile {
public:
    // Leaves data_ null instead of throwing when the path cannot be opened, is not a regular file,
    // is empty or cannot be mapped; parseDicomHeader then sees a size of 0 and returns nothing.
    explicit MappedFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            // The mapping outlives the descriptor closed below and ends with munmap in the
            // destructor. A failed mapping leaves size_ set, which is why size() looks at data_
            // first.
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
    // A copy would unmap the same range a second time.
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    const unsigned char *data() const { return data_; }
    std::size_t size() const { return data_ ? size_ : 0; }

private:
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Stands in a length field for a value of unstated length, which ends at a delimiter instead.
constexpr std::uint32_t kUndefined = 0xffffffffu;

// Carries the reason from any depth of the parse up to parseDicomHeader, which decides by the DICM
// mark what becomes of the file. It does not derive from std::exception, so a handler for that
// type would not catch it.
struct Corrupt {
    std::string what;
};

// An attribute's value in the file.
struct AttributeValue {
    // Points into the mapped file or the inflated data set and owns nothing, so it is usable only
    // while those bytes live; text() returns a copy.
    const unsigned char *data;
    std::size_t length;
    bool big;

    // Text without its padding.
    std::string text() const {
        std::string s(reinterpret_cast<const char *>(data), length);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
            s.pop_back();
        }
        return s;
    }
    // An unsigned short, 0 when the value is shorter.
    long long us() const {
        if (length < 2) {
            return 0;
        }
        // The bytes 00 02 give 2 when big is true and 512 when it is false.
        return big ? unsigned(data[0]) << 8 | data[1] : unsigned(data[1]) << 8 | data[0];
    }
};

// Exactly N backslash-separated finite decimal strings.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const std::string &s) {
    // The count must match: with N = 2, two finite numbers give a pair, while one or three give
    // nothing rather than a partly filled array.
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
std::optional<double> firstNumber(const std::string &s) {
    // A window tag may list alternative windows. Taking the first entry of both tags keeps centre
    // and width matched; when the first is unusable, the later ones are not tried.
    const std::vector<std::string> values = check::words(s, "\\");
    double v = 0.0;
    if (!values.empty() && check::parseNumber(values.front(), v) && std::isfinite(v)) {
        return v;
    }
    return std::nullopt;
}

// Decimal strings (backslash separated) that are not finite numbers.
void finiteNumbers(const std::string &s) {
    // Throws for a word that parses to an infinity or NaN, and for one that does not parse but
    // contains "nan" or "inf". Other unparsable text passes here and leaves the field empty
    // through numbers.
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

// Takes an attribute of the top level into h.
void takeAttribute(DicomHeader &h, int &lutTables, unsigned group, unsigned element,
                   const AttributeValue &v) {
    const auto text = [&v] { return v.text(); };
    const auto us = [&v] { return v.us(); };
    if (group == 0x0020 && element == 0x000e) {
        h.seriesUid = text();
    } else if (group == 0x0008 && element == 0x103e) {
        h.seriesDescription = text();
    } else if (group == 0x0028) {
        switch (element) {
            case 0x0002:
                h.samplesPerPixel = us();
                break;
            case 0x0004:
                h.photometric = text();
                break;
            case 0x0008: {
                long long frames = 1;
                // A count that does not parse becomes -1, so it is not mistaken for the single
                // frame of a file without this tag.
                h.frames = check::parseInteger(text(), frames) ? frames : -1;
                break;
            }
            case 0x0010:
                h.rows = us();
                break;
            case 0x0011:
                h.columns = us();
                break;
            case 0x0100:
                h.bitsAllocated = us();
                break;
            case 0x1201:
            case 0x1202:
            case 0x1203:
                // The red, green and blue tables each raise the counter, which the Parser keeps
                // between calls, so the flag turns true at the third.
                ++lutTables;
                h.paletteTable = lutTables == 3;
                break;
            case 0x1050:
                h.windowCentre = firstNumber(text());
                break;
            case 0x1051:
                h.windowWidth = firstNumber(text());
                break;
            case 0x0030:
                // Must run before numbers, which returns nothing for a non-finite value: the file
                // would then look like one without a spacing instead of being reported as corrupt.
                finiteNumbers(text());
                h.pixelSpacing = numbers<2>(text());
                break;
            case 0x1052:
            case 0x1053:
                // The rescale intercept and slope are only checked here, not stored in h.
                finiteNumbers(text());
                break;
            default:
                break;
        }
    } else if (group == 0x0020 && element == 0x0032) {
        finiteNumbers(text());
        h.position = numbers<3>(text());
    } else if (group == 0x0020 && element == 0x0037) {
        finiteNumbers(text());
        h.orientation = numbers<6>(text());
    }
}

// Walks the elements of a data set and writes what it finds straight into the caller's header.
// dataSet and sequence call each other for nested items, and only attributes at depth 0 reach
// takeAttribute, so a tag inside a sequence cannot overwrite the scan's own. The bytes and the
// header are borrowed and must outlive the parser. u16 and u32 check no bounds: their callers must
// know that the bytes lie within n_.
class Parser {
public:
    Parser(const unsigned char *d, std::size_t n, DicomHeader &h) : d_(d), n_(n), h_(h) {}

    // An RLE fragment's header: 16 little-endian words, the segment count and their offsets.
    void rleHeader(std::size_t at, std::uint64_t length) {
        h_.rleSegments = u32(at, false);
        // After the count, the 64 bytes have room for 15 offsets; a larger count would make the
        // loop below read beyond the header.
        h_.rleOffsetsInside = h_.rleSegments >= 1 && h_.rleSegments <= 15;
        // Starting at 63 makes the first offset at least 64, just past the header. Each later one
        // must exceed the one before and lie inside the fragment: with a length of 1000, offsets
        // 64 and 500 pass, 64 and 64 do not.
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
        // The first item is the offset table, present even when it is empty, so it is neither
        // counted nor examined as image data.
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
            // Only the first fragment is examined, and whatever the transfer syntax is, so the RLE
            // fields mean something only for RLE data. The 64 bytes asked for cover every read
            // rleHeader makes.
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
                // FF D9 is the JPEG end-of-image mark. A fragment ending in FF D9 or FF D9 00
                // passes, one with fewer than two bytes left does not. The flag is set anew for
                // each fragment, so the last one's result stays.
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
        // Bounds the recursion between dataSet and sequence, so that deep nesting ends in an error
        // and not in an exhausted stack. The top level is depth 0, and items at depth 16 are still
        // parsed.
        if (depth > 16) {
            throw Corrupt{"sequences nested too deeply"};
        }
        while (at < end) {
            // An element header takes at least 8 bytes. At the top level, where end is n_ and
            // inItem is false, a remainder of up to 7 bytes is ignored.
            if (at + 8 > n_) {
                if (inItem || end != n_) {
                    throw Corrupt{"an element runs past the end of the file"};
                }
                return n_;  // trailing bytes
            }
            const unsigned group = u16(at, big), elementNumber = u16(at + 2, big);
            if (group == 0xfffe) {
                const std::uint32_t len = u32(at + 4, big);
                if (elementNumber == 0xe00d && inItem) {
                    return at + 8;  // item delimiter
                }
                throw Corrupt{"a misplaced item (FFFE," + hex(elementNumber) + ") with length " +
                              std::to_string(len)};
            }
            const Element el = elementAt(at, group, elementNumber, explicitVr, big);
            const std::string &vr = el.vr;
            const std::uint64_t length = el.length;
            const std::size_t value = el.value;
            // Pixel data nested in a sequence, such as an icon's, has a greater depth and is not
            // recorded. Returning n_ ends the walk, so attributes that follow the pixel data are
            // not read.
            if (group == 0x7fe0 && elementNumber == 0x0010 && depth == 0) {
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
                // In explicit VR only SQ and UN may leave the length open. An implicit element has
                // no type to test, so an open length there is itself taken as the sign of a
                // sequence.
                if (explicitVr && vr != "SQ" && vr != "UN") {
                    throw Corrupt{"the element (" + hex(group) + "," + hex(elementNumber) +
                                  ") has an undefined length"};
                }
                // The content of a UN element of undefined length is encoded in implicit VR, so
                // explicit types are switched off for it and for everything nested in it.
                at = sequence(value, n_, explicitVr && vr != "UN", big, depth);
                continue;
            }
            if (value + length > n_) {
                throw Corrupt{"the element (" + hex(group) + "," + hex(elementNumber) +
                              ") runs past the end of the file"};
            }
            // Implicit elements carry no type, so a sequence of known length is recognised by the
            // item tag that starts its value; in explicit VR the type alone decides.
            if (vr == "SQ" || (!explicitVr && looksLikeSequence(value, length, big))) {
                sequence(value, value + length, explicitVr, big, depth);
            } else if (depth == 0) {
                attribute(group, elementNumber, value, static_cast<std::size_t>(length), big);
            }
            // Advances by the stated length and not by what sequence returned, so a sequence
            // closed early by a delimiter does not shift the elements after it.
            at = value + length;
        }
        return at;
    }

private:
    // An element's header at `at`: its type (explicit, or OW for implicit pixel data), length
    // and where its value starts.
    struct Element {
        std::string vr;
        std::uint64_t length = 0;
        std::size_t value = 0;
    };
    // The caller must have checked that 8 bytes lie at `at`; the 12 that long types need are
    // tested here. The value's extent is left to dataSet, which first has to set the undefined
    // length apart.
    Element elementAt(std::size_t at, unsigned group, unsigned number, bool explicitVr,
                      bool big) const {
        Element el;
        if (!explicitVr) {
            el.length = u32(at + 4, big);
            el.value = at + 8;
            if (group == 0x7fe0 && number == 0x0010) {
                el.vr = "OW";
            }
            return el;
        }
        el.vr.assign(reinterpret_cast<const char *>(d_ + at + 4), 2);
        if (!std::isupper(static_cast<unsigned char>(el.vr[0])) ||
            !std::isupper(static_cast<unsigned char>(el.vr[1]))) {
            throw Corrupt{"the element (" + hex(group) + "," + hex(number) + ") has no valid type"};
        }
        // These types have two reserved bytes and then a 32-bit length; the others have a 16-bit
        // length at once. For an element at offset 200, OB has its length at 208 and its value at
        // 212, US its length at 206 and its value at 208.
        static const char *const kLongTypes[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD",
                                                 "OL", "OV", "UC", "UR", "SV", "UV"};
        if (std::find(std::begin(kLongTypes), std::end(kLongTypes), el.vr) !=
            std::end(kLongTypes)) {
            if (at + 12 > n_) {
                throw Corrupt{"an element runs past the end of the file"};
            }
            el.length = u32(at + 8, big);
            el.value = at + 12;
        } else {
            el.length = u16(at + 6, big);
            el.value = at + 8;
        }
        return el;
    }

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
            // An item of undefined length is closed by its own delimiter, so dataSet's return
            // value tells where the next item starts; an item with a length is stepped over by
            // that length.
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

    // The length is tested first, because a shorter value may not have the bytes that the two
    // reads need; 8 is the size of one empty item.
    bool looksLikeSequence(std::size_t value, std::uint64_t length, bool big) const {
        return length >= 8 && u16(value, big) == 0xfffe && u16(value + 2, big) == 0xe000;
    }

    void attribute(unsigned group, unsigned element, std::size_t value, std::size_t length,
                   bool big) {
        takeAttribute(h_, lutTables_, group, element, AttributeValue{d_ + value, length, big});
    }

    unsigned u16(std::size_t at, bool big) const {
        return big ? unsigned(d_[at]) << 8 | d_[at + 1] : unsigned(d_[at + 1]) << 8 | d_[at];
    }
    std::uint32_t u32(std::size_t at, bool big) const {
        // Widened to unsigned 32 bits before shifting: a byte of 0x80 or more, shifted left by 24
        // as an int, would not fit.
        const std::uint32_t a = d_[at], b = d_[at + 1], c = d_[at + 2], e = d_[at + 3];
        return big ? a << 24 | b << 16 | c << 8 | e : e << 24 | c << 16 | b << 8 | a;
    }
    static std::string hex(unsigned v) {
        char buf[8];
        // The mask keeps the text to four digits, which fit the buffer with their closing zero.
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
    // Negative window bits tell zlib to expect a raw deflate stream, without the zlib header and
    // checksum; 15 stands for the largest window.
    if (inflateInit2(&z, -15) != Z_OK) {
        throw Corrupt{"the deflated data set cannot be inflated (no memory)"};
    }
    // An input of 10,000 bytes starts with a buffer of 65,536, since four times its size is only
    // 40,000; the loop doubles the buffer whenever it is full.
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
        // Set again on each round because resize may have moved the buffer; total_out is the
        // number of bytes already filled.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t made = z.total_out;
    inflateEnd(&z);
    // Input that ends early makes inflate return Z_BUF_ERROR once it can make no progress; that
    // leaves the loop and is reported here with the other failures.
    if (rc != Z_STREAM_END) {
        throw Corrupt{"the deflated data set is corrupt or cut short"};
    }
    out.resize(made);
    return out;
}

}  // namespace

// Finds the transfer syntax first, since it decides how everything after the meta group is
// decoded, then lets a Parser fill h. A file that does not look like DICOM gives no result, while
// a marked but damaged one goes to refuse with the reason.
std::optional<DicomHeader> parseDicomHeader(const std::string &path) {
    MappedFile file(path);
    const unsigned char *d = file.data();
    const std::size_t n = file.size();
    DicomHeader h;
    h.fileSize = n;
    Parser parser(d, n, h);
    // The mark follows a 128-byte preamble whose content is not looked at. Testing n first also
    // keeps d from being read when it is null.
    const bool marked = n >= 132 && std::memcmp(d + 128, "DICM", 4) == 0;
    std::size_t at = 0;
    try {
        if (marked) {
            // The meta group: explicit little endian, group 0002.
            at = 132;
            DicomHeader meta;
            // The group ends at the first element whose group is not 0002; the group length the
            // file states is not consulted.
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
            // Without a transfer syntax the encoding of the following data set is unknown, so
            // parsing it would be a guess.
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
        // Every syntax but implicit little endian is read as explicit VR, compressed ones
        // included, and a single identifier turns on big endian. The byte order applies from `at`
        // on, as the meta group is little endian in any case.
        const bool explicitVr = h.transferSyntax != "1.2.840.10008.1.2";
        h.bigEndian = h.transferSyntax == "1.2.840.10008.1.2.2";
        parser.dataSet(at, n, explicitVr, h.bigEndian, 0, false);
    } catch (const Corrupt &c) {
        // Without the mark the file was taken for DICOM from its first two bytes alone, so a
        // failure here means that it is probably something else, not a damaged scan.
        if (!marked) {
            return std::nullopt;
        }
        refuse(path, "a corrupt DICOM header (" + c.what + ")");
    }
    return h;
}

}  // namespace orvane
