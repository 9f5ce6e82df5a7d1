#include "MaskFile.h"

#include <itkImageIOFactory.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "HeaderCheck.h"

namespace orvane {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename Image>
std::string sizeText(const Image *image) {
    const auto size = image->GetBufferedRegion().GetSize();
    return std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
           std::to_string(size[2]);
}

}  // namespace

bool hasMaskExtension(const std::string &path) {
    const std::string name = lower(path);
    for (const char *ext : {".hdr", ".nii", ".nii.gz", ".mha", ".mhd", ".nrrd", ".nhdr"}) {
        if (endsWith(name, ext)) {
            return true;
        }
    }
    return false;
}

CtReader::Pointer readMaskFile(const std::string &path, const CtImage *ct) {
    // Our own header checks first, before any library parses the header here; then a readable
    // header of another size is refused before any voxel is read; every other fault is the
    // reader's to name.
    const DeclaredImage declared = checkVolumeFile(path);
    std::error_code ec;
    itk::ImageIOBase::Pointer io;
    if (std::filesystem::is_regular_file(path, ec)) {
        io = itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
    }
    if (io) {
        bool known = true;
        try {
            io->SetFileName(path);
            io->ReadImageInformation();
        } catch (const itk::ExceptionObject &) {
            known = false;
        }
        if (known) {
            std::string fileSize;
            bool same = io->GetNumberOfDimensions() >= 2;
            const auto ctSize = ct->GetBufferedRegion().GetSize();
            for (unsigned d = 0; d < std::max(3u, io->GetNumberOfDimensions()); ++d) {
                const auto n = d < io->GetNumberOfDimensions() ? io->GetDimensions(d) : 1;
                same = same && (d < 3 ? n == ctSize[d] : n == 1);
                fileSize += (d ? " x " : "") + std::to_string(n);
            }
            if (!same) {
                throw VolumeReadError(path + ": the mask has " + fileSize + " voxels, the volume " +
                                      sizeText(ct));
            }
        }
    }
    CtReader::Pointer reader = readCheckedVolume(path, declared);
    const CtImage *mask = reader->GetOutput();
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize()) {
        throw VolumeReadError(path + ": the mask has " + sizeText(mask) + " voxels, the volume " +
                              sizeText(ct));
    }
    return reader;
}

CtImage::Pointer maskOnCtGrid(CtImage *mask, const CtImage *ct) {
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize()) {
        throw std::invalid_argument("the mask is not of the CT volume's size");
    }
    auto onGrid = CtImage::New();
    onGrid->CopyInformation(ct);
    onGrid->SetBufferedRegion(ct->GetBufferedRegion());
    onGrid->SetRequestedRegion(ct->GetBufferedRegion());
    onGrid->SetPixelContainer(mask->GetPixelContainer());
    return onGrid;
}

void writeMaskFile(const MaskImage *mask, const CtImage *ct, const std::string &path) {
    if (mask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize() ||
        !mask->GetBufferPointer()) {
        throw std::invalid_argument("the mask is not of the CT volume's size");
    }
    // The writer only reads the voxels; the view shares them with the CT volume's geometry.
    auto onGrid = MaskImage::New();
    onGrid->CopyInformation(ct);
    onGrid->SetBufferedRegion(ct->GetBufferedRegion());
    onGrid->SetRequestedRegion(ct->GetBufferedRegion());
    onGrid->SetPixelContainer(const_cast<MaskImage *>(mask)->GetPixelContainer());
    writeByteVolume(onGrid, path);
}

}  // namespace orvane
