#include "VolumeReader.h"

#include <itkImageIOFactory.h>
#include <itkNiftiImageIO.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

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

// Offset of the first voxel in a NIfTI-1 / Analyze 7.5 header, or -1 when the header is not one.
double headerVoxelOffset(const fs::path &header) {
    std::ifstream in(header, std::ios::binary);
    unsigned char bytes[112];
    if (!in.read(reinterpret_cast<char *>(bytes), sizeof bytes)) {
        return -1;
    }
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

// ITK's NIfTI reader fills a short image file with whatever memory held: refuse it here.
void checkNiftiDataSize(const fs::path &path, std::uint64_t imageBytes) {
    const std::string ext = lowerExtension(path);
    fs::path header = path;
    fs::path data = path;
    if (ext == ".hdr") {
        data.replace_extension(".img");
    } else if (ext == ".img") {
        header.replace_extension(".hdr");
    } else if (ext != ".nii") {
        return;  // compressed: the decompressor reports a short stream itself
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
    std::ostringstream size;
    for (unsigned d = 0; d < dims; ++d) {
        const std::uint64_t n = io->GetDimensions(d);
        if (n == 0) {
            fail(path, "the header declares an empty image");
        }
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
            voxels > std::numeric_limits<std::uint64_t>::max() / n) {
            fail(path, "the header declares an impossible size");
        }
        voxels *= n;
        size << (d ? " x " : "") << n;
    }

    // The CT volume as float, the display volume and the mask, plus the reader's own buffer of
    // the file's pixel type while it converts.
    const std::uint64_t perVoxel = sizeof(float) + 2 + io->GetComponentSize() * io->GetNumberOfComponents();
    const std::uint64_t limit = memoryLimit ? memoryLimit : availableMemoryBytes();
    if (limit && voxels > limit / perVoxel) {
        fail(path, "the header declares " + size.str() + " voxels, which need more memory (" +
                       megabytes(voxels * perVoxel) + ") than is available (" + megabytes(limit) +
                       ")");
    }
    if (dynamic_cast<itk::NiftiImageIO *>(io.GetPointer())) {
        checkNiftiDataSize(file, voxels * io->GetComponentSize() * io->GetNumberOfComponents());
    }

    auto reader = CtReader::New();
    reader->SetImageIO(io);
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

}  // namespace orvane
