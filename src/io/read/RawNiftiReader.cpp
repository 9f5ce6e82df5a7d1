#include "RawNiftiReader.h"

#include "VolumeReadError.h"
#include "formats/HeaderCheck.h"
#include "formats/HeaderCheckSupport.h"
#include "support/HugePages.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkMultiThreaderBase.h>
#include <itkNiftiImageIO.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace orvane {
namespace {

using ComponentType = itk::IOComponentEnum;

std::string lowerExtension(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// What the first 348 bytes of a NIfTI-1 / Analyze 7.5 header say about the voxels.
struct RawLayout {
    bool swapped = false;
    bool singleFile = false;    // "n+1": header and voxels in one file
    bool nifti = false;         // "n+1" or "ni1": a NIfTI-1 header, not a plain Analyze one
    std::int16_t datatype = 0;  // the NIfTI code
    ComponentType type = ComponentType::UNKNOWNCOMPONENTTYPE;
    unsigned bytes = 0;  // per voxel
    double voxOffset = 0;
    float slope = 0, intercept = 0;
    std::uint64_t voxels = 1;
};

template <typename T>
T field(const unsigned char *header, std::size_t at, bool swapped) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, header + at, sizeof(T));
    if (swapped) {
        std::reverse(b, b + sizeof(T));
    }
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

bool typeFromCode(std::int16_t code, RawLayout &out) {
    out.datatype = code;
    switch (code) {
        case 2:
            out.type = ComponentType::UCHAR;
            out.bytes = 1;
            break;
        case 256:
            out.type = ComponentType::CHAR;
            out.bytes = 1;
            break;
        case 4:
            out.type = ComponentType::SHORT;
            out.bytes = 2;
            break;
        case 512:
            out.type = ComponentType::USHORT;
            out.bytes = 2;
            break;
        case 8:
            out.type = ComponentType::INT;
            out.bytes = 4;
            break;
        case 768:
            out.type = ComponentType::UINT;
            out.bytes = 4;
            break;
        case 16:
            out.type = ComponentType::FLOAT;
            out.bytes = 4;
            break;
        case 64:
            out.type = ComponentType::DOUBLE;
            out.bytes = 8;
            break;
        default:
            return false;
    }
    return true;
}

bool parseHeader(const unsigned char *h, RawLayout &out) {
    std::int32_t size = field<std::int32_t>(h, 0, false);
    out.swapped = size != 348;
    if (out.swapped && field<std::int32_t>(h, 0, true) != 348) {
        return false;
    }
    const std::int16_t rank = field<std::int16_t>(h, 40, out.swapped);
    if (rank < 1 || rank > 7) {
        return false;
    }
    for (int d = 1; d <= rank; ++d) {
        const std::int16_t n = field<std::int16_t>(h, 40 + 2 * d, out.swapped);
        if (n < 1) {
            return false;
        }
        out.voxels *= static_cast<std::uint64_t>(n);
    }
    if (!typeFromCode(field<std::int16_t>(h, 70, out.swapped), out)) {
        return false;
    }
    out.voxOffset = field<float>(h, 108, out.swapped);
    out.slope = field<float>(h, 112, out.swapped);
    out.intercept = field<float>(h, 116, out.swapped);
    out.singleFile = std::memcmp(h + 344, "n+1", 4) == 0;
    out.nifti = out.singleFile || std::memcmp(h + 344, "ni1", 4) == 0;
    return true;
}

bool identityScale(float slope, float intercept) {
    return (slope == 0.0f || slope == 1.0f) && intercept == 0.0f;
}

bool identityScale(const RawLayout &l) {
    return identityScale(l.slope, l.intercept);
}

// ITK's rescaling of a NIfTI file: value * slope + intercept in double, a slope of 0 taken as 1.
double effectiveSlope(const RawLayout &l) {
    return l.slope == 0.0f ? 1.0 : static_cast<double>(l.slope);
}

template <typename T, bool Scaled>
void convert(const unsigned char *in, std::size_t n, bool swapped, double slope, double intercept,
             float *out) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, in + i * sizeof(T), sizeof(T));
        if (swapped) {
            std::reverse(b, b + sizeof(T));
        }
        T v;
        std::memcpy(&v, b, sizeof(T));
        if constexpr (Scaled) {
            out[i] = static_cast<float>(static_cast<double>(v) * slope + intercept);
        } else {
            out[i] = static_cast<float>(v);
        }
    }
}

