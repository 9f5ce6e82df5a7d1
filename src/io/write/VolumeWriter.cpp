#include "VolumeWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkNiftiImageIO.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "formats/HeaderCheckSupport.h"
#include "read/InProcessReader.h"
#include "write/ParallelGzip.h"
#include "write/StagedVerify.h"
#include "write/StagedVolumeState.h"
#include "write/StagingFolder.h"
#include "write/WriteSupport.h"

namespace fs = std::filesystem;

namespace orvane {

namespace {

using output::endsWith;
using output::fail;
using output::folderOf;
using output::freeBytes;
using output::shortWriteCause;

// A library's message about a staged file, naming the target instead.
std::string plainWriteMessage(const std::string &text, const fs::path &staging,
                              const fs::path &target) {
    std::string out = text;
    const std::string from = staging.string();
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from)) {
        out.replace(at, from.size(), folderOf(target).string());
    }
    return plainLibraryMessage(out);
}

// Replaces the uncompressed file `plain` by its gzip stream at `packed`; throws
// std::runtime_error naming the cause.
void compressStaged(const fs::path &plain, const fs::path &packed) {
    std::error_code ec;
    const auto size = fs::file_size(plain, ec);
    std::ifstream in(plain, std::ios::binary);
    if (ec || !in) {
        throw std::runtime_error("the uncompressed file was not written");
    }
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size ? size : 1]);
    if (!in.read(reinterpret_cast<char *>(bytes.get()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("the uncompressed file cannot be read back");
    }
    in.close();
    writeGzip(bytes.get(), static_cast<std::size_t>(size), packed.string());
    fs::remove(plain, ec);
}

// The staging folder and its files must not land on folders of the same names.
void checkNoFolderInTheWay(const StagedVolume::State &s) {
    std::error_code ec;
    for (const fs::path &f : s.files) {
        const fs::path to = folderOf(s.target) / f.filename();
        if (fs::is_directory(to, ec)) {
            fail(to, "cannot be written, a folder of that name exists");
        }
    }
}

// How a file name is written. Names are taken in any case (LUNGS.HDR), and a .img names the
// pair of its .hdr. The writers are given the name with its extension in lower case; the files
// they leave get the extension's case back afterwards.
struct WriteName {
    std::string target;  // what the user named, the .hdr for a pair
    std::string forWriter;
    bool upperCase = false;  // every extension in upper case
};
WriteName writeName(const std::string &path) {
    WriteName n{path, path, false};
    std::string lowered = path;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char *ext : {".nii.gz", ".nii", ".hdr", ".img", ".mha", ".mhd", ".nrrd", ".nhdr"}) {
        const std::string e = ext;
        if (!endsWith(lowered, e) || fs::path(path).filename().string().size() <= e.size()) {
            continue;
        }
        const std::string given = path.substr(path.size() - e.size());
        const std::string stem = path.substr(0, path.size() - e.size());
        n.upperCase = std::none_of(given.begin(), given.end(),
                                   [](unsigned char c) { return std::islower(c); });
        if (e == ".img") {
            n.target = stem + (n.upperCase ? ".HDR" : ".hdr");
            n.forWriter = stem + ".hdr";
        } else {
            n.forWriter = stem + e;
        }
        break;
    }
    return n;
}

// The folder exists, takes new entries and the name has a format; removes stale staging.
void checkPlace(const std::string &path) {
    if (path.empty()) {
        throw VolumeWriteError("no file name given for the output");
    }
    const fs::path target(path);
    const fs::path folder = folderOf(target);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fail(target, "cannot be written, the folder " + folder.string() + " does not exist");
    }
    if (!fs::is_directory(folder, ec)) {
        fail(target, "cannot be written, " + folder.string() + " is not a folder");
    }
    if (!target.has_filename() || fs::is_directory(target, ec)) {
        fail(target, "cannot be written, a folder of that name exists");
    }
    if (!itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::WriteMode)) {
        fail(target,
             "no known volume format for this file name (e.g. .nii.gz, .nii, .hdr, .mha, "
             ".mhd, .nrrd)");
    }
    removeStaleStagingFolders(folder);
}

