#include "VolumeReader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/HeaderCheck.h"
#include "isolation/ReaderProcess.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

std::string megabytes(std::uint64_t bytes) {
    std::ostringstream out;
    out << (bytes + (1u << 20) - 1) / (1u << 20) << " MB";
    return out.str();
}

std::string sizeText(std::uint64_t voxels) {
    return std::to_string(voxels);
}

// The CT volume as float, the display volume and the mask, plus the reader's own buffer of the
// file's pixel type while it converts: refused when beyond the limit (0 asks the system).
void checkMemory(const std::string &path, const DeclaredImage &declared,
                 std::uint64_t memoryLimit) {
    const std::uint64_t perVoxel = sizeof(float) + 2 + declared.bytesPerVoxel;
    const std::uint64_t limit = memoryLimit ? memoryLimit : availableMemoryBytes();
    if (limit && declared.voxels > limit / perVoxel) {
        throw VolumeReadError(path + ": the header declares " + sizeText(declared.voxels) +
                              " voxels, which need more memory (" +
                              megabytes(declared.voxels * perVoxel) + ") than is available (" +
                              megabytes(limit) + ")");
    }
}

// A file reader whose output is a volume read elsewhere: updating it again changes nothing.
class ReadVolumeReader : public CtReader {
public:
    static CtReader::Pointer make(const std::string &path, CtImage::Pointer image) {
        Pointer reader = new ReadVolumeReader;
        reader->UnRegister();
        reader->volume_ = std::move(image);
        reader->SetFileName(path);
        reader->Update();
        return reader;
    }

protected:
    using Pointer = itk::SmartPointer<ReadVolumeReader>;
    void GenerateOutputInformation() override {
        CtImage *out = GetOutput();
        out->CopyInformation(volume_);
        out->SetLargestPossibleRegion(volume_->GetLargestPossibleRegion());
    }
    void EnlargeOutputRequestedRegion(itk::DataObject *output) override {
        output->SetRequestedRegionToLargestPossibleRegion();
    }
    void GenerateData() override { GetOutput()->Graft(volume_); }

private:
    CtImage::Pointer volume_;
};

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
    // The reader process counts a .nii.gz's data as it inflates it (checkVolumeHeader).
    return readCheckedVolume(path, checkVolumeHeader(path), memoryLimit);
}

CtReader::Pointer readCheckedVolume(const std::string &path, const DeclaredImage &declared,
                                    std::uint64_t memoryLimit) {
    checkMemory(path, declared, memoryLimit);
    // The plan from the header decoded once: the reader reads the file whole, or plans while
    // our own code reads the voxels.
    const ReadSource source = declared.rawVoxels ? ReadSource::SplitFile : ReadSource::WholeFile;
    return ReadVolumeReader::make(
        path, readInReaderProcess(path, source,
                                  limitsForDeclaredSize(declared.voxels, declared.bytesPerVoxel)));
}

CtImage::Pointer readDicomSeries(const std::string &folder, std::uint64_t memoryLimit) {
    if (folder.empty()) {
        throw VolumeReadError("no folder name given");
    }
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        throw VolumeReadError(folder + ": the folder does not exist");
    }
    if (!fs::is_directory(folder, ec)) {
        throw VolumeReadError(folder + ": not a folder");
    }
    const DeclaredImage declared = checkDicomFolder(folder);
    checkMemory(folder, declared, memoryLimit);
    return readInReaderProcess(folder, ReadSource::Series,
                               limitsForDeclaredSize(declared.voxels, declared.bytesPerVoxel));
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
