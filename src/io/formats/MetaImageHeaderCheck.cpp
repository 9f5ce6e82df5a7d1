// MetaImage headers (.mha with the data inside, .mhd naming a data file).
#include <fstream>
#include <map>

#include "formats/HeaderCheckSupport.h"
#include "formats/MetaImageHeader.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using check::refuse;

int elementBytes(const std::string &type) {
    static const std::map<std::string, int> bytes = {
        {"MET_CHAR", 1},      {"MET_UCHAR", 1},      {"MET_SHORT", 2}, {"MET_USHORT", 2},
        {"MET_INT", 4},       {"MET_UINT", 4},       {"MET_LONG", 4},  {"MET_ULONG", 4},
        {"MET_LONG_LONG", 8}, {"MET_ULONG_LONG", 8}, {"MET_FLOAT", 4}, {"MET_DOUBLE", 8}};
    const auto it = bytes.find(type);
    return it == bytes.end() ? 0 : it->second;
}

bool isTrue(const std::string &v) {
    const std::string l = check::lowerCase(v);
    return l == "true" || l == "1" || l == "yes";
}

std::vector<double> numbers(const std::string &path, const std::string &key,
                            const std::string &value) {
    std::vector<double> out;
    for (const std::string &w : check::words(value)) {
        double v;
        if (!check::parseNumber(w, v)) {
            refuse(path, "the header's " + key + " holds \"" + w + "\", not a number");
        }
        check::requireFinite(path, key, v);
        out.push_back(v);
    }
    return out;
}

// Takes one KEY = VALUE line's field into h (ndims apart: -2 until NDims comes). True for
// ElementDataFile, the header's last field.
bool takeField(const std::string &path, const std::string &key,
               const std::vector<std::string> &valueWords, MetaImageHeader &h, long long &ndims) {
    std::string value;
    for (const auto &w : valueWords) {
        value += (value.empty() ? "" : " ") + w;
    }
    if (key == "NDims") {
        if (!check::parseInteger(value, ndims) || ndims < 1 || ndims > 10) {
            refuse(path, "the header declares NDims = " + value + "; a volume has 2 or 3");
        }
    } else if (key == "DimSize") {
        for (const auto &w : valueWords) {
            long long n;
            if (!check::parseInteger(w, n)) {
                refuse(path, "the header's DimSize holds \"" + w + "\", not a whole number");
            }
            h.dims.push_back(n);
        }
    } else if (key == "ElementType") {
        h.elementType = value;
        h.componentBytes = elementBytes(value);
    } else if (key == "ElementNumberOfChannels") {
        if (!check::parseInteger(value, h.channels) || h.channels < 1 || h.channels > 4) {
            refuse(path, "the header declares " + value + " channels per voxel");
        }
    } else if (key == "BinaryData") {
        h.binary = isTrue(value);
    } else if (key == "CompressedData") {
        h.compressed = isTrue(value);
    } else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB") {
        h.msb = isTrue(value);
    } else if (key == "HeaderSize") {
        if (!check::parseInteger(value, h.headerSize) || h.headerSize < -1) {
            refuse(path, "the header declares HeaderSize = " + value);
        }
    } else if (key == "ElementSpacing" || (key == "ElementSize" && h.spacing.empty())) {
        h.spacing = numbers(path, key, value);
        for (const double v : h.spacing) {
            check::requirePlausibleSpacing(path, key, v);
            if (v == 0) {
                refuse(path, "the header's " + key + " holds 0 mm: its voxels have no size");
            }
        }
    } else if (key == "Offset" || key == "Position" || key == "Origin") {
        h.offset = numbers(path, key, value);
        for (const double v : h.offset) {
            check::requirePlausiblePosition(path, key, v);
        }
    } else if (key == "TransformMatrix" || key == "Rotation" || key == "Orientation") {
        h.matrix = numbers(path, key, value);
        check::requireSpanningAxes(path, key + " axes", h.matrix);
    } else if (key == "ElementDataFile") {
        h.dataFile = value;
        return true;
    }
    return false;
}

