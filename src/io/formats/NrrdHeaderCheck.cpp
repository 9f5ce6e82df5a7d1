// NRRD headers (.nrrd with the data attached or detached, .nhdr naming a data file).
#include <fstream>
#include <map>

#include "formats/HeaderCheckSupport.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

// The match is exact, because decodeNrrdHeader lower-cases field names but leaves values as they
// are. A name outside the table gives 0, which checkNrrdFile turns into a refusal.
int typeBytes(const std::string &type) {
    static const std::map<std::string, int> bytes = {{"signed char", 1},
                                                     {"int8", 1},
                                                     {"int8_t", 1},
                                                     {"uchar", 1},
                                                     {"unsigned char", 1},
                                                     {"uint8", 1},
                                                     {"uint8_t", 1},
                                                     {"short", 2},
                                                     {"short int", 2},
                                                     {"signed short", 2},
                                                     {"signed short int", 2},
                                                     {"int16", 2},
                                                     {"int16_t", 2},
                                                     {"ushort", 2},
                                                     {"unsigned short", 2},
                                                     {"unsigned short int", 2},
                                                     {"uint16", 2},
                                                     {"uint16_t", 2},
                                                     {"int", 4},
                                                     {"signed int", 4},
                                                     {"int32", 4},
                                                     {"int32_t", 4},
                                                     {"uint", 4},
                                                     {"unsigned int", 4},
                                                     {"uint32", 4},
                                                     {"uint32_t", 4},
                                                     {"longlong", 8},
                                                     {"long long", 8},
                                                     {"long long int", 8},
                                                     {"signed long long", 8},
                                                     {"signed long long int", 8},
                                                     {"int64", 8},
                                                     {"int64_t", 8},
                                                     {"ulonglong", 8},
                                                     {"unsigned long long", 8},
                                                     {"unsigned long long int", 8},
                                                     {"uint64", 8},
                                                     {"uint64_t", 8},
                                                     {"float", 4},
                                                     {"double", 8}};
    const auto it = bytes.find(type);
    return it == bytes.end() ? 0 : it->second;
}

// Every number inside a "(a,b,c) (d,e,f)" or "a b c" value must be finite ("none" aside).
void requireFiniteVectors(const std::string &path, const std::string &key,
                          const std::string &value) {
    for (const std::string &w : check::words(value, "(),")) {
        if (w == "none") {
            continue;
        }
        double v;
        if (!check::parseNumber(w, v)) {
            refuse(path, "the header's " + key + " holds \"" + w + "\", not a number");
        }
        check::requireFinite(path, key, v);
    }
}

// The numbers of the space directions ("none" aside): three axes when there are nine.
std::vector<double> directionNumbers(const std::string &value) {
    std::vector<double> v;
    for (const std::string &w : check::words(value, "(),")) {
        double x;
        // Words that do not parse are skipped without a message, since checkNrrdFile has already
        // run requireFiniteVectors on the same value. "none (1,0,0) (0,1,0) (0,0,1)" gives nine
        // numbers.
        if (w != "none" && check::parseNumber(w, x)) {
            v.push_back(x);
        }
    }
    return v;
}

// Offset of the byte after `lines` line ends from `start`; refuses a file with fewer.
std::uint64_t skipLines(const std::string &path, const fs::path &file, std::uint64_t start,
                        long long lines) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start));
    std::uint64_t at = start;
    std::string line;
    for (long long i = 0; i < lines; ++i) {
        if (!std::getline(in, line)) {
            refuse(path, "the data file " + file.filename().string() + " has fewer than the " +
                             std::to_string(lines) + " lines the header says to skip");
        }
        // getline drops the line feed, which the 1 puts back, but keeps a carriage return: from
        // 100, "abc" with CR and LF has size 4 and leads to 105. A last line without a line feed
        // gives an offset one past the end, so compare the result with the file's size before
        // subtracting.
        at += line.size() + 1;
    }
    return at;
}

// The header decoded: its fields by their canonical names, where it ends.
struct NrrdHeader {
    std::map<std::string, std::string> fields;
    std::uint64_t consumed = 0;  // bytes of the header, with the blank line that ends it
    bool ended = false;          // a blank line ends it (attached data follows)