template <typename T>
void convert(const RawLayout &l, const unsigned char *in, std::size_t n, float *out) {
    const bool swapped = sizeof(T) > 1 && l.swapped;
    if (identityScale(l)) {
        convert<T, false>(in, n, swapped, 1.0, 0.0, out);
    } else {
        convert<T, true>(in, n, swapped, effectiveSlope(l), static_cast<double>(l.intercept), out);
    }
}

void convertBlock(const RawLayout &l, const unsigned char *in, std::size_t n, float *out) {
    switch (l.type) {
        case ComponentType::UCHAR:
            convert<std::uint8_t>(l, in, n, out);
            break;
        case ComponentType::CHAR:
            convert<std::int8_t>(l, in, n, out);
            break;
        case ComponentType::SHORT:
            convert<std::int16_t>(l, in, n, out);
            break;
        case ComponentType::USHORT:
            convert<std::uint16_t>(l, in, n, out);
            break;
        case ComponentType::INT:
            convert<std::int32_t>(l, in, n, out);
            break;
        case ComponentType::UINT:
            convert<std::uint32_t>(l, in, n, out);
            break;
        case ComponentType::FLOAT:
            convert<float>(l, in, n, out);
            break;
        case ComponentType::DOUBLE:
            convert<double>(l, in, n, out);
            break;
        default:
            break;
    }
}

constexpr std::size_t kBlockVoxels = 1 << 18;

// Runs f(begin, end) over blocks of [0, n) on ITK's threads.
template <typename F>
void inBlocks(std::size_t n, F f) {
    const std::size_t blocks = (n + kBlockVoxels - 1) / kBlockVoxels;
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, blocks,
        [n, &f](itk::SizeValueType b) { f(b * kBlockVoxels, std::min(n, (b + 1) * kBlockVoxels)); },
        nullptr);
}

