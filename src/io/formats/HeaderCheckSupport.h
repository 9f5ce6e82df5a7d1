#pragma once

// Helpers shared by the per-format header checks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/HeaderCheck.h"

namespace orvane::check {

[[noreturn]] void refuse(const std::string &path, const std::string &reason);

std::string lowerCase(std::string s);
// A number as a message shows it: up to 6 significant digits ("%g").
std::string shortText(double value);
bool endsWith(const std::string &s, const std::string &tail);

// The size of a data file named by a header; refuses one that is missing, a folder, a device
// or a pipe. `what` names it in the message ("its data file", "its image file").
std::uint64_t dataFileSize(const std::string &path, const std::filesystem::path &data,
                           const std::string &what = "its data file");

// Bytes a gzip file decompresses to, counted up to `need` (counting stops there; the reader
// inflates the whole stream and checks it). Refuses data that is not compressed or is corrupt.
std::uint64_t gzipLength(const std::string &path, const std::filesystem::path &file,
                         std::uint64_t need);
// Bytes the zlib or gzip stream at `offset` decompresses to, inflated to its end: refuses a
// stream that is corrupt, fails its check sum or length, ends without its end-of-stream mark,
// or holds far more than `need`.
std::uint64_t zlibLength(const std::string &path, const std::filesystem::path &file,
                         std::uint64_t offset, std::uint64_t need);

// Multiplies voxels by one declared dimension n; refuses 0 and sizes beyond 2^31 per axis or
// overflowing.
void countVoxels(const std::string &path, long long n, std::uint64_t &voxels);

// Refuses a declared size of dims (more than 3 dimensions only with the extra ones 1, at least
// 2 dimensions). Returns the voxel count.
std::uint64_t declaredVoxels(const std::string &path, const std::vector<long long> &dims);

// Refuses when bytes present < needed, with "truncated" and both figures.
void requireData(const std::string &path, const std::string &what, std::uint64_t present,
                 std::uint64_t needed);

// Refuses a header value that is not a finite number; `what` names it.
void requireFinite(const std::string &path, const std::string &what, double v);

// The determinant of a 3 x 3 matrix, row by row.
double determinant(const double m[9]);

// Refuses three axes (nine numbers, row by row) that lie in one plane or on one line; any
// other count is left to the reader.
void requireSpanningAxes(const std::string &path, const std::string &what,
                         const std::vector<double> &nine);

// Where no scan lies, and where libraries loop or abort on the numbers: a voxel spacing above
// kMostSpacing mm, a position (origin) beyond kFarthestPosition mm from the scanner's centre.
constexpr double kMostSpacing = 1000.0;
constexpr double kFarthestPosition = 1e6;
void requirePlausibleSpacing(const std::string &path, const std::string &what, double v);
void requirePlausiblePosition(const std::string &path, const std::string &what, double v);

// Parses a whole decimal number / floating value; false when the text is not one.
bool parseInteger(const std::string &text, long long &value);
bool parseNumber(const std::string &text, double &value);
// Splits on white space (and the given extra separators).
std::vector<std::string> words(const std::string &text, const char *separators = "");

// The two files of an Analyze / NIfTI pair named by either (.hdr, .img or .img.gz, in any case):
// of the partner's spellings (.hdr / .HDR; .img, .IMG, .img.gz, .IMG.GZ) the first that exists,
// the name's own case first; the spelling of the name's case when none does. Empty for other
// names.
struct AnalyzePair {
    std::filesystem::path header, image;
};
std::optional<AnalyzePair> analyzePair(const std::filesystem::path &file);

}  // namespace orvane::check
