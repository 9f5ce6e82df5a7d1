/*
 * Supplies the building blocks of the format checks: refusals, file sizes, lengths of compressed
 * data, voxel products, geometry limits and text parsing. A failed requirement ends in refuse,
 * which throws, so the code after it may rely on what was tested. The number parsers return false
 * instead and leave the wording to their caller. The length functions report how many bytes are
 * there, up to what was asked for or somewhat more, for comparison with what the header declares.
 */
#include "HeaderCheckSupport.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "VolumeReadError.h"

namespace fs = std::filesystem;

namespace orvane::check {

void refuse(const std::string &path, const std::string &reason) {
    throw VolumeReadError(path + ": " + reason);
}

// %g gives six significant digits without trailing zeros, so 0.50 reads "0.5" and 1000000 reads
// "1e+06". This is for messages, not for values that are read back.
std::string shortText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string lowerCase(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::uint64_t dataFileSize(const std::string &path, const fs::path &data, const std::string &what) {
    // Beside the header by its name, elsewhere by its whole path (e.g. /dev/zero).
    const std::string name = data.parent_path() == fs::path(path).parent_path()
                                 ? data.filename().string()
                                 : data.string();
    struct stat st;
    // stat follows links and opens nothing, so a device or a pipe can be refused without the risk
    // of blocking on it.
    if (::stat(data.c_str(), &st) != 0) {
        refuse(path, what + " " + name +
                         (errno == ENOENT
                              ? " does not exist"
                              : " cannot be opened (" + std::string(std::strerror(errno)) + ")"));
    }
    if (S_ISDIR(st.st_mode)) {
        refuse(path, what + " " + name + " is a folder, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(path, what + " " + name + " is not a regular file (a device or a pipe)");
    }
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Inflates from `in` (already positioned) counting output bytes up to need, or with
// wholeStream to the stream's end, where zlib checks its check sum and length: a stream that
// does not end there is refused, and so is one that goes on far past need.
std::uint64_t inflateCount(const std::string &path, std::ifstream &in, std::uint64_t need,
                           int windowBits, bool members, bool wholeStream = false) {
    constexpr std::uint64_t kSlack = 64u << 20;
    // The ceiling is twice need, or need plus 64 MiB when need is smaller than that: 10 MiB
    // declared allows 74 MiB, 100 MiB allows 200 MiB. It bounds the work on a small stream that
    // inflates to a huge one.
    const std::uint64_t most = need + std::max(need, kSlack);
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) {
        refuse(path, "not enough memory to check the compressed data");
    }
    std::vector<unsigned char> input(1 << 16);
    std::vector<unsigned char> output(1 << 18);
    std::uint64_t total = 0;
    bool corrupt = false;
    bool ended = false;
    // Without wholeStream the loop stops as soon as need is reached, so total may exceed it by
    // part of one output buffer.
    while ((wholeStream ? total <= most : total < need) && !ended) {
        if (z.avail_in == 0) {
            in.read(reinterpret_cast<char *>(input.data()),
                    static_cast<std::streamsize>(input.size()));
            z.avail_in = static_cast<uInt>(in.gcount());
            z.next_in = input.data();
            // The file ended before the stream did. ended stays false, and total holds what could
            // be inflated.
            if (z.avail_in == 0) {
                break;
            }
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is what this call wrote. The
        // bytes themselves are overwritten in the next round, as only their number counts.
        total += output.size() - z.avail_out;
        if (rc == Z_STREAM_END) {
            // gzip files may hold several members one after the other.
            if (members && (z.avail_in > 0 || in.peek() != EOF)) {
                // The reset leaves the input pointers alone, so the next member starts with the
                // bytes still in the buffer.
                inflateReset(&z);
            } else {
                ended = true;
            }
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            corrupt = true;
            break;
        }
    }
    // Released before the refusals below, which throw and would otherwise leak zlib's state.
    inflateEnd(&z);
    if (corrupt) {
        refuse(path, "the compressed data is corrupt");
    }
    if (wholeStream && total > most) {
        refuse(path, "the compressed data holds far more than the header declares (over " +
                         std::to_string(most) + " bytes, the header declares " +
                         std::to_string(need) + ")");
    }
    // A total below need is not refused here but returned, so that the caller can report how much
    // is missing.
    if (wholeStream && total >= need && !ended) {
        refuse(path,
               "the compressed data is cut short (it ends before its end-of-stream mark "
               "and check sum)");
    }
    return total;
}

}  // namespace

std::uint64_t gzipLength(const std::string &path, const fs::path &file, std::uint64_t need) {
    std::ifstream in(file, std::ios::binary);
    unsigned char magic[2] = {};
    if (!in.read(reinterpret_cast<char *>(magic), 2) || magic[0] != 0x1f || magic[1] != 0x8b) {
        refuse(path, file.filename().string() + " is not gzip-compressed data");
    }
    // The trailer of the usual single-member file holds the length mod 2^32: when it says
    // exactly what is needed, the stream is not decompressed here (the reader checks its CRC).
    unsigned char trailer[4] = {};
    in.seekg(-4, std::ios::end);
    if (in.read(reinterpret_cast<char *>(trailer), 4)) {
        const std::uint32_t size = std::uint32_t(trailer[0]) | std::uint32_t(trailer[1]) << 8 |
                                   std::uint32_t(trailer[2]) << 16 |
                                   std::uint32_t(trailer[3]) << 24;
        // Only the low 32 bits can be compared: a need of 2^32 + 2048 matches a trailer of 2048.
        // Up to 1024 bytes the data is inflated anyway, which costs little.
        if (need > 1024 && size == static_cast<std::uint32_t>(need)) {
            return need;
        }
    }
    // A failed trailer read leaves the stream in an error state, in which seekg would do nothing.
    in.clear();
    in.seekg(0);
    // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper only.
    return inflateCount(path, in, need, 15 + 16, true);
}

std::uint64_t zlibLength(const std::string &path, const fs::path &file, std::uint64_t offset,
                         std::uint64_t need) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // Adding 32 lets zlib recognise a zlib or a gzip header by itself. The data is one stream here
    // and must reach its end mark.
    return inflateCount(path, in, need, 15 + 32, false, true);
}

void countVoxels(const std::string &path, long long n, std::uint64_t &voxels) {
    if (n <= 0) {
        refuse(path, n == 0 ? "the header declares an empty image"
                            : "the header declares a negative size (" + std::to_string(n) + ")");
    }
    const auto u = static_cast<std::uint64_t>(n);
    // Dividing instead of multiplying keeps the test itself from overflowing. What passes leaves
    // room for 16 bytes per voxel in 64 bits. The caller starts voxels at 1, and n is positive
    // here, so the division is defined.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        voxels > std::numeric_limits<std::uint64_t>::max() / u / 16) {
        refuse(path, "the header declares an impossible size");
    }
    voxels *= u;
}

std::uint64_t declaredVoxels(const std::string &path, const std::vector<long long> &dims) {
    if (dims.size() < 2) {
        refuse(path, "not a 2-D or 3-D image (" + std::to_string(dims.size()) + " dimension)");
    }
    std::uint64_t voxels = 1;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        countVoxels(path, dims[d], voxels);
        // Further dimensions are allowed only with size 1: 64 x 64 x 30 x 1 passes, 64 x 64 x 30 x
        // 2 is refused.
        if (d >= 3 && dims[d] != 1) {
            refuse(path, "not a 2-D or 3-D image (" + std::to_string(dims.size()) + " dimensions)");
        }
    }
    return voxels;
}

