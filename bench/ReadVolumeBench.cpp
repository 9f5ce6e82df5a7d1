// What reading a 512 x 512 x 300 scan costs through the program's path (our header checks, then
// a reader process handing the voxels back through a memfd) against ITK's reader in this
// process, side by side, for an int16 Analyze pair, a .nii.gz and a DICOM series.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <itkCastImageFilter.h>
#include <itkImageFileWriter.h>

#include "ChestPhantom.h"
#include "HeaderCheck.h"
#include "InProcessReader.h"
#include "TestVolumes.h"
#include "VolumeReader.h"
#include "WriteDicomSeries.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

// Median of `runs` timings in milliseconds.
double medianMs(int runs, const std::function<void()> &f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double msOf(const std::function<void()> &f) {
    const auto t = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char *label, const std::string &path, bool folder, int runs) {
    // The reader process's old way of handing the voxels over, here: into a mapped memfd.
    const double intoMemfd = medianMs(runs, [&] {
        const int fd = memfd_create("bench", MFD_CLOEXEC);
        std::size_t bytes = 0;
        void *mapped = nullptr;
        const VoxelDestination into = [&](std::size_t n) {
            bytes = n * sizeof(float);
            if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
                throw std::bad_alloc();
            }
            mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
            return static_cast<float *>(mapped);
        };
        folder ? readSeriesInProcess(path, into) : readFileInProcess(path, into);
        munmap(mapped, bytes);
        close(fd);
    });
    std::printf("%-22s into a memfd here %8.1f ms\n", label, intoMemfd);
    const double checks =
        medianMs(runs, [&] { folder ? checkDicomFolder(path) : checkVolumeFile(path); });
    // In process and the program's path in turns, so that a machine's changing load falls on
    // both alike; the extra is the median of each pair's difference.
    std::vector<double> inProcess, program, extra;
    for (int i = 0; i < runs; ++i) {
        inProcess.push_back(
            msOf([&] { folder ? readSeriesInProcess(path) : readFileInProcess(path); }));
        program.push_back(msOf([&] { readVolumeOrSeries(path); }));
        extra.push_back(program.back() - inProcess.back());
    }
    const double in = median(inProcess);
    const double more = median(extra);
    std::printf(
        "%-22s in-process %8.1f ms  checks %7.1f ms  program's path %8.1f ms  extra %+7.1f ms "
        "(%+.0f %%)\n",
        label, in, checks, median(program), more, 100.0 * more / in);
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    test::ScratchDir dir;
    const Phantom phantom = makeChestPhantom({});
    const std::string hdr = dir.path("chest.hdr");
    writeChestPhantom(phantom, hdr);
    const CtImage::Pointer ct = readVolumeOrSeries(hdr);
    const auto size = ct->GetBufferedRegion().GetSize();
    std::printf("volume %lu x %lu x %lu, %d runs each, median\n", size[0], size[1], size[2], runs);

    using ShortVolume = itk::Image<short, 3>;
    auto cast = itk::CastImageFilter<CtImage, ShortVolume>::New();
    cast->SetInput(ct);
    cast->Update();
    auto writer = itk::ImageFileWriter<ShortVolume>::New();
    writer->SetInput(cast->GetOutput());
    writer->SetFileName(dir.path("chest.nii.gz"));
    writer->Update();
    const std::string series = dir.path("series");
    std::filesystem::create_directory(series);
    test::writeDicomSeries(cast->GetOutput(), series);

    compare("Analyze int16 pair", hdr, false, runs);
    compare("NIfTI int16 .nii.gz", dir.path("chest.nii.gz"), false, runs);
    compare("DICOM series", series, true, runs);
    return 0;
}