// Reads n voxels of layout from fd, starting at offset, into out as float, in blocks on ITK's
// threads (each through a small buffer on its stack): 0, or the errno of the first failed read
// (EIO for a file that ends early).
int readConverted(int fd, const RawLayout &layout, std::uint64_t offset, std::size_t n,
                  float *out) {
    std::atomic<int> error{0};
    inBlocks(n, [&](std::size_t begin, std::size_t end) {
        alignas(64) unsigned char raw[1 << 16];
        const std::size_t step = sizeof raw / layout.bytes;
        for (std::size_t first = begin; first < end; first += step) {
            const std::size_t count = std::min(step, end - first);
            const std::size_t bytes = count * layout.bytes;
            const off_t at = static_cast<off_t>(offset + first * layout.bytes);
            std::size_t got = 0;
            while (got < bytes) {
                if (error.load(std::memory_order_relaxed) != 0) {
                    return;
                }
                const ssize_t r = ::pread(fd, raw + got, bytes - got, at + static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                if (r <= 0) {
                    int expected = 0;
                    error.compare_exchange_strong(expected, r < 0 ? errno : EIO);
                    return;
                }
                got += static_cast<std::size_t>(r);
            }
            convertBlock(layout, raw, count, out + first);
        }
    });
    return error.load();
}

class RawNiftiImageIO : public itk::ImageIOBase {
public:
    using Self = RawNiftiImageIO;
    using Pointer = itk::SmartPointer<Self>;
    itkTypeMacro(RawNiftiImageIO, itk::ImageIOBase);

    static Pointer make(itk::ImageIOBase *nifti, const std::string &path, fs::path data,
                        const RawLayout &layout, std::uint64_t offset, bool compressed) {
        Pointer io = new Self;
        io->UnRegister();
        io->nifti_ = nifti;
        io->data_ = std::move(data);
        io->layout_ = layout;
        io->offset_ = offset;
        io->compressed_ = compressed;
        io->SetFileName(path);
        io->ReadImageInformation();
        return io;
    }

    bool CanReadFile(const char *name) override { return name && m_FileName == name; }

    // Where the voxels lie, for a reader that reads an uncompressed file itself.
    std::optional<RawVoxelLayout> uncompressedLayout() const {
        if (compressed_) {
            return std::nullopt;
        }
        RawVoxelLayout layout;
        layout.offset = offset_;
        layout.datatype = layout_.datatype;
        layout.swapped = layout_.swapped;
        layout.slope = layout_.slope;
        layout.intercept = layout_.intercept;
        return layout;
    }
    bool CanWriteFile(const char *) override { return false; }
    void WriteImageInformation() override {}
    void Write(const void *) override { itkExceptionMacro("RawNiftiImageIO does not write"); }

    // The geometry and meta data as ITK's NIfTI reader has them, the voxels as float.
    void ReadImageInformation() override {
        const unsigned dims = nifti_->GetNumberOfDimensions();
        SetNumberOfDimensions(dims);
        for (unsigned d = 0; d < dims; ++d) {
            SetDimensions(d, nifti_->GetDimensions(d));
            SetSpacing(d, nifti_->GetSpacing(d));
            SetOrigin(d, nifti_->GetOrigin(d));
            SetDirection(d, nifti_->GetDirection(d));
        }
        SetPixelType(itk::IOPixelEnum::SCALAR);
        SetNumberOfComponents(1);
        SetComponentType(ComponentType::FLOAT);
        SetByteOrder(nifti_->GetByteOrder());
        SetMetaDataDictionary(nifti_->GetMetaDataDictionary());
    }

    void Read(void *buffer) override {
        auto *out = static_cast<float *>(buffer);
        const std::size_t n = static_cast<std::size_t>(layout_.voxels);
        preferHugePages(out, n * sizeof(float));
        if (compressed_ ? readCompressed(out, n) : readRaw(out, n)) {
            return;
        }
        readThroughNifti(out, n);
    }

private:
    bool readRaw(float *out, std::size_t n) {
        const int fd = ::open(data_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool ok = readConverted(fd, layout_, offset_, n, out) == 0;
        ::close(fd);
        return ok;
    }

    // The whole stream inflated at once (every member of a multi-member file), then converted.
    bool readCompressed(float *out, std::size_t n) {
        std::vector<unsigned char> packed;
        {
            const int fd = ::open(data_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            std::error_code ec;
            packed.resize(static_cast<std::size_t>(fs::file_size(data_, ec)));
            std::size_t got = 0;
            while (!ec && got < packed.size()) {
                const ssize_t r = ::read(fd, packed.data() + got, packed.size() - got);
                if (r <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(r);
            }
            ::close(fd);
            if (ec || got != packed.size()) {
                return false;
            }
        }
        const std::size_t want = static_cast<std::size_t>(offset_) + n * layout_.bytes;
        std::unique_ptr<unsigned char[]> plain(new unsigned char[want]);
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) {
            return false;
        }
        // Every member inflated to its end, its check sum and length checked by libdeflate: a
        // damaged or short stream is refused here, never read with zeros where data is missing.
        std::size_t in = 0, filled = 0;
        while (filled < want && in < packed.size()) {
            std::size_t used = 0, made = 0;
            const libdeflate_result r = libdeflate_gzip_decompress_ex(
                inflater.get(), packed.data() + in, packed.size() - in, plain.get() + filled,
                want - filled, &used, &made);
            if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
                return false;  // more data than declared: ITK reads what the header declares
            }
            if (r != LIBDEFLATE_SUCCESS) {
                throw VolumeReadError(data_.string() +
                                      ": the compressed data is corrupt (it does not inflate to "
                                      "its end, or its check sum or length does not match)");
            }
            in += used;
            filled += made;
        }
        if (filled != want) {
            throw VolumeReadError(data_.string() + ": the compressed data ends after " +
                                  std::to_string(filled) + " of the " + std::to_string(want) +
                                  " bytes its header declares");
        }
        packed = {};
        const unsigned char *voxels = plain.get() + offset_;
        inBlocks(n, [&](std::size_t begin, std::size_t end) {
            convertBlock(layout_, voxels + begin * layout_.bytes, end - begin, out + begin);
        });
        return true;
    }

    // ITK's own reading in the file's type, converted on ITK's threads.
    void readThroughNifti(float *out, std::size_t n) {
        itk::ImageIORegion region(GetNumberOfDimensions());
        for (unsigned d = 0; d < GetNumberOfDimensions(); ++d) {
            region.SetIndex(d, 0);
            region.SetSize(d, GetDimensions(d));
        }
        nifti_->SetIORegion(region);
        if (layout_.type == ComponentType::FLOAT || layout_.type == ComponentType::DOUBLE) {
            checkNiftiFloatVoxels(GetFileName());  // ITK would turn NaN into 0
        }
        if (nifti_->GetComponentType() == ComponentType::FLOAT) {
            nifti_->Read(out);  // float voxels, or ITK's scaling of the file's
            return;
        }
        std::unique_ptr<unsigned char[]> raw(new unsigned char[n * layout_.bytes]);
        nifti_->Read(raw.get());
        RawLayout native = layout_;
        native.swapped = false;  // ITK hands the voxels over in this machine's order, scaled
        native.slope = 1.0f;
        native.intercept = 0.0f;
        inBlocks(n, [&](std::size_t begin, std::size_t end) {
            convertBlock(native, raw.get() + begin * layout_.bytes, end - begin, out + begin);
        });
    }

    itk::ImageIOBase::Pointer nifti_;
    fs::path data_;
    RawLayout layout_;
    std::uint64_t offset_ = 0;
    bool compressed_ = false;
};

// The first 348 bytes of the header file, inflated when it is compressed.
bool readHeaderBytes(const fs::path &header, bool compressed, unsigned char (&h)[348]) {
    if (compressed) {
        gzFile gz = gzopen(header.c_str(), "rb");
        if (!gz) {
            return false;
        }
        const int r = gzread(gz, h, sizeof h);
        gzclose(gz);
        return r == static_cast<int>(sizeof h);
    }
    const int fd = ::open(header.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t r = ::pread(fd, h, sizeof h, 0);
    ::close(fd);
    return r == static_cast<ssize_t>(sizeof h);
}

}  // namespace

namespace {

// The header and data files of a NIfTI / Analyze file name: a .nii or .nii.gz holds both, a
// .hdr/.img pair is found from either name. False for other names.
bool locate(const std::string &path, fs::path &header, fs::path &data, bool &compressed,
            bool &pair) {
    const fs::path file(path);
    const std::string ext = lowerExtension(file);
    header = file;
    data = file;
    compressed = false;
    pair = false;
    if (ext == ".nii") {
        return true;
    }
    if (ext == ".gz" && lowerExtension(fs::path(file).replace_extension()) == ".nii") {
        compressed = true;
        return true;
    }
    if (ext == ".hdr" || ext == ".img") {
        const std::optional<check::AnalyzePair> files = check::analyzePair(file);
        if (!files || lowerExtension(files->image) != ".img") {
            return false;  // a compressed image file
        }
        pair = true;
        header = files->header;
        data = files->image;
        return true;
    }
    return false;
}

// Voxels stored as they are meant or scaled as ITK scales a NIfTI file's (finite slope and
// intercept; a plain Analyze 7.5 header only unscaled), at an offset as the NIfTI library takes
// it (a pair's voxels start the image file, only 0 is taken here; a single file's at vox_offset
// past its 348-byte header).
bool plainLayout(const RawLayout &layout, bool pair) {
    const bool scaleKnown = identityScale(layout) || (layout.nifti && std::isfinite(layout.slope) &&
                                                      std::isfinite(layout.intercept));
    const bool offsetKnown =
        pair ? layout.voxOffset == 0.0 && !layout.singleFile
             : layout.singleFile && layout.voxOffset >= 348.0 && layout.voxOffset < 9.0e15 &&
                   layout.voxOffset ==
                       static_cast<double>(static_cast<std::uint64_t>(layout.voxOffset));
    return scaleKnown && offsetKnown;
}

// How the file's voxels can be read raw: found when they need nothing but a type conversion
// and ITK's reader sees the same type and size.
struct RawPlan {
    fs::path data;
    RawLayout layout;
    std::uint64_t offset = 0;
    bool compressed = false;
};

std::optional<RawPlan> rawPlan(itk::ImageIOBase *nifti, const std::string &path) {
    if (!dynamic_cast<itk::NiftiImageIO *>(nifti) || nifti->GetNumberOfComponents() != 1 ||
        nifti->GetPixelType() != itk::IOPixelEnum::SCALAR) {
        return std::nullopt;
    }
    RawPlan plan;
    fs::path header;
    bool pair = false;
    if (!locate(path, header, plan.data, plan.compressed, pair)) {
        return std::nullopt;
    }
    unsigned char h[348];
    RawLayout &layout = plan.layout;
    std::error_code ec;
    if (!readHeaderBytes(header, plan.compressed, h) || !parseHeader(h, layout) ||
        !fs::is_regular_file(plan.data, ec)) {
        return std::nullopt;
    }
    std::uint64_t itkVoxels = 1;
    for (unsigned d = 0; d < nifti->GetNumberOfDimensions(); ++d) {
        itkVoxels *= nifti->GetDimensions(d);
    }
    // ITK reports a scaled file's voxels as float (double ones as double).
    const itk::IOComponentEnum itkType =
        identityScale(layout) || layout.type == ComponentType::DOUBLE ? layout.type
                                                                      : ComponentType::FLOAT;
    if (!plainLayout(layout, pair) || nifti->GetComponentType() != itkType ||
        itkVoxels != layout.voxels) {
        return std::nullopt;
    }
    plan.offset = static_cast<std::uint64_t>(layout.voxOffset);
    return plan;
}

}  // namespace

itk::ImageIOBase::Pointer rawNiftiReaderFor(itk::ImageIOBase *nifti, const std::string &path) {
    const std::optional<RawPlan> plan = rawPlan(nifti, path);
    if (!plan) {
        return nullptr;
    }
    return RawNiftiImageIO::make(nifti, path, plan->data, plan->layout, plan->offset,
                                 plan->compressed)
        .GetPointer();
}

bool isScaled(const RawVoxelLayout &layout) {
    return !identityScale(layout.slope, layout.intercept);
}

std::optional<RawVoxelLayout> uncompressedRawLayout(const itk::ImageIOBase *raw) {
    const auto *io = dynamic_cast<const RawNiftiImageIO *>(raw);
    return io ? io->uncompressedLayout() : std::nullopt;
}

bool looksLikePlainRaw(const std::string &path) {
    fs::path header, data;
    bool compressed = false, pair = false;
    unsigned char h[348];
    RawLayout layout;
    return locate(path, header, data, compressed, pair) && !compressed &&
           readHeaderBytes(header, false, h) && parseHeader(h, layout) && plainLayout(layout, pair);
}

std::string rawDataFile(const std::string &path) {
    fs::path header, data;
    bool compressed = false, pair = false;
    if (!locate(path, header, data, compressed, pair) || compressed) {
        return {};
    }
    return data.string();
}

void readRawVoxels(const std::string &path, const RawVoxelLayout &layout, std::uint64_t voxels,
                   float *out) {
    const std::string data = rawDataFile(path);
    RawLayout raw;
    if (data.empty() || !typeFromCode(layout.datatype, raw)) {
        throw VolumeReadError(path + ": its voxels cannot be read raw");
    }
    raw.swapped = layout.swapped;
    raw.slope = layout.slope;
    raw.intercept = layout.intercept;
    raw.nifti = true;
    if (!std::isfinite(raw.slope) || !std::isfinite(raw.intercept)) {
        throw VolumeReadError(path + ": its voxels cannot be read raw");
    }
    // Not blocking on a FIFO put in the file's place; a regular file only.
    const int fd = ::open(data.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw VolumeReadError(data + ": cannot be opened (" + std::strerror(errno) + ")");
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const std::uint64_t need = layout.offset + voxels * raw.bytes;
    if (!regular || static_cast<std::uint64_t>(st.st_size) < need) {
        ::close(fd);
        throw VolumeReadError(data + (regular ? ": the file holds fewer voxels than its header "
                                                "declares"
                                              : ": not a regular file"));
    }
    const int error = readConverted(fd, raw, layout.offset, static_cast<std::size_t>(voxels), out);
    ::close(fd);
    if (error != 0) {
        throw VolumeReadError(data + ": cannot be read (" + std::strerror(error) + ")");
    }
}

}  // namespace orvane
