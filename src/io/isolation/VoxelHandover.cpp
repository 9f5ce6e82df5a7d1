/*
 * Provides the buffers for a volume's float voxels and moves them between the reader process and
 * its caller. On the copying path the reader's image lies in ownReaderVoxels memory,
 * copyFromProcess fills a buffer of newVoxelBuffer, and adoptVoxelBuffer gives that to the image.
 * On the memfd path writeReaderVoxels fills the file and takeOverReaderVoxels maps it. The two
 * paths free differently: delete[] for a buffer, munmap for a mapping.
 */
#include "VoxelHandover.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <itkImportImageContainer.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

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
        // A new ITK object starts with a reference count of 1 and the smart pointer adds another;
        // dropping the first leaves p as sole owner.
        p->UnRegister();
        p->address_ = address;
        p->bytes_ = bytes;
        // false: the container must not delete[] these voxels, as the destructor unmaps them.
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
    // Rounded up: 1,000,000 voxels are 4,000,000 bytes, so 2 blocks of 2 MB, the second cut short
    // by the min below.
    const std::size_t blocks = (size + kBlock - 1) / kBlock;
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, blocks,
        [bytes, size](itk::SizeValueType b) {
            const std::size_t end = std::min(size, (b + 1) * kBlock);
            for (std::size_t at = b * kBlock; at < end; at += kPage) {
                // This overwrites a byte of the buffer, so it may run only before any voxels are
                // stored.
                bytes[at] = 0;
            }
        },
        nullptr);
}

}  // namespace

int createVoxelMemfd() {
    return memfd_create("orvane-volume", MFD_CLOEXEC);
}

float *ownReaderVoxels(std::size_t voxels) {
    // One buffer per process: a further call frees the previous one, though only after the new one
    // has been made.
    static std::unique_ptr<float[], void (*)(float *)> held(nullptr, freeVoxelBuffer);
    held.reset(newVoxelBuffer(voxels));
    return held.get();
}

bool writeReaderVoxels(int fd, const CtImage *image) {
    const std::size_t bytes = image->GetBufferedRegion().GetNumberOfPixels() * sizeof(float);
    // Sets the exact size that takeOverReaderVoxels checks.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        return false;
    }
    const char *p = reinterpret_cast<const char *>(image->GetBufferPointer());
    std::size_t done = 0;
    while (done < bytes) {
        // A write may be partial: Linux moves just under 2 GB per call, so a volume of 4 GB takes
        // at least three rounds.
        const ssize_t w = ::pwrite(fd, p + done, bytes - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

void copyFromProcess(pid_t pid, std::uint64_t from, void *to, std::size_t bytes) {
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    // For example, 512 x 512 x 100 voxels are 100 MB: 13 blocks, the last of 4 MB.
    const std::size_t blocks = (bytes + kBlock - 1) / kBlock;
    auto *into = static_cast<char *>(to);
    std::atomic<int> failure{0};
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, blocks,
        [&](itk::SizeValueType b) {
            std::size_t at = b * kBlock;
            const std::size_t end = std::min(bytes, at + kBlock);
            // A failure in one block ends the others at their next round.
            while (at < end && failure.load(std::memory_order_relaxed) == 0) {
                iovec local{into + at, end - at};
                iovec remote{reinterpret_cast<void *>(static_cast<std::uintptr_t>(from + at)),
                             end - at};
                const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    // A result of 0 sets no errno, so EIO stands in for it; otherwise failure
                    // would stay 0 and the gap go unnoticed.
                    failure.store(n < 0 ? errno : EIO, std::memory_order_relaxed);
                    return;
                }
                at += static_cast<std::size_t>(n);
            }
        },
        nullptr);
    // Thrown here, once the parallel work has returned, so that the workers only need to leave an
    // error number.
    if (const int e = failure.load()) {
        throw std::system_error(e, std::generic_category(), "cannot copy the reader's voxels");
    }
}

void takeOverReaderVoxels(const std::string &path, int fd, CtImage *image) {
    const std::size_t bytes = image->GetLargestPossibleRegion().GetNumberOfPixels() * sizeof(float);
    struct stat st;
    // Checked before mapping, because touching mapped pages beyond the end of the file raises
    // SIGBUS.
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes) {
        throw VolumeReadError(path + ": the reader handed over fewer voxels than it read");
    }
    // Populated at once: the kernel maps the pages in bulk instead of one fault at a time.
    void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
        throw VolumeReadError(path + ": not enough memory to take the volume over");
    }
    // The mapping stays valid after fd is closed.
    image->SetPixelContainer(MappedVoxels::make(address, bytes));
}

float *newVoxelBuffer(std::uint64_t voxels) {
    float *buffer = new float[static_cast<std::size_t>(voxels)];
    // Asked for before the first touch, since that is when the kernel picks the pages.
    preferHugePages(buffer, static_cast<std::size_t>(voxels) * sizeof(float));
    touchPages(buffer, voxels);
    return buffer;
}

void freeVoxelBuffer(float *buffer) {
    delete[] buffer;
}

void adoptVoxelBuffer(CtImage *image, float *buffer) {
    auto container = CtImage::PixelContainer::New();
    // The buffer must hold as many voxels as the region. With true the container frees it by
    // delete[], which matches the new[] above, so the caller must not pass it to freeVoxelBuffer
    // afterwards.
    container->SetImportPointer(
        buffer, static_cast<std::size_t>(image->GetLargestPossibleRegion().GetNumberOfPixels()),
        true);
    image->SetPixelContainer(container);
}

}  // namespace orvane