// The fields a volume needs are there and agree.
void checkComplete(const std::string &path, const MetaImageHeader &h, long long ndims) {
    if (ndims == -2) {
        refuse(path, "the MetaImage header declares no NDims");
    }
    if (static_cast<long long>(h.dims.size()) != ndims) {
        refuse(path, "the header declares NDims = " + std::to_string(ndims) + " but " +
                         std::to_string(h.dims.size()) + " sizes in DimSize");
    }
    if (h.componentBytes == 0) {
        refuse(path, "its voxel type (ElementType " +
                         (h.elementType.empty() ? std::string("missing") : h.elementType) +
                         ") is not supported");
    }
    if (!h.spacing.empty() && h.spacing.size() < h.dims.size() && h.dims.size() <= 3) {
        refuse(path, "the header's ElementSpacing has fewer values than NDims");
    }
    if (h.dataFile.empty()) {
        refuse(path, "the header's ElementDataFile is empty");
    }
}

}  // namespace

MetaImageHeader parseMetaImageHeader(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(path, "the file cannot be opened");
    }
    MetaImageHeader h;
    long long ndims = -2;
    bool sawDataFile = false;
    std::string line;
    std::uint64_t consumed = 0;
    constexpr std::uint64_t kMaxHeader = 1 << 20;
    while (!sawDataFile && std::getline(in, line)) {
        consumed += line.size() + 1;
        if (consumed > kMaxHeader) {
            refuse(path, "not a MetaImage header (no ElementDataFile in its first megabyte)");
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            if (line.find_first_not_of(" \t") == std::string::npos) {
                continue;
            }
            refuse(path, "not a MetaImage header (the line \"" + line.substr(0, 40) +
                             "\" is not KEY = VALUE)");
        }
        const auto keyWords = check::words(line.substr(0, eq));
        const std::string key = keyWords.empty() ? "" : keyWords.front();
        sawDataFile = takeField(path, key, check::words(line.substr(eq + 1)), h, ndims);
    }
    if (!sawDataFile) {
        refuse(path, "not a MetaImage header (no ElementDataFile)");
    }
    h.dataStart = consumed;
    checkComplete(path, h, ndims);
    return h;
}

DeclaredImage checkMetaImageFile(const std::string &path) {
    const MetaImageHeader h = parseMetaImageHeader(path);
    const std::uint64_t voxels = check::declaredVoxels(path, h.dims);
    const std::uint64_t bytesPerVoxel =
        static_cast<std::uint64_t>(h.componentBytes) * static_cast<std::uint64_t>(h.channels);
    if (h.dataFile == "LIST" || h.dataFile.find('%') != std::string::npos ||
        check::words(h.dataFile).size() > 1) {
        refuse(path, "a MetaImage whose data is spread over several files is not supported");
    }
    const bool local = h.dataFile == "LOCAL";
    // With the data in the header's own file its start is the line after ElementDataFile; a
    // HeaderSize would move the library's read elsewhere (past the data or into the header).
    if (local && h.headerSize > 0) {
        refuse(path, "the header declares HeaderSize = " + std::to_string(h.headerSize) +
                         " for data in the header's own file (ElementDataFile = LOCAL)");
    }
    const fs::path data = local ? fs::path(path) : fs::path(path).parent_path() / h.dataFile;
    const std::uint64_t size = check::dataFileSize(path, data);
    const std::uint64_t start = local ? h.dataStart : (h.headerSize > 0 ? h.headerSize : 0);
    const std::uint64_t bytes = voxels * bytesPerVoxel;
    const std::string what =
        local ? "the data in the file" : "the data file " + data.filename().string();
    if (!h.binary) {
        // Numbers as text: at least one character per value; the reader counts them.
        check::requireData(path, what, size > start ? size - start : 0, voxels * h.channels);
    } else if (h.compressed) {
        check::requireData(path, what + " (decompressed)",
                           start <= size ? check::zlibLength(path, data, start, bytes) : 0, bytes);
    } else if (h.headerSize == -1) {
        check::requireData(path, what, size, bytes);
    } else {
        check::requireData(path, what, size > start ? size - start : 0, bytes);
    }
    return {voxels, bytesPerVoxel, h.dims};
}

}  // namespace orvane
