#pragma once

#include <itkGDCMImageIO.h>
#include <itkImage.h>
#include <itkImageSeriesWriter.h>
#include <itkMetaDataObject.h>
#include <itkNumericSeriesFileNames.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::test {

using ShortVolume = itk::Image<short, 3>;

// A DICOM UID unique to this process and call.
inline std::string makeUid() {
    static std::atomic<int> counter{0};
    return "1.2.826.0.1.3680043.9.7147." + std::to_string(getpid()) + "." +
           std::to_string(++counter);
}

struct DicomSeriesOptions {
    std::string pattern = "slice%03d.dcm";  // printf pattern of the file names, from 0
    bool reverseNames = false;  // slice z goes to file number (nz - 1 - z): names against position
    std::string seriesUid;      // empty: a new one
    // Window Center and Window Width as written (backslash-separated values); empty: none.
    std::string windowCentre, windowWidth;
    std::string seriesDescription;  // empty: none
};

// Writes a CT volume as a DICOM series, one int16 CT slice per file in `folder`, with the tags a
// reader orders and places slices by: position, orientation, spacing, thickness, instance number,
// slope 1 and intercept 0. Returns the file names, slice z first.
inline std::vector<std::string> writeDicomSeries(const ShortVolume *volume,
                                                 const std::string &folder,
                                                 const DicomSeriesOptions &options = {}) {
    const auto size = volume->GetLargestPossibleRegion().GetSize();
    const auto spacing = volume->GetSpacing();
    const std::string series = options.seriesUid.empty() ? makeUid() : options.seriesUid;
    const std::string study = makeUid();
    const std::string frame = makeUid();
    const auto &dir = volume->GetDirection();
    char orientation[256];
    std::snprintf(orientation, sizeof orientation, "%.6f\\%.6f\\%.6f\\%.6f\\%.6f\\%.6f", dir[0][0],
                  dir[1][0], dir[2][0], dir[0][1], dir[1][1], dir[2][1]);
    char pixelSpacing[128];
    std::snprintf(pixelSpacing, sizeof pixelSpacing, "%.6f\\%.6f", spacing[1], spacing[0]);

    using Dictionary = itk::MetaDataDictionary;
    std::vector<Dictionary> dictionaries(size[2]);
    std::vector<Dictionary *> array;
    std::vector<std::string> files(size[2]);
    for (unsigned z = 0; z < size[2]; ++z) {
        const unsigned number = options.reverseNames ? unsigned(size[2]) - 1 - z : z;
        char name[256];
        std::snprintf(name, sizeof name, options.pattern.c_str(), number);
        files[z] = folder + "/" + name;
        ShortVolume::PointType position;
        volume->TransformIndexToPhysicalPoint({{0, 0, static_cast<long>(z)}}, position);
        char ipp[128];
        std::snprintf(ipp, sizeof ipp, "%.6f\\%.6f\\%.6f", position[0], position[1], position[2]);
        Dictionary &d = dictionaries[z];
        const auto set = [&d](const char *tag, const std::string &value) {
            itk::EncapsulateMetaData<std::string>(d, tag, value);
        };
        set("0008|0060", "CT");
        set("0028|0004", "MONOCHROME2");
        set("0008|0016", "1.2.840.10008.5.1.4.1.1.2");
        set("0008|0018", makeUid());
        set("0020|000d", study);
        set("0020|000e", series);
        set("0020|0052", frame);
        set("0020|0013", std::to_string(z + 1));
        set("0020|0032", ipp);
        set("0020|0037", orientation);
        set("0028|0030", pixelSpacing);
        set("0018|0050", std::to_string(spacing[2]));
        set("0028|1052", "0");
        set("0028|1053", "1");
        if (!options.seriesDescription.empty()) {
            set("0008|103e", options.seriesDescription);
        }
        if (!options.windowCentre.empty()) {
            set("0028|1050", options.windowCentre);
        }
        if (!options.windowWidth.empty()) {
            set("0028|1051", options.windowWidth);
        }
        array.push_back(&d);
    }

    auto io = itk::GDCMImageIO::New();
    io->KeepOriginalUIDOn();
    auto writer = itk::ImageSeriesWriter<ShortVolume, itk::Image<short, 2>>::New();
    writer->SetInput(volume);
    writer->SetImageIO(io);
    writer->SetFileNames(files);
    writer->SetMetaDataDictionaryArray(&array);
    writer->Update();
    return files;
}

}  // namespace orvane::test