// A message about the writer's name of a file told with the name the caller gave (M.MHA, not
// M.mha).
[[noreturn]] void renamedFailure(const VolumeWriteError &e, const std::string &used,
                                 const std::string &requested) {
    const std::string what = e.what();
    const std::string prefix = used + ": ";
    if (used == requested || what.rfind(prefix, 0) != 0) {
        throw e;
    }
    throw VolumeWriteError(requested + ": " + what.substr(prefix.size()), e.details());
}

// Writes image into the staging folder as `staged` (by ITK's writer; a .nii.gz as .nii, then
// deflated on all threads, since ITK deflates on one thread at a fixed level: the result is one
// ordinary gzip stream). Failures name the target.
template <typename Image>
void writeStaged(const Image *image, const std::string &path, const StagedVolume::State &s,
                 const fs::path &staged) {
    const bool gzip = endsWith(path, ".nii.gz");
    const fs::path plain = gzip ? fs::path(staged).replace_extension() : staged;
    auto writer = itk::ImageFileWriter<Image>::New();
    if (endsWith(path, ".hdr") || endsWith(path, ".nii") || gzip) {
        writer->SetImageIO(itk::NiftiImageIO::New());
    }
    writer->SetInput(image);
    writer->SetFileName(plain.string());
    const std::uint64_t bytes =
        image->GetBufferedRegion().GetNumberOfPixels() * sizeof(typename Image::PixelType);
    try {
        writer->Update();
        if (gzip) {
            compressStaged(plain, staged);
        }
    } catch (const std::runtime_error &e) {
        if (freeBytes(s.staging) < bytes) {
            fail(s.target, "cannot be written (" + shortWriteCause(s.staging, 0, bytes) + ")");
        }
        fail(s.target, plainWriteMessage(e.what(), s.staging, s.target));
    } catch (const itk::ExceptionObject &e) {
        if (freeBytes(s.staging) < bytes) {
            fail(s.target, "cannot be written (" + shortWriteCause(s.staging, 0, bytes) + ")");
        }
        throw VolumeWriteError(s.target.string() + ": the image library cannot write it",
                               plainWriteMessage(e.GetDescription(), s.staging, s.target));
    } catch (const std::bad_alloc &) {
        fail(s.target, "not enough memory to write the volume");
    }
}

// The files the writer left in the staging folder, the named one last. ITK's NIfTI writer
// reports some failures only on the console: a missing file is refused here.
void collectStaged(StagedVolume::State &s, const std::string &path, const fs::path &staged,
                   std::uint64_t bytes) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(s.staging, ec)) {
        if (entry.path() != staged && entry.path().filename() != ".lock") {
            s.files.push_back(entry.path());
        }
    }
    fs::path pair = staged;
    pair.replace_extension(endsWith(path, ".HDR") ? ".IMG" : ".img");
    const bool pairMissing =
        endsWith(path, ".hdr") && std::find(s.files.begin(), s.files.end(), pair) == s.files.end();
    if (ec || !fs::is_regular_file(staged, ec) || pairMissing) {
        fail(s.target,
             "cannot be written in " + folderOf(s.target).string() +
                 (freeBytes(s.staging) < bytes ? " (" + shortWriteCause(s.staging, 0, bytes) + ")"
                                               : " (the writer cannot make a file of this name)"));
    }
    s.files.push_back(staged);
}

