/*
 * Makes test volumes from a voxel function, in memory or on disk, scores a mask against a ground
 * truth, and provides temporary directories. writeAnalyze builds its voxels with makeVolume, so
 * both share one voxel order and spacing.
 */
#include "TestVolumes.h"

#include <itkCastImageFilter.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace orvane::test {

CtImage::Pointer makeVolume(int nx, int ny, int nz, const VoxelFunction &f,
                            std::array<double, 3> spacing) {
    auto image = CtImage::New();
    CtImage::RegionType region;
    region.SetSize({static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                    static_cast<itk::SizeValueType>(nz)});
    image->SetRegions(region);
    image->SetSpacing(spacing.data());
    image->Allocate();
    // The loops run with x fastest and z slowest, which is ITK's buffer order, so a running
    // pointer is enough.
    float *p = image->GetBufferPointer();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                *p++ = f(x, y, z);
            }
        }
    }
    return image;
}

std::string writeAnalyze(const std::string &path, int nx, int ny, int nz, const VoxelFunction &f,
                         std::array<double, 3> spacing) {
    using ShortImage = itk::Image<short, 3>;
    // The cast drops fractions toward zero: -870.6 is stored as -870. Values from f must fit
    // int16.
    auto cast = itk::CastImageFilter<CtImage, ShortImage>::New();
    cast->SetInput(makeVolume(nx, ny, nz, f, spacing));
    auto writer = itk::ImageFileWriter<ShortImage>::New();
    writer->SetImageIO(itk::NiftiImageIO::New());
    writer->SetInput(cast->GetOutput());
    writer->SetFileName(path);
    writer->Update();
    return path;
}

// The voxel count comes from mask, so truth must have at least as many. With 40 voxels in mask, 60
// in truth and 30 shared, the result is 60 / 100 = 0.6; two empty sets give 1.
double dice(const MaskImage *mask, unsigned char label, const MaskImage *truth) {
    const auto n = mask->GetBufferedRegion().GetNumberOfPixels();
    const unsigned char *m = mask->GetBufferPointer();
    const unsigned char *t = truth->GetBufferPointer();
    std::size_t both = 0, inMask = 0, inTruth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool a = m[i] == label;
        const bool b = t[i] != 0;
        both += a && b;
        inMask += a;
        inTruth += b;
    }
    return inMask + inTruth ? 2.0 * double(both) / double(inMask + inTruth) : 1.0;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    // The process id separates concurrent test programs and the counter separates directories
    // within one. A leftover from an earlier process with the same id is cleared first.
    dir = (fs::temp_directory_path() /
           ("orvane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
              .string();
    fs::remove_all(dir);
    fs::create_directories(dir);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without a filesystem exception, which must not leave
    // a destructor.
    fs::remove_all(dir, ec);
}

std::string ScratchDir::path(const std::string &name) const {
    return (fs::path(dir) / name).string();
}

}  // namespace orvane::test
