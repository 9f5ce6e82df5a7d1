#include "VolumeWriter.h"

#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvane {
namespace {

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files a write to `path` leaves: the path itself and, for an Analyze header, its image.
std::vector<fs::path> writtenFiles(const fs::path &path) {
    if (path.extension() == ".hdr") {
        fs::path image = path;
        image.replace_extension(".img");
        return {path, image};
    }
    return {path};
}

// A name beside `path` with the same extension, unique to this write.
fs::path temporaryName(const fs::path &path) {
    static std::atomic<int> counter{0};
    const std::string ext = endsWith(path.string(), ".nii.gz") ? ".nii.gz" : path.extension().string();
    std::string stem = path.filename().string();
    stem.resize(stem.size() - ext.size());
    return path.parent_path() / ("." + stem + ".part" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter++) + ext);
}

}  // namespace

void writeByteVolume(const ByteImage *image, const std::string &path) {
    const fs::path target(path);
    const fs::path temporary = temporaryName(target);
    const auto removeTemporary = [&] {
        std::error_code ec;
        for (const auto &f : writtenFiles(temporary)) {
            fs::remove(f, ec);
        }
    };

    auto writer = itk::ImageFileWriter<ByteImage>::New();
    if (endsWith(path, ".hdr") || endsWith(path, ".nii") || endsWith(path, ".nii.gz")) {
        writer->SetImageIO(itk::NiftiImageIO::New());
    }
    writer->SetInput(image);
    writer->SetFileName(temporary.string());
    try {
        writer->Update();
    } catch (const itk::ExceptionObject &e) {
        removeTemporary();
        throw VolumeWriteError(path + ": " + e.GetDescription());
    }
    // ITK's NIfTI writer reports some failures only on the console: check what it left.
    std::error_code ec;
    for (const auto &f : writtenFiles(temporary)) {
        if (!fs::is_regular_file(f, ec) || fs::file_size(f, ec) == 0) {
            removeTemporary();
            throw VolumeWriteError(path + ": cannot be written in " + target.parent_path().string());
        }
    }
    const auto from = writtenFiles(temporary);
    const auto to = writtenFiles(target);
    for (const auto &f : to) {
        if (fs::is_directory(f, ec)) {
            removeTemporary();
            throw VolumeWriteError(f.string() + ": cannot be written, a folder of that name exists");
        }
    }
    // The header last: a reader finds no header before its image is complete.
    for (std::size_t i = from.size(); i-- > 0;) {
        fs::rename(from[i], to[i], ec);
        if (ec) {
            removeTemporary();
            throw VolumeWriteError(to[i].string() + ": cannot be written (" + ec.message() + ")");
        }
    }
}

}  // namespace orvane
