#include "InProcessReader.h"

#include <itkImageFileReader.h>
#include <itkImageIOFactory.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>

#include "VolumeReadError.h"
#include "formats/HeaderCheck.h"
#include "formats/HeaderCheckSupport.h"
#include "formats/MetaImageHeader.h"
#include "formats/VolumeFormat.h"

namespace orvane {
namespace {

using check::refuse;

bool smallIntegerType(itk::IOComponentEnum type) {
    return type == itk::IOComponentEnum::UCHAR || type == itk::IOComponentEnum::CHAR ||
           type == itk::IOComponentEnum::USHORT || type == itk::IOComponentEnum::SHORT;
}

}  // namespace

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
    const VolumeFormat format = volumeFormatOf(path);
    if (format == VolumeFormat::MetaImage) {
        const MetaImageHeader header = parseMetaImageHeader(path);
        if (!header.binary) {
            return intoDestination(readAsciiMetaImage(path, header), destination);
        }
    }
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
    // ITK knows some extensions in lower case only (X.MHA, X.NRRD): the reader of the format
    // the extension names, whatever its case.
    if (!io && format == VolumeFormat::MetaImage) {
        io = itk::MetaImageIO::New();
    } else if (!io && format == VolumeFormat::Nrrd) {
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
    } catch (const VolumeReadError &) {
        // Our inflation refused the data: the header check's count, which our caller left to
        // this process (checkVolumeHeader), names short data with its own sentence.
        if (raw) {
            checkNiftiFile(path);
        }
        throw;
    }
    CtImage::Pointer image = reader->GetOutput();
    image->DisconnectPipeline();
    checkGeometry(path, image);
    if (!smallIntegerType(io->GetComponentType())) {
        checkVoxelValues(path, image);
    }
    return image;
}

}  // namespace orvane