    std::string field(const std::string &key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};

// Expects a lower-cased key. Both spellings of a field must end under one name, because the checks
// look up only the spaced one: an unmapped "datafile" would make dataOf take the data as attached.
std::string canonicalKey(const std::string &key) {
    if (key == "datafile" || key == "data file") {
        return "data file";
    }
    if (key == "lineskip" || key == "line skip") {
        return "line skip";
    }
    if (key == "byteskip" || key == "byte skip") {
        return "byte skip";
    }
    if (key == "spacedirections" || key == "space directions") {
        return "space directions";
    }
    if (key == "spaceorigin" || key == "space origin") {
        return "space origin";
    }
    return key;
}

NrrdHeader decodeNrrdHeader(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Seven characters are compared, so the version digit may be anything; a shorter line compares
    // unequal and is refused too.
    if (!std::getline(in, line) || line.compare(0, 7, "NRRD000") != 0) {
        refuse(path, "not a NRRD header (no NRRD000X mark)");
    }
    NrrdHeader header;
    header.consumed = line.size() + 1;
    while (std::getline(in, line)) {
        header.consumed += line.size() + 1;
        // Tested before the blank line is looked for, so a header of more than 1,048,576 bytes is
        // refused even if it ends properly.
        if (header.consumed > (1u << 20)) {
            refuse(path, "not a NRRD header (no end of the header in its first megabyte)");
        }
        // The carriage return goes only after the line was counted, so consumed stays a true file
        // offset, and a line of CR alone becomes the blank line that ends the header.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            header.ended = true;
            break;
        }
        // Comments and key:=value pairs are passed over before the search for a colon and a space,
        // which "key:=value" lacks and would be refused for.
        if (line[0] == '#' || line.find(":=") != std::string::npos) {
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string::npos) {
            refuse(path, "not a NRRD header (the line \"" + line.substr(0, 40) +
                             "\" is not FIELD: VALUE)");
        }
        // The split is at the first colon and space, so a value may hold more of them. The value
        // keeps its case, which file names need, and a field given twice keeps its last value.
        header.fields[canonicalKey(check::lowerCase(line.substr(0, colon)))] =
            line.substr(colon + 2);
    }
    return header;
}

// Returns the sizes in header order, as many as the dimension and so at least one. Only their form
// and number are settled here; checkNrrdFile hands the values themselves to countVoxels and
// declaredVoxels.
std::vector<long long> checkedSizes(const std::string &path, const NrrdHeader &h) {
    long long dimension;
    if (!check::parseInteger(h.field("dimension"), dimension) || dimension < 1 || dimension > 16) {
        refuse(path, "the header declares dimension: " + h.field("dimension"));
    }
    std::vector<long long> sizes;
    for (const std::string &w : check::words(h.field("sizes"))) {
        long long n;
        if (!check::parseInteger(w, n)) {
            refuse(path, "the header's sizes hold \"" + w + "\", not a whole number");
        }
        sizes.push_back(n);
    }
    if (static_cast<long long>(sizes.size()) != dimension) {
        refuse(path, "the header declares dimension " + std::to_string(dimension) + " but " +
                         std::to_string(sizes.size()) + " sizes");
    }
    return sizes;
}

// Where the data lies: the file, whether it is the header's own, its size.
struct NrrdData {
    fs::path file;
    bool attached = false;
    std::uint64_t size = 0;
};

NrrdData dataOf(const std::string &path, const NrrdHeader &h) {
    const std::string dataField = h.field("data file");
    const auto dataWords = check::words(dataField);
    // Besides LIST, a numbered pattern such as "slice%03d.raw 1 100 1" names several files; it
    // shows by having more than one word.
    if (dataField.compare(0, 4, "LIST") == 0 || dataWords.size() > 1) {
        refuse(path, "a NRRD whose data is spread over several files is not supported");
    }
    NrrdData data;
    data.attached = dataField.empty();
    // Attached data starts right after the blank line, so without one there is no place to look
    // for it. A detached header may simply end with its file.
    if (data.attached && !h.ended) {
        refuse(path, "the NRRD header ends without its data");
    }
    data.file = data.attached ? fs::path(path) : fs::path(dataField);
    // A relative name is taken from the header's folder, not the working directory: /scans/a.nhdr
    // naming a.raw leads to /scans/a.raw.
    if (!data.attached && data.file.is_relative()) {
        data.file = fs::path(path).parent_path() / data.file;
    }
    data.size = check::dataFileSize(path, data.file);
    return data;
}

