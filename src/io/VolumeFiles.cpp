/*
 * Works out which files a volume path stands for, and whether two such lists have a file in
 * common. volumeFiles expands a folder, an Analyze name or a header with detached data into a
 * list; for reading, the data file's name comes from the header, for writing it is derived from
 * the target's name. The listed files need not exist. sharedFile compares two lists pair by pair,
 * by normalised path and by file identity.
 */
#include "VolumeFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "formats/HeaderCheckSupport.h"
#include "formats/MetaImageHeader.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

// The "data file:" of a detached NRRD header, or "" (data attached, or no header to read).
std::string nrrdDataFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A blank line ends an NRRD header, and attached voxels may follow it, so the scan stops
    // there; "\r" is that blank line in a file with CRLF endings.
    for (int lines = 0; lines < 4096 && std::getline(in, line) && !line.empty() && line != "\r";
         ++lines) {
        for (const char *key : {"data file:", "datafile:"}) {
            if (check::lowerCase(line).rfind(key, 0) == 0) {
                // Cut from the original line, not the lower-cased one, so the file name keeps its
                // case.
                std::string value = line.substr(std::string(key).size());
                value.erase(0, value.find_first_not_of(" \t"));
                // For a blank value the string is already empty here; npos + 1 wraps to 0 and ""
                // is returned.
                value.erase(value.find_last_not_of(" \t\r") + 1);
                return value;
            }
        }
    }
    return {};
}

std::string comparable(const fs::path &p) {
    std::error_code ec;
    // Resolves symbolic links in the part of the path that exists, so a target not yet written can
    // be compared too.
    fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) {
        full = fs::absolute(p, ec).lexically_normal();
    }
    // Ignoring case makes "Scan.hdr" and "scan.hdr" count as one file, even where the file system
    // tells them apart.
    return check::lowerCase(full.string());
}

}  // namespace

std::vector<fs::path> volumeFiles(const std::string &path, bool written) {
    std::error_code ec;
    const fs::path p(path);
    if (!written && fs::is_directory(p, ec)) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(p, ec)) {
            if (entry.is_regular_file(ec)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }
    const std::string name = check::lowerCase(p.filename().string());
    for (const char *ext : {".hdr.gz", ".img.gz", ".hdr", ".img"}) {
        if (check::endsWith(name, ext) && name.size() > std::string(ext).size()) {
            // Any member of the pair stands for all four names: "a/Scan.IMG.GZ" gives the stem
            // "a/Scan", with its case kept.
            const std::string stem = path.substr(0, path.size() - std::string(ext).size());
            return {stem + ".hdr", stem + ".img", stem + ".hdr.gz", stem + ".img.gz"};
        }
    }
    std::vector<fs::path> files{p};
    const bool mhd = check::endsWith(name, ".mhd"), nhdr = check::endsWith(name, ".nhdr");
    // An existing header at the target says nothing about the coming write, so the data file is
    // taken to be the target's name with .raw.
    if (written && (mhd || nhdr)) {
        files.push_back(fs::path(p).replace_extension(".raw"));
    } else if (!written && (mhd || check::endsWith(name, ".mha"))) {
        try {
            const MetaImageHeader h = parseMetaImageHeader(path);
            // LOCAL means the voxels follow the header in the same file, which is already listed.
            if (!h.dataFile.empty() && h.dataFile != "LOCAL") {
                files.push_back(p.parent_path() / h.dataFile);
            }
        } catch (...) {
            // A header that cannot be parsed is refused by the read itself.
        }
    } else if (!written && (nhdr || check::endsWith(name, ".nrrd"))) {
        const fs::path data = nrrdDataFile(path);
        if (!data.empty()) {
            files.push_back(data.is_relative() ? p.parent_path() / data : data);
        }
    }
    return files;
}

fs::path sharedFile(const std::vector<fs::path> &a, const std::vector<fs::path> &b) {
    for (const fs::path &x : a) {
        for (const fs::path &y : b) {
            std::error_code ec;
            // The text comparison also works for files that do not exist; equivalent adds existing
            // files reached by different names, such as hard links.
            if (comparable(x) == comparable(y) || fs::equivalent(x, y, ec)) {
                return x;
            }
        }
    }
    return {};
}

}  // namespace orvane
