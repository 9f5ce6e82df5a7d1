#include "VolumeReader.h"

#include "RawNiftiReader.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImageIOFactory.h>
#include <itkImageSeriesReader.h>
#include <itkNiftiImageIO.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace orvane {
namespace {

std::string lowerExtension(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string megabytes(std::uint64_t bytes) {
    std::ostringstream out;
    out << (bytes + (1u << 20) - 1) / (1u << 20) << " MB";
    return out.str();
}

[[noreturn]] void fail(const std::string &path, const std::string &reason) {
    throw VolumeReadError(path + ": " + reason);
}

// Offset of the first voxel from the first 112 bytes of a NIfTI-1 / Analyze 7.5 header, or -1
// when the header is not one.
double voxelOffsetOf(const unsigned char (&bytes)[112]) {
    std::uint32_t sizeofHdr;
    std::memcpy(&sizeofHdr, bytes, 4);
    bool swapped = false;
    if (sizeofHdr != 348) {
        swapped = true;
        sizeofHdr = __builtin_bswap32(sizeofHdr);
        if (sizeofHdr != 348) {
            return -1;
        }
    }
    std::uint32_t raw;
    std::memcpy(&raw, bytes + 108, 4);
    if (swapped) {
        raw = __builtin_bswap32(raw);
    }
    float offset;
    std::memcpy(&offset, &raw, 4);
    return offset > 0 ? offset : 0;
}

double headerVoxelOffset(const fs::path &header) {
    std::ifstream in(header, std::ios::binary);
    unsigned char bytes[112];
    if (!in.read(reinterpret_cast<char *>(bytes), sizeof bytes)) {
        return -1;
    }
    return voxelOffsetOf(bytes);
}

// ITK reads a .nii.gz whose stream ends early without complaint. The gzip trailer holds the size
// (mod 2^32) of the last member, the whole stream in the usual single-member file; only when it
// differs from what the header declares is the stream decompressed to count.
void checkCompressedNiftiSize(const fs::path &path, std::uint64_t imageBytes) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) {
        return;
    }
    const auto close = [&gz] { gzclose(gz); };
    unsigned char bytes[112];
    if (gzread(gz, bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) {
        close();
        fail(path.string(), "the compressed file is truncated (no complete header)");
    }
    const double offset = voxelOffsetOf(bytes);
    if (offset < 0) {
        close();
        return;
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(offset) + imageBytes;
    std::ifstream raw(path, std::ios::binary | std::ios::ate);
    unsigned char trailer[4] = {};
    if (raw && raw.tellg() >= 4 && raw.seekg(-4, std::ios::end) &&
        raw.read(reinterpret_cast<char *>(trailer), 4)) {
        const std::uint32_t size = std::uint32_t(trailer[0]) | std::uint32_t(trailer[1]) << 8 |
                                   std::uint32_t(trailer[2]) << 16 |
                                   std::uint32_t(trailer[3]) << 24;
        if (size == static_cast<std::uint32_t>(expected)) {
            close();
            return;
        }
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = sizeof bytes;
    int n;
    while (total < expected &&
           (n = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        total += static_cast<std::uint64_t>(n);
    }
    close();
    if (total < expected) {
        std::ostringstream reason;
        reason << "the compressed file is truncated (its data ends after " << total
               << " bytes, the header declares " << expected << ")";
        fail(path.string(), reason.str());
    }
}

// ITK's NIfTI reader fills a short image file with whatever memory held: refuse it here.
void checkNiftiDataSize(const fs::path &path, std::uint64_t imageBytes) {
    const std::string ext = lowerExtension(path);
    fs::path header = path;
    fs::path data = path;
    if (ext == ".hdr") {
        data.replace_extension(".img");
    } else if (ext == ".img") {
        header.replace_extension(".hdr");
    } else if (ext == ".gz" && lowerExtension(fs::path(path).replace_extension()) == ".nii") {
        checkCompressedNiftiSize(path, imageBytes);
        return;
    } else if (ext != ".nii") {
        return;
    }
    const double offset = headerVoxelOffset(header);
    if (offset < 0) {
        return;
    }
    std::error_code ec;
    const auto actual = fs::file_size(data, ec);
    if (ec) {
        fail(path.string(), "its image file " + data.filename().string() + " cannot be read");
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(offset) + imageBytes;
    if (actual < expected) {
        std::ostringstream reason;
        reason << "the image file " << data.filename().string() << " is truncated (" << actual
               << " bytes, the header declares " << expected << ")";
        fail(path.string(), reason.str());
    }
}

// The CT volume as float, the display volume and the mask, plus the reader's own buffer of the
// file's pixel type while it converts: refused when beyond the limit (0 asks the system).
void checkMemory(const std::string &path, std::uint64_t voxels, const std::string &size,
                 const itk::ImageIOBase &io, std::uint64_t memoryLimit) {
    const std::uint64_t perVoxel =
        sizeof(float) + 2 + io.GetComponentSize() * io.GetNumberOfComponents();
    const std::uint64_t limit = memoryLimit ? memoryLimit : availableMemoryBytes();
    if (limit && voxels > limit / perVoxel) {
        fail(path, "the header declares " + size + " voxels, which need more memory (" +
                       megabytes(voxels * perVoxel) + ") than is available (" + megabytes(limit) +
                       ")");
    }
}

// Multiplies the voxel count by n and appends n to the size text; refuses 0 and overflow.
void countVoxels(const std::string &path, std::uint64_t n, std::uint64_t &voxels,
                 std::string &size) {
    if (n == 0) {
        fail(path, "the header declares an empty image");
    }
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        voxels > std::numeric_limits<std::uint64_t>::max() / n) {
        fail(path, "the header declares an impossible size");
    }
    voxels *= n;
    size += (size.empty() ? "" : " x ") + std::to_string(n);
}

// GDCM reads a slice whose pixel data runs past the end of the file without complaint. Finds the
// pixel data element (7FE0,0010) of an uncompressed little-endian slice in the first 64 KB, known
// by its declared length of pixelBytes, and refuses the slice when the file ends before it does.
// Says nothing when the element is not found there (compressed, big-endian, large headers).
void checkDicomSliceSize(const std::string &folder, const std::string &file,
                         std::uint64_t pixelBytes) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto le32 = [&](std::size_t at) {
        return std::uint64_t(head[at]) | std::uint64_t(head[at + 1]) << 8 |
               std::uint64_t(head[at + 2]) << 16 | std::uint64_t(head[at + 3]) << 24;
    };
    for (std::size_t at = 128; at + 12 <= head.size(); ++at) {
        if (head[at] != 0xe0 || head[at + 1] != 0x7f || head[at + 2] != 0x10 ||
            head[at + 3] != 0x00) {
            continue;
        }
        std::uint64_t valueStart = 0;
        const bool explicitVr =
            (head[at + 4] == 'O' && (head[at + 5] == 'W' || head[at + 5] == 'B')) &&
            head[at + 6] == 0 && head[at + 7] == 0;
        if (explicitVr && le32(at + 8) == pixelBytes) {
            valueStart = at + 12;
        } else if (le32(at + 4) == pixelBytes) {
            valueStart = at + 8;
        } else {
            continue;
        }
        std::error_code ec;
        const std::uint64_t size = fs::file_size(file, ec);
        if (!ec && size < valueStart + pixelBytes) {
            std::ostringstream reason;
            reason << "the slice " << fs::path(file).filename().string() << " is truncated ("
                   << size << " bytes, its pixel data needs " << valueStart + pixelBytes << ")";
            fail(folder, reason.str());
        }
        return;
    }
}

// The file names of the series in folder with the most slices, ordered by position; empty when
// the folder holds no DICOM series.
std::vector<std::string> largestSeries(const std::string &folder) {
    auto names = itk::GDCMSeriesFileNames::New();
    names->SetUseSeriesDetails(true);
    names->SetRecursive(false);
    names->SetDirectory(folder);
    std::vector<std::string> files;
    for (const std::string &uid : names->GetSeriesUIDs()) {
        std::vector<std::string> series = names->GetFileNames(uid);
        if (series.size() > files.size()) {
            files = std::move(series);
        }
    }
    return files;
}

}  // namespace

std::uint64_t availableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (meminfo >> key >> kb >> unit) {
        if (key == "MemAvailable:") {
            return kb * 1024;
        }
    }
    return 0;
}

CtReader::Pointer readVolume(const std::string &path, std::uint64_t memoryLimit) {
    if (path.empty()) {
        throw VolumeReadError("no file name given");
    }
    std::error_code ec;
    const fs::path file(path);
    if (!fs::exists(file, ec)) {
        fail(path, "the file does not exist");
    }
    if (!fs::is_regular_file(file, ec)) {
        fail(path, "not a regular file");
    }

    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
    if (!io) {
        fail(path, "not a volume in a known format");
    }
    if (auto *nifti = dynamic_cast<itk::NiftiImageIO *>(io.GetPointer())) {
        nifti->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
    }

    try {
        io->SetFileName(path);
        io->ReadImageInformation();
    } catch (const itk::ExceptionObject &e) {
        fail(path, std::string("unreadable header: ") + e.GetDescription());
    }

    const unsigned dims = io->GetNumberOfDimensions();
    if (dims < 2) {
        fail(path, "not a 2-D or 3-D image");
    }
    for (unsigned d = 3; d < dims; ++d) {
        if (io->GetDimensions(d) != 1) {
            fail(path, "not a 2-D or 3-D image");
        }
    }
    std::uint64_t voxels = 1;
    std::string size;
    for (unsigned d = 0; d < dims; ++d) {
        countVoxels(path, io->GetDimensions(d), voxels, size);
    }
    checkMemory(path, voxels, size, *io, memoryLimit);
    if (dynamic_cast<itk::NiftiImageIO *>(io.GetPointer())) {
        checkNiftiDataSize(file, voxels * io->GetComponentSize() * io->GetNumberOfComponents());
    }

    auto reader = CtReader::New();
    // NIfTI and Analyze voxels that need only a conversion: read and converted in parallel.
    const itk::ImageIOBase::Pointer raw = rawNiftiReaderFor(io, path);
    reader->SetImageIO(raw ? raw : io);
    reader->SetFileName(path);
    try {
        reader->Update();
    } catch (const itk::ExceptionObject &e) {
        fail(path, e.GetDescription());
    } catch (const std::bad_alloc &) {
        fail(path, "not enough memory to read the volume");
    }
    return reader;
}

CtImage::Pointer readDicomSeries(const std::string &folder, std::uint64_t memoryLimit) {
    if (folder.empty()) {
        throw VolumeReadError("no folder name given");
    }
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fail(folder, "the folder does not exist");
    }
    if (!fs::is_directory(folder, ec)) {
        fail(folder, "not a folder");
    }
    std::vector<std::string> files;
    try {
        files = largestSeries(folder);
    } catch (const itk::ExceptionObject &e) {
        fail(folder, std::string("the DICOM files cannot be listed: ") + e.GetDescription());
    }
    if (files.empty()) {
        fail(folder, "the folder holds no DICOM series");
    }