void requireData(const std::string &path, const std::string &what, std::uint64_t present,
                 std::uint64_t needed) {
    if (present < needed) {
        refuse(path, what + " is truncated (" + std::to_string(present) +
                         " bytes, the header declares " + std::to_string(needed) + ")");
    }
}

void requireFinite(const std::string &path, const std::string &what, double v) {
    if (!std::isfinite(v)) {
        refuse(path, "the header's " + what + " is not a finite number");
    }
}

double determinant(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void requireSpanningAxes(const std::string &path, const std::string &what,
                         const std::vector<double> &v) {
    // Anything but three axes of three components is left unchecked.
    if (v.size() != 9) {
        return;
    }
    const double det = determinant(v.data());
    const auto length = [&v](int i) {
        return std::sqrt(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2]);
    };
    // Scaling by the three lengths makes the test independent of the axes' size: perpendicular
    // axes of length 0.001 have a determinant of 1e-9, against a limit of 1e-15. The negated
    // comparison also refuses a zero axis (0 > 0 is false) and NaN.
    if (!(std::abs(det) > 1e-6 * length(0) * length(3) * length(6))) {
        refuse(path, "the header's " + what +
                         " lie in one plane (their determinant is 0), so they give no "
                         "orientation");
    }
}

void requirePlausibleSpacing(const std::string &path, const std::string &what, double v) {
    // Takes the absolute value, so a negative spacing is judged by its size and zero passes; NaN
    // is refused through the negation.
    if (!(std::abs(v) <= kMostSpacing)) {
        refuse(path, "the header's " + what + " (" + shortText(v) + " mm) is more than " +
                         shortText(kMostSpacing) + " mm");
    }
}

