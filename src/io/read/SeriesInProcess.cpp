// Reading a DICOM series folder in this process (the reader process's "series" mode).
#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "formats/DicomHeader.h"
#include "formats/HeaderCheckSupport.h"
#include "read/InProcessReader.h"

namespace orvane {
namespace {

using check::refuse;

// The file names of the series in folder with the most slices, ordered by position.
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

// The folder's largest series by our own parser, in the order of the slices' positions: files
// that hold no DICOM image are left out (the library would stop on some of them). Empty when a
// slice has no position or orientation: the library then lists and orders the series.
std::vector<DicomSlice> positionedSeries(const std::string &folder) {
    std::vector<DicomSlice> slices = largestDicomSeries(folder);
    if (slices.empty()) {
        return {};
    }
    const DicomHeader &first = slices.front().header;
    for (const DicomSlice &slice : slices) {
        const DicomHeader &h = slice.header;
        if (!h.position || !h.orientation) {
            return {};
        }
        for (int i = 0; i < 6; ++i) {
            if (std::abs((*h.orientation)[i] - (*first.orientation)[i]) > 1e-4) {
                refuse(folder, "the slice " +
                                   std::filesystem::path(slice.file).filename().string() +
                                   " of the series has another orientation than the others");
            }
        }
    }
    std::stable_sort(slices.begin(), slices.end(), [](const DicomSlice &a, const DicomSlice &b) {
        return alongNormal(a.header) < alongNormal(b.header);
    });
    return slices;
}

// Once the library has stopped on a series: the first slice it cannot read alone, named in
// our sentence (each slice read again, on this failure only).
std::string unreadableSlice(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        auto reader = itk::ImageFileReader<CtImage>::New();
        reader->SetImageIO(itk::GDCMImageIO::New());
        reader->SetFileName(file);
        try {
            reader->Update();
        } catch (const itk::ExceptionObject &) {
            return "the slice " + std::filesystem::path(file).filename().string() + ": " +
                   kLibraryStopped;
        }
    }
    return kLibraryStopped;
}

// The slices to read, and whether our own parser listed them (with their headers).
struct ListedSeries {
    std::vector<DicomSlice> listed;
    std::vector<std::string> files;
    bool ours = false;
};

ListedSeries listSeries(const std::string &folder) {
    ListedSeries series;
    series.listed = positionedSeries(folder);
    series.ours = !series.listed.empty();
    for (const DicomSlice &slice : series.listed) {
        series.files.push_back(slice.file);
    }
    try {
        if (!series.ours) {
            series.files = largestSeries(folder);
        }
    } catch (const itk::ExceptionObject &e) {
        refuseByLibrary(folder, e.GetDescription(), "the DICOM files cannot be listed");
    }
    if (series.files.empty()) {
        refuse(folder, "the folder holds no DICOM series");
    }
    return series;
}

// Every slice has the size and pixel format of the first, a plausible spacing and a position
// of its own. Returns the first slice's header.
DicomHeader checkSlices(const std::string &folder, const ListedSeries &series) {
    std::optional<DicomHeader> first;
    std::vector<DicomHeader> slices;
    for (std::size_t i = 0; i < series.files.size(); ++i) {
        const std::string name = std::filesystem::path(series.files[i]).filename().string();
        // Our own listing parsed the headers already.
        const std::optional<DicomHeader> h =
            series.ours ? std::optional<DicomHeader>(series.listed[i].header)
                        : parseDicomHeader(series.files[i]);
        if (!h) {
            refuse(folder, "the slice " + name + " holds no DICOM header");
        }
        checkDicomPixelFormat(folder + ": the slice " + name, *h);
        checkDicomGeometry(folder + ": the slice " + name, *h);
        slices.push_back(*h);
        if (h->frames != 1) {
            refuse(folder, "the slice " + name + " holds several frames, not one slice");
        }
        if (!first) {
            first = h;
        } else if (h->rows != first->rows || h->columns != first->columns ||
                   h->bitsAllocated != first->bitsAllocated ||
                   h->samplesPerPixel != first->samplesPerPixel) {
            refuse(folder, "the slice " + name + " has another size or pixel format (" +
                               std::to_string(h->columns) + " x " + std::to_string(h->rows) +
                               ") than the first (" + std::to_string(first->columns) + " x " +
                               std::to_string(first->rows) + ")");
        }
    }
    checkDicomSlicePositions(folder, slices);
    return *first;
}

// A slice of the same series the library left out (another size or orientation) would leave a
// gap; our own listing keeps every slice of the series.
void checkNoSliceLeftOut(const std::string &folder, const std::vector<std::string> &files,
                         const DicomHeader &first) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().string();
        if (!entry.is_regular_file(ec) ||
            std::find(files.begin(), files.end(), file) != files.end()) {
            continue;
        }
        const std::optional<DicomHeader> h = parseDicomHeader(file);
        if (h && !h->seriesUid.empty() && h->seriesUid == first.seriesUid) {
            refuse(folder, "the slice " + entry.path().filename().string() +
                               " of the series has another size or orientation (" +
                               std::to_string(h->columns) + " x " + std::to_string(h->rows) +
                               ") than the others (" + std::to_string(first.columns) + " x " +
                               std::to_string(first.rows) + ")");
        }
    }
}

}  // namespace

CtImage::Pointer readSeriesInProcess(const std::string &folder,
                                     const VoxelDestination &destination) {
    const ListedSeries series = listSeries(folder);
    const DicomHeader first = checkSlices(folder, series);
    if (!series.ours) {
        checkNoSliceLeftOut(folder, series.files, first);
    }
    auto io = itk::GDCMImageIO::New();
    auto reader = itk::ImageSeriesReader<CtImage>::New();
    reader->SetImageIO(io);
    reader->SetFileNames(series.files);
    reader->MetaDataDictionaryArrayUpdateOff();
    try {
        updateInto(*reader, destination);
    } catch (const itk::ExceptionObject &e) {
        refuseByLibrary(folder, e.GetDescription(), unreadableSlice(series.files));
    } catch (const std::bad_alloc &) {
        refuse(folder, "not enough memory to read the volume");
    }
    CtImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    checkGeometry(folder, image);
    checkVoxelValues(folder, image);
    return image;
}

}  // namespace orvane
