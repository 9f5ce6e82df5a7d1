#include "VolumeWriter.h"

#include "ParallelGzip.h"

#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkNiftiImageIO.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace orvane {
namespace {

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

fs::path folderOf(const fs::path &path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A hidden folder beside `path`, unique to this write.
fs::path stagingFolder(const fs::path &path) {
    static std::atomic<int> counter{0};
    return folderOf(path) / ("." + path.filename().string() + ".part" + std::to_string(getpid()) +
                             "-" + std::to_string(counter++));
}

// Removes the staging folder and what is left in it.
class Staging {
public:
    explicit Staging(fs::path folder) : folder_(std::move(folder)) {}
    ~Staging() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
    const fs::path &folder() const { return folder_; }

private:
    fs::path folder_;
};

// Bytes a gzip file decompresses to, or -1 when its stream is broken or ends early.
std::int64_t decompressedSize(const fs::path &path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) {
        return -1;
    }
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    int n;
    while ((n = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        total += n;
    }
    int status = Z_OK;
    gzerror(gz, &status);
    const bool broken = n < 0 || (status != Z_OK && status != Z_STREAM_END);
    return gzclose(gz) == Z_OK && !broken ? total : -1;
}

// A full disk or a file-size limit makes ITK's writers stop short, some without raising
// anything: the files must hold at least every voxel.
bool holdsAllVoxels(const std::vector<fs::path> &files, std::uint64_t voxelBytes) {
    std::uint64_t total = 0;
    for (const auto &f : files) {
        std::error_code ec;
        if (f.extension() == ".gz") {
            const std::int64_t size = decompressedSize(f);
            if (size < 0) {
                return false;
            }
            total += static_cast<std::uint64_t>(size);
        } else {
            const auto size = fs::file_size(f, ec);
            if (ec) {
                return false;
            }
            total += size;
        }
    }
    return total >= voxelBytes;
}

// Replaces the uncompressed file `plain` by its gzip stream at `packed`.
void compressStaged(const fs::path &plain, const fs::path &packed) {
    std::error_code ec;
    const auto size = fs::file_size(plain, ec);
    std::ifstream in(plain, std::ios::binary);
    if (ec || !in) {
        throw std::runtime_error(plain.string() + ": missing");
    }
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size ? size : 1]);
    if (!in.read(reinterpret_cast<char *>(bytes.get()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error(plain.string() + ": unreadable");
    }
    in.close();
    writeGzip(bytes.get(), static_cast<std::size_t>(size), packed.string());
    fs::remove(plain, ec);
}

// Writes under the final file names in a staging folder (a header keeps naming its data file by
// that name), checks what ITK left, then moves the files beside path, the named one last.
template <typename Image>
void writeVolume(const Image *image, const std::string &path) {
    checkVolumeWritable(path);
    const fs::path target(path);
    Staging staging(stagingFolder(target));
    std::error_code ec;
    if (!fs::create_directory(staging.folder(), ec)) {
        throw VolumeWriteError(path + ": cannot be written in " + folderOf(target).string() + " (" +
                               (ec ? ec.message() : "a file of the temporary name exists") + ")");
    }
    const fs::path staged = staging.folder() / target.filename();

    // A .nii.gz is written as .nii first and then compressed on all threads (ITK deflates on
    // one thread at a fixed level); the result is one ordinary gzip stream.
    const bool gzip = endsWith(path, ".nii.gz");
    const fs::path written = gzip ? fs::path(staged).replace_extension() : staged;
    auto writer = itk::ImageFileWriter<Image>::New();
    if (endsWith(path, ".hdr") || endsWith(path, ".nii") || gzip) {
        writer->SetImageIO(itk::NiftiImageIO::New());
    }
    writer->SetInput(image);
    writer->SetFileName(written.string());
    try {
        writer->Update();
        if (gzip) {
            compressStaged(written, staged);
        }
    } catch (const itk::ExceptionObject &e) {
        throw VolumeWriteError(path + ": " + e.GetDescription());
    } catch (const std::bad_alloc &) {
        throw VolumeWriteError(path + ": not enough memory to write the volume");
    } catch (const std::runtime_error &) {
        throw VolumeWriteError(path + ": cannot be written in " + folderOf(target).string());
    }

    // ITK's NIfTI writer reports some failures only on the console: check what it left.
    std::vector<fs::path> companions;
    for (const auto &entry : fs::directory_iterator(staging.folder(), ec)) {
        if (entry.path() != staged) {
            companions.push_back(entry.path());
        }
    }
    fs::path pair = staged;
    pair.replace_extension(".img");
    const bool pairMissing =
        endsWith(path, ".hdr") &&
        std::find(companions.begin(), companions.end(), pair) == companions.end();
    if (ec || !fs::is_regular_file(staged, ec) || fs::file_size(staged, ec) == 0 || pairMissing) {
        throw VolumeWriteError(path + ": cannot be written in " + folderOf(target).string());
    }
    std::vector<fs::path> files = companions;
    files.push_back(staged);
    const std::uint64_t voxelBytes =
        image->GetBufferedRegion().GetNumberOfPixels() * sizeof(typename Image::PixelType);
    if (!holdsAllVoxels(files, voxelBytes)) {
        throw VolumeWriteError(path + ": cannot be written in " + folderOf(target).string() +
                               " (the files were cut short: is the disk full?)");
    }
    for (const auto &f : companions) {
        if (fs::is_directory(folderOf(target) / f.filename(), ec)) {
            throw VolumeWriteError((folderOf(target) / f.filename()).string() +
                                   ": cannot be written, a folder of that name exists");
        }
    }
    // The named file last: a reader finds no header before its data is complete.
    companions.push_back(staged);
    for (const auto &f : companions) {
        const fs::path to = folderOf(target) / f.filename();
        fs::rename(f, to, ec);
        if (ec) {
            throw VolumeWriteError(to.string() + ": cannot be written (" + ec.message() + ")");
        }
    }
}

}  // namespace

void checkVolumeWritable(const std::string &path) {
    if (path.empty()) {
        throw VolumeWriteError("no file name given for the output");
    }
    const fs::path target(path);
    const fs::path folder = folderOf(target);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        throw VolumeWriteError(path + ": cannot be written, the folder " + folder.string() +
                               " does not exist");
    }
    if (!fs::is_directory(folder, ec)) {
        throw VolumeWriteError(path + ": cannot be written, " + folder.string() +
                               " is not a folder");
    }
    if (!target.has_filename() || fs::is_directory(target, ec)) {
        throw VolumeWriteError(path + ": cannot be written, a folder of that name exists");
    }
    if (!itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::WriteMode)) {
        throw VolumeWriteError(path +
                               ": no known volume format for this file name (e.g. .nii.gz, "
                               ".nii, .hdr, .mha, .mhd, .nrrd)");
    }
    // The staging folder a write makes there, made and removed.
    const fs::path probe = stagingFolder(target);
    if (!fs::create_directory(probe, ec)) {
        throw VolumeWriteError(path + ": cannot be written in " + folder.string() + " (" +
                               (ec ? ec.message() : "a file of the temporary name exists") + ")");
    }
    fs::remove(probe, ec);
}

void writeByteVolume(const ByteImage *image, const std::string &path) {
    writeVolume(image, path);
}

void writeFloatVolume(const CtImage *image, const std::string &path) {
    writeVolume(image, path);
}

}  // namespace orvane
