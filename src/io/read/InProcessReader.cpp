#include "InProcessReader.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>
#include <itkImageSeriesReader.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <vector>

#include "VolumeReadError.h"
#include "formats/DicomHeader.h"
#include "formats/HeaderCheck.h"
#include "formats/HeaderCheckSupport.h"
#include "formats/MetaImageHeader.h"
#include "read/RawNiftiReader.h"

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

bool smallIntegerType(itk::IOComponentEnum type) {
    return type == itk::IOComponentEnum::UCHAR || type == itk::IOComponentEnum::CHAR ||
           type == itk::IOComponentEnum::USHORT || type == itk::IOComponentEnum::SHORT;
}

// Spacing, origin and direction as the reader made them: finite numbers, plausible ones, and a
// direction that spans the space.
void checkGeometry(const std::string &path, const CtImage *image) {
    for (unsigned i = 0; i < 3; ++i) {
        check::requireFinite(path, "voxel spacing", image->GetSpacing()[i]);
        check::requireFinite(path, "origin", image->GetOrigin()[i]);
        for (unsigned j = 0; j < 3; ++j) {
            check::requireFinite(path, "orientation", image->GetDirection()[i][j]);
        }
        check::requirePlausibleSpacing(path, "voxel spacing", image->GetSpacing()[i]);
        check::requirePlausiblePosition(path, "origin", image->GetOrigin()[i]);
    }
    double d[9];
    for (unsigned i = 0; i < 9; ++i) {
        d[i] = image->GetDirection()[i / 3][i % 3];
    }
    if (!(std::abs(check::determinant(d)) > 1e-6)) {
        refuse(path, "its orientation (direction) is flat: its determinant is 0");
    }
}

// Updates a reader whose output goes straight into the destination's memory (no copy of the
// voxels), or into its own when there is none.
template <typename Reader>
void updateInto(Reader &reader, const VoxelDestination &destination) {
    if (!destination) {
        reader.Update();
        return;
    }
    reader.UpdateOutputInformation();
    CtImage *out = reader.GetOutput();
    const std::size_t n = out->GetLargestPossibleRegion().GetNumberOfPixels();
    float *memory = destination(n);
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(memory, n, false);
    out->SetPixelContainer(container);
    reader.ReleaseDataBeforeUpdateFlagOff();
    reader.Update();
    if (out->GetBufferPointer() != memory) {
        std::copy_n(out->GetBufferPointer(), n, memory);
        container->SetImportPointer(memory, n, false);
        out->SetPixelContainer(container);
    }
}

CtImage::Pointer intoDestination(CtImage::Pointer image, const VoxelDestination &destination) {
    if (!destination) {
        return image;
    }
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    float *memory = destination(n);
    std::copy_n(image->GetBufferPointer(), n, memory);
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(memory, n, false);
    image->SetPixelContainer(container);
    return image;
}

}  // namespace

namespace {

// A library's text without its prefixes, object addresses, class names, files and lines.
std::string withoutLibraryNoise(const std::string &description) {
    static const std::regex noise(
        R"((ITK ERROR: )|(itk::ERROR: )|(itk::)|([A-Za-z_0-9]+\(0x[0-9a-fA-F]+\):? ?)|(\S+\.(cxx|cpp|hxx|txx|h|c):[0-9]+:? ?))");
    return std::regex_replace(description, noise, "");
}

}  // namespace

std::string libraryDetails(const std::string &description) {
    const std::string text = withoutLibraryNoise(description);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string plainLibraryMessage(const std::string &description) {
    const std::string text = withoutLibraryNoise(description);
    // The first line that says something.
    std::string line;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            line = line.substr(first);
            break;
        }
        line.clear();
        at = end + 1;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.')) {
        line.pop_back();
    }
    return line.empty() ? "the file could not be read" : line;
}

void refuseByLibrary(const std::string &path, const std::string &libraryText,
                     const std::string &reason) {
    const std::string details = libraryDetails(libraryText);
    throw VolumeReadError(path + ": " + reason,
                          details.empty() ? "the library gave no reason" : details);
}

void checkVoxelValues(const std::string &path, const CtImage *image) {
    const float *v = image->GetBufferPointer();
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    constexpr float kLimit = 1e9f;
    constexpr std::size_t kBlock = 1 << 16;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = std::min(n, start + kBlock);
        bool bad = false;
        for (std::size_t i = start; i < end; ++i) {
            bad |= !(std::fabs(v[i]) <= kLimit);
        }
        if (!bad) {
            continue;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (!(std::fabs(v[i]) <= kLimit)) {
                const auto size = image->GetBufferedRegion().GetSize();
                const std::size_t x = i % size[0], y = i / size[0] % size[1],
                                  z = i / size[0] / size[1];
                refuse(path, std::string("the voxel (") + std::to_string(x) + ", " +
                                 std::to_string(y) + ", " + std::to_string(z) + ") is " +
                                 (std::isnan(v[i])   ? "not a number (NaN)"
                                  : std::isinf(v[i]) ? "infinite"
                                                     : "beyond +-1e9") +
                                 "; only finite values are read");
            }
        }
    }
}