    // Every slice of a series has the size of the first.
    auto io = itk::GDCMImageIO::New();
    try {
        io->SetFileName(files.front());
        io->ReadImageInformation();
    } catch (const itk::ExceptionObject &e) {
        fail(folder, files.front() + ": unreadable DICOM header: " + e.GetDescription());
    }
    const unsigned dims = io->GetNumberOfDimensions();
    if (dims < 2) {
        fail(folder, "the slices are not 2-D images");
    }
    for (unsigned d = 2; d < dims; ++d) {
        if (io->GetDimensions(d) != 1) {
            fail(folder, "the slices are multi-frame images, not a series of slices");
        }
    }
    std::uint64_t voxels = 1;
    std::string size;
    for (unsigned d = 0; d < 2; ++d) {
        countVoxels(folder, io->GetDimensions(d), voxels, size);
    }
    const std::uint64_t pixelBytes = voxels * io->GetComponentSize() * io->GetNumberOfComponents();
    countVoxels(folder, files.size(), voxels, size);
    checkMemory(folder, voxels, size, *io, memoryLimit);
    for (const std::string &file : files) {
        checkDicomSliceSize(folder, file, pixelBytes);
    }

    auto reader = itk::ImageSeriesReader<CtImage>::New();
    reader->SetImageIO(io);
    reader->SetFileNames(files);
    reader->MetaDataDictionaryArrayUpdateOff();
    try {
        reader->Update();
    } catch (const itk::ExceptionObject &e) {
        fail(folder, e.GetDescription());
    } catch (const std::bad_alloc &) {
        fail(folder, "not enough memory to read the volume");
    }
    CtImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    return image;
}

CtImage::Pointer readVolumeOrSeries(const std::string &path, std::uint64_t memoryLimit) {
    std::error_code ec;
    if (!path.empty() && fs::is_directory(path, ec)) {
        return readDicomSeries(path, memoryLimit);
    }
    CtImage::Pointer image = readVolume(path, memoryLimit)->GetOutput();
    image->DisconnectPipeline();
    return image;
}

}  // namespace orvane