void requirePlausiblePosition(const std::string &path, const std::string &what, double v) {
    if (!(std::abs(v) <= kFarthestPosition)) {
        refuse(path, "the header's " + what + " (" + shortText(v) + " mm) lies beyond 10^6 mm");
    }
}

bool parseInteger(const std::string &text, long long &value) {
    if (text.empty()) {
        return false;
    }
    // strtoll reports a number out of range through errno, which keeps older errors unless
    // cleared. The end test below then refuses trailing text such as "12a".
    errno = 0;
    char *end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool parseNumber(const std::string &text, double &value) {
    // Not strtod: the window's process follows the user's locale, where "0.7" may stop at the
    // point. A leading '+' (DICOM decimal strings allow it) is taken as from_chars does not.
    const char *first = text.data();
    const char *last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    // Refuses a lone "+", and "+-5", which would read as -5 once the plus is skipped.
    if (first == last || (*first == '-' && text.front() == '+')) {
        return false;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be used up, so "1.5mm" fails. from_chars does accept "inf" and "nan", so
    // callers that need a finite value must test for it.
    return error == std::errc() && end == last;
}

std::vector<std::string> words(const std::string &text, const char *separators) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        // strchr also finds the terminating zero of separators, hence the test for '\0'. Runs of
        // separators yield no empty words: "1, 2" split at "," gives "1" and "2".
        if (std::isspace(static_cast<unsigned char>(c)) ||
            (c != '\0' && std::strchr(separators, c))) {
            if (!word.empty()) {
                out.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

std::optional<AnalyzePair> analyzePair(const fs::path &file) {
    const std::string name = lowerCase(file.filename().string());
    // A capital letter in the extension makes the upper-case spellings of the partner file come
    // first.
    const bool upper = file.extension().string() != lowerCase(file.extension().string());
    const auto firstExisting = [](const fs::path &base, std::initializer_list<const char *> exts) {
        for (const char *ext : exts) {
            fs::path candidate = base;
            candidate += ext;
            std::error_code ec;
            // exists follows links and is false for a dangling one. Counting the link as found
            // lets a later check name it, instead of moving on to another spelling.
            if (fs::exists(candidate, ec) || fs::is_symlink(candidate, ec)) {
                return candidate;
            }
        }
        // With no candidate present the first spelling is returned, so the pair still names a file
        // that can be reported as missing.
        fs::path fallback = base;
        fallback += *exts.begin();
        return fallback;
    };
    fs::path base = file;
    base.replace_extension();
    if (endsWith(name, ".hdr")) {
        return AnalyzePair{file, upper
                                     ? firstExisting(base, {".IMG", ".img", ".IMG.GZ", ".img.gz"})
                                     : firstExisting(base, {".img", ".IMG", ".img.gz", ".IMG.GZ"})};
    }
    if (endsWith(name, ".img") || endsWith(name, ".img.gz")) {
        if (endsWith(name, ".gz")) {
            // For "scan.img.gz" the first removal left "scan.img"; this one leaves "scan", to
            // which the header's extension is added.
            base.replace_extension();
        }
        return AnalyzePair{
            upper ? firstExisting(base, {".HDR", ".hdr"}) : firstExisting(base, {".hdr", ".HDR"}),
            file};
    }
    return std::nullopt;
}

}  // namespace orvane::check