std::optional<RawVolumePlan> planRawRead(const std::string &path) {
    if (rawDataFile(path).empty()) {
        return std::nullopt;
    }
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
    auto *nifti = dynamic_cast<itk::NiftiImageIO *>(io.GetPointer());
    if (!nifti) {
        return std::nullopt;
    }
    nifti->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
    RawVolumePlan plan;
    try {
        nifti->SetFileName(path);
        nifti->ReadImageInformation();
        const itk::ImageIOBase::Pointer raw = rawNiftiReaderFor(nifti, path);
        const std::optional<RawVoxelLayout> layout = uncompressedRawLayout(raw);
        if (!layout) {
            return std::nullopt;
        }
        plan.layout = *layout;
        // The geometry exactly as a whole read gives it.
        auto reader = CtReader::New();
        reader->SetImageIO(raw);
        reader->SetFileName(path);
        reader->UpdateOutputInformation();
        plan.geometry = CtImage::New();
        plan.geometry->CopyInformation(reader->GetOutput());
        plan.geometry->SetRegions(reader->GetOutput()->GetLargestPossibleRegion());
    } catch (const itk::ExceptionObject &) {
        return std::nullopt;  // a whole read reports the file
    }
    checkGeometry(path, plan.geometry);
    return plan;
}

CtImage::Pointer readFileInProcess(const std::string &path, const VoxelDestination &destination) {
    const std::string name = check::lowerCase(path);
    if (check::endsWith(name, ".mha") || check::endsWith(name, ".mhd")) {
        if (!parseMetaImageHeader(path).binary) {
            return intoDestination(readAsciiMetaImage(path), destination);
        }
    }
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
    // ITK knows some extensions in lower case only (X.MHA, X.NRRD): the reader of the format
    // the extension names, whatever its case.
    if (!io && (check::endsWith(name, ".mha") || check::endsWith(name, ".mhd"))) {
        io = itk::MetaImageIO::New();
    } else if (!io && (check::endsWith(name, ".nrrd") || check::endsWith(name, ".nhdr"))) {
        io = itk::NrrdImageIO::New();
    }
    if (!io) {
        refuse(path, "not a volume in a known format (NIfTI, Analyze, MetaImage, NRRD or DICOM)");
    }
    // NIfTI and Analyze voxels that need only a conversion: read raw and converted in parallel.
    itk::ImageIOBase::Pointer raw;
    if (auto *nifti = dynamic_cast<itk::NiftiImageIO *>(io.GetPointer())) {
        nifti->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
        try {
            nifti->SetFileName(path);
            nifti->ReadImageInformation();
            raw = rawNiftiReaderFor(nifti, path);
        } catch (const itk::ExceptionObject &) {
            raw = nullptr;  // ITK's own reader below reports the header
        }
    }
    if (!raw && dynamic_cast<itk::NiftiImageIO *>(io.GetPointer())) {
        checkNiftiFloatVoxels(path);
    }
    auto reader = CtReader::New();
    reader->SetImageIO(raw ? raw : io);
    reader->SetFileName(path);
    try {
        updateInto(*reader, destination);
    } catch (const itk::ExceptionObject &e) {
        refuseByLibrary(path, e.GetDescription());
    } catch (const std::bad_alloc &) {
        refuse(path, "not enough memory to read the volume");
    }
    CtImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    checkGeometry(path, image);
    if (!smallIntegerType(io->GetComponentType())) {
        checkVoxelValues(path, image);
    }
    return image;
}

namespace {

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

}  // namespace

CtImage::Pointer readSeriesInProcess(const std::string &folder,
                                     const VoxelDestination &destination) {
    const std::vector<DicomSlice> listed = positionedSeries(folder);
    const bool ours = !listed.empty();
    std::vector<std::string> files;
    for (const DicomSlice &slice : listed) {
        files.push_back(slice.file);
    }
    try {
        if (!ours) {
            files = largestSeries(folder);
        }
    } catch (const itk::ExceptionObject &e) {
        refuseByLibrary(folder, e.GetDescription(), "the DICOM files cannot be listed");
    }
    if (files.empty()) {
        refuse(folder, "the folder holds no DICOM series");
    }
    // Every slice has the size and pixel format of the first, a plausible spacing and a
    // position of its own.
    std::optional<DicomHeader> first;
    std::vector<DicomHeader> slices;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = std::filesystem::path(files[i]).filename().string();
        // Our own listing parsed the headers already.
        const std::optional<DicomHeader> h =
            ours ? std::optional<DicomHeader>(listed[i].header) : parseDicomHeader(files[i]);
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

    // A slice of the same series the library left out (another size or orientation) would
    // leave a gap; our own listing keeps every slice of the series.
    if (!ours) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string file = entry.path().string();
            if (!entry.is_regular_file(ec) ||
                std::find(files.begin(), files.end(), file) != files.end()) {
                continue;
            }
            const std::optional<DicomHeader> h = parseDicomHeader(file);
            if (h && !h->seriesUid.empty() && h->seriesUid == first->seriesUid) {
                refuse(folder, "the slice " + entry.path().filename().string() +
                                   " of the series has another size or orientation (" +
                                   std::to_string(h->columns) + " x " + std::to_string(h->rows) +
                                   ") than the others (" + std::to_string(first->columns) + " x " +
                                   std::to_string(first->rows) + ")");
            }
        }
    }

    auto io = itk::GDCMImageIO::New();
    auto reader = itk::ImageSeriesReader<CtImage>::New();
    reader->SetImageIO(io);
    reader->SetFileNames(files);
    reader->MetaDataDictionaryArrayUpdateOff();
    try {
        updateInto(*reader, destination);
    } catch (const itk::ExceptionObject &e) {
        refuseByLibrary(folder, e.GetDescription(), unreadableSlice(files));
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
