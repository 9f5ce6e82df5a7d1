#include "VoxelHandover.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkImportImageContainer.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <new>

#include "VolumeReadError.h"
#include "support/HugePages.h"

namespace orvane {
namespace {

// The voxels of a memfd mapped into the image: unmapped when the image lets go of them.
class MappedVoxels : public itk::ImportImageContainer<itk::SizeValueType, float> {
public:
    using Pointer = itk::SmartPointer<MappedVoxels>;
    static Pointer make(void *address, std::size_t bytes) {
        Pointer p = new MappedVoxels;
        p->UnRegister();
        p->address_ = address;
        p->bytes_ = bytes;
        p->SetImportPointer(static_cast<float *>(address), bytes / sizeof(float), false);
        return p;
    }
    ~MappedVoxels() override {
        if (address_) {
            munmap(address_, bytes_);
        }
    }

private:
    MappedVoxels() = default;
    void *address_ = nullptr;
    std::size_t bytes_ = 0;
};

// Touches one byte per page on ITK's threads, so that the kernel clears the pages side by side.
void touchPages(float *buffer, std::uint64_t voxels) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kBlock = std::size_t{2} << 20;
    auto *bytes = reinterpret_cast<unsigned char *>(buffer);
    const std::size_t size = static_cast<std::size_t>(voxels) * sizeof(float);
    const std::size_t blocks = (size + kBlock - 1) / kBlock;
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, blocks,
        [bytes, size](itk::SizeValueType b) {
            const std::size_t end = std::min(size, (b + 1) * kBlock);
            for (std::size_t at = b * kBlock; at < end; at += kPage) {
                bytes[at] = 0;
            }
        },
        nullptr);
}

}  // namespace

int createVoxelMemfd() {
    return memfd_create("orvane-volume", MFD_CLOEXEC);
}

// The reader writes into the mapping directly, and its threads fault the pages in side by side.
float *mapReaderVoxels(int fd, std::size_t voxels) {
    const std::size_t bytes = voxels * sizeof(float);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        throw std::bad_alloc();
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<float *>(p);
}

void takeOverReaderVoxels(const std::string &path, int fd, CtImage *image) {
    const std::size_t bytes = image->GetLargestPossibleRegion().GetNumberOfPixels() * sizeof(float);
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes) {
        throw VolumeReadError(path + ": the reader handed over fewer voxels than it read");
    }
    // Populated at once: the kernel maps the pages in bulk instead of one fault at a time.
    void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
        throw VolumeReadError(path + ": not enough memory to take the volume over");
    }
    image->SetPixelContainer(MappedVoxels::make(address, bytes));
}

float *newVoxelBuffer(std::uint64_t voxels) {
    float *buffer = new float[static_cast<std::size_t>(voxels)];
    preferHugePages(buffer, static_cast<std::size_t>(voxels) * sizeof(float));
    touchPages(buffer, voxels);
    return buffer;
}

void freeVoxelBuffer(float *buffer) {
    delete[] buffer;
}

void adoptVoxelBuffer(CtImage *image, float *buffer) {
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(
        buffer, static_cast<std::size_t>(image->GetLargestPossibleRegion().GetNumberOfPixels()),
        true);
    image->SetPixelContainer(container);
}

}  // namespace orvane