// The data holds `values` values of `bytesPerValue` bytes after the skipped lines and bytes.
void checkDataPresent(const std::string &path, const NrrdHeader &h, const NrrdData &data,
                      std::uint64_t values, int bytesPerValue) {
    long long lineSkip = 0, byteSkip = 0;
    if (!h.field("line skip").empty() &&
        (!check::parseInteger(h.field("line skip"), lineSkip) || lineSkip < 0)) {
        refuse(path, "the header declares line skip: " + h.field("line skip"));
    }
    // An absent skip stays 0. -1 is let through because NRRD gives it a meaning for raw data: the
    // values are the last bytes of the file.
    if (!h.field("byte skip").empty() &&
        (!check::parseInteger(h.field("byte skip"), byteSkip) || byteSkip < -1)) {
        refuse(path, "the header declares byte skip: " + h.field("byte skip"));
    }
    const std::uint64_t start =
        skipLines(path, data.file, data.attached ? h.consumed : 0, lineSkip);
    const std::uint64_t bytes = values * static_cast<std::uint64_t>(bytesPerValue);
    const std::uint64_t size = data.size;
    const std::string what =
        data.attached ? "the data in the file" : "the data file " + data.file.filename().string();
    const std::string encoding = check::lowerCase(h.field("encoding"));
    if (encoding == "raw") {
        // With 300 header bytes, no line skip and a byte skip of 10, from is 310 and a file of
        // 1310 bytes leaves 1000. With -1 the start plays no part and the whole file's size is
        // compared.
        const std::uint64_t from =
            byteSkip == -1 ? 0 : start + static_cast<std::uint64_t>(byteSkip);
        // A from beyond the end counts as 0 bytes, as the unsigned subtraction would otherwise
        // wrap to a huge size.
        check::requireData(path, what, size > from ? size - from : 0, bytes);
    } else if (encoding == "gz" || encoding == "gzip") {
        // This also keeps -1 out of the sums below, where the cast to unsigned would turn it into
        // the largest 64-bit value.
        if (byteSkip == -1) {
            refuse(path, "the header declares byte skip: -1 for compressed data");
        }
        // Line skip applies to the compressed file, byte skip to the decompressed stream, which
        // must therefore hold the skipped bytes and the data: 1000 bytes of values after a skip of
        // 16 need 1016.
        check::requireData(
            path, what + " (decompressed)",
            start < size ? check::zlibLength(path, data.file, start, bytes + byteSkip) : 0,
            bytes + static_cast<std::uint64_t>(byteSkip));
    } else if (encoding == "txt" || encoding == "text" || encoding == "ascii" ||
               encoding == "hex" || encoding == "bz2" || encoding == "bzip2") {
        // Text and bzip2 data: the reader counts the values itself and fails on short data.
        check::requireData(path, what, size > start ? size - start : 0, values);
    } else {
        refuse(path, "its data encoding (" + h.field("encoding") + ") is not supported");
    }
}

}  // namespace

// The header is checked on its own first and the data last, so a header that makes no sense is
// refused before its data file is looked for.
DeclaredImage checkNrrdFile(const std::string &path) {
    const NrrdHeader h = decodeNrrdHeader(path);
    const std::vector<long long> sizes = checkedSizes(path, h);
    const int bytesPerValue = typeBytes(h.field("type"));
    if (bytesPerValue == 0) {
        refuse(path, "its voxel type (type: " + h.field("type") + ") is not supported");
    }
    requireFiniteVectors(path, "space directions", h.field("space directions"));
    requireFiniteVectors(path, "space origin", h.field("space origin"));
    check::requireSpanningAxes(path, "space directions",
                               directionNumbers(h.field("space directions")));
    // A first axis of another kind than space or time holds the components of a voxel.
    std::uint64_t values = 1;
    // values runs over all axes, components included, as the data must hold them all; voxels
    // further down covers the spatial axes only.
    for (const long long n : sizes) {
        check::countVoxels(path, n, values);
    }
    std::vector<long long> spatial = sizes;
    std::uint64_t components = 1;
    const auto kinds = check::words(h.field("kinds"));
    const std::string firstKind = kinds.empty() ? "domain" : kinds.front();
    // With four or more axes the first is taken as components whatever its kind; with fewer, only
    // when its kind says so. Sizes "3 256 256 100" of short give 3 components, spatial 256 256 100
    // and 6 bytes a voxel. Missing kinds count as "domain", so a plain 512 512 40 keeps its three
    // axes.
    if (sizes.size() > 3 || (firstKind != "domain" && firstKind != "space" && firstKind != "time" &&
                             firstKind != "???" && firstKind != "none")) {
        components = static_cast<std::uint64_t>(spatial.front());
        spatial.erase(spatial.begin());
    }
    const std::uint64_t voxels = check::declaredVoxels(path, spatial);
    const NrrdData data = dataOf(path, h);
    checkDataPresent(path, h, data, values, bytesPerValue);
    return {voxels, components * static_cast<std::uint64_t>(bytesPerValue), spatial};
}

}  // namespace orvane