// The staged files get the names asked for: the header's extension as given, its pair's in the
// same case.
void renameAsRequested(StagedVolume::State &s, const WriteName &name, const fs::path &staged) {
    s.target = fs::path(name.target);
    if (name.target == name.forWriter) {
        return;
    }
    const std::string &path = name.forWriter;
    std::error_code ec;
    for (fs::path &f : s.files) {
        fs::path renamed = f;
        if (f == staged) {
            renamed = s.staging / s.target.filename();
        } else if (name.upperCase && endsWith(path, ".hdr")) {
            // The .img of a pair is found by its name; a detached header (.mhd, .nhdr) names its
            // data file inside, which keeps the name the writer gave it.
            std::string ext = f.extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            renamed.replace_extension(ext);
        }
        if (renamed != f) {
            fs::rename(f, renamed, ec);
            if (ec) {
                fail(s.target, "cannot be written in " + folderOf(s.target).string() + " (" +
                                   ec.message() + ")");
            }
            f = renamed;
        }
    }
}

// Stage, write, verify: the volume in a staging folder beside the target, checked, under the
// names asked for; the commit moves it into place.
template <typename Image>
std::unique_ptr<StagedVolume::State> stageAs(const Image *image, const std::string &requested) {
    const WriteName name = writeName(requested);
    const std::string &path = name.forWriter;
    checkPlace(path);
    auto s = std::make_unique<StagedVolume::State>();
    s->target = fs::path(path);
    const fs::path staging = stagingFolderFor(s->target);
    s->lock = makeStagingFolder(staging);
    if (s->lock < 0) {
        fail(s->target, "cannot be written in " + folderOf(s->target).string() + " (" +
                            (errno == EEXIST ? std::string("a file of the temporary name exists")
                                             : std::string(std::strerror(errno))) +
                            ")");
    }
    s->staging = staging;
    const fs::path staged = staging / s->target.filename();
    writeStaged(image, path, *s, staged);
    collectStaged(
        *s, path, staged,
        image->GetBufferedRegion().GetNumberOfPixels() * sizeof(typename Image::PixelType));
    verifyStaged(image, *s);
    renameAsRequested(*s, name, staged);
    checkNoFolderInTheWay(*s);
    return s;
}

}  // namespace

StagedVolume::StagedVolume(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedVolume::StagedVolume(StagedVolume &&) noexcept = default;
StagedVolume &StagedVolume::operator=(StagedVolume &&) noexcept = default;
StagedVolume::~StagedVolume() = default;

template <typename Image>
std::unique_ptr<StagedVolume::State> stage(const Image *image, const std::string &requested) {
    try {
        return stageAs(image, requested);
    } catch (const VolumeWriteError &e) {
        renamedFailure(e, writeName(requested).forWriter, requested);
    }
}

StagedVolume stageVolume(std::unique_ptr<StagedVolume::State> state) {
    return StagedVolume(std::move(state));
}

StagedVolume stageByteVolume(const ByteImage *image, const std::string &path) {
    return stageVolume(stage(image, path));
}

StagedVolume stageFloatVolume(const CtImage *image, const std::string &path) {
    return stageVolume(stage(image, path));
}

void writeByteVolume(const ByteImage *image, const std::string &path) {
    stageByteVolume(image, path).commit();
}

void writeFloatVolume(const CtImage *image, const std::string &path) {
    stageFloatVolume(image, path).commit();
}

void checkVolumeWritable(const std::string &path) {
    try {
        checkPlace(writeName(path).forWriter);
    } catch (const VolumeWriteError &e) {
        renamedFailure(e, writeName(path).forWriter, path);
    }
    // A small volume written under that name shows whether the writer takes it.
    auto probe = ByteImage::New();
    ByteImage::RegionType region;
    region.SetSize({2, 2, 2});
    probe->SetRegions(region);
    probe->Allocate(true);
    try {
        stageByteVolume(probe, path);
    } catch (const VolumeWriteError &e) {
        const std::string what = e.what();
        const std::string prefix = path + ": ";
        throw VolumeWriteError(
            path + ": " + (what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what),
            e.details());
    }
}

}  // namespace orvane
