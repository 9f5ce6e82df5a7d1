#include "RawNiftiReader.h"

#include "VolumeReadError.h"
#include "formats/HeaderCheck.h"
#include "formats/NiftiHeader.h"
#include "support/HugePages.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkMultiThreaderBase.h>
#include <itkNiftiImageIO.h>

#include <algorithm>
#include <atomic>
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

// How our own reader converts a NIfTI-1 / Analyze 7.5 file's voxels, from its header.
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

// The layout of a decoded header whose voxels our reader converts; false for any other.
bool layoutOf(const NiftiHeader &h, RawLayout &out) {
    if (!h.sizeKnown || h.dims.empty() || !typeFromCode(h.datatype, out)) {
        return false;
    }
    for (const long long n : h.dims) {
        if (n < 1) {
            return false;
        }
        out.voxels *= static_cast<std::uint64_t>(n);
    }
    out.swapped = h.swapped;
    out.voxOffset = h.voxOffset;
    out.slope = h.slope;
    out.intercept = h.intercept;
    out.singleFile = h.singleFileMark;
    out.nifti = h.nifti;
    return true;
}

bool identityScale(const RawLayout &l) {
    return niftiIdentityScale(l.slope, l.intercept);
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

// Reads the whole file at data.
bool readWholeFile(const fs::path &data, std::vector<unsigned char> &packed) {
    const int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::error_code ec;
    packed.resize(static_cast<std::size_t>(fs::file_size(data, ec)));
    std::size_t got = 0;
    while (!ec && got < packed.size()) {
        const ssize_t r = ::read(fd, packed.data() + got, packed.size() - got);
        if (r <= 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return !ec && got == packed.size();
}

// Inflates every member of a gzip file into want bytes at plain: false when there is more data
// than that (ITK then reads what the header declares) or no inflater can be had. A damaged or
// short stream is refused (VolumeReadError naming data), never read with zeros where data is
// missing: libdeflate checks every member's check sum and length.
bool inflateAll(const fs::path &data, const std::vector<unsigned char> &packed,
                unsigned char *plain, std::size_t want) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) {
        return false;
    }
    std::size_t in = 0, filled = 0;
    while (filled < want && in < packed.size()) {
        std::size_t used = 0, made = 0;
        const libdeflate_result r =
            libdeflate_gzip_decompress_ex(inflater.get(), packed.data() + in, packed.size() - in,
                                          plain + filled, want - filled, &used, &made);
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            return false;
        }
        if (r != LIBDEFLATE_SUCCESS) {
            throw VolumeReadError(data.string() +
                                  ": the compressed data is corrupt (it does not inflate to "
                                  "its end, or its check sum or length does not match)");
        }
        in += used;
        filled += made;
    }
    if (filled != want) {
        throw VolumeReadError(data.string() + ": the compressed data ends after " +
                              std::to_string(filled) + " of the " + std::to_string(want) +
                              " bytes its header declares");
    }
    return true;
}

// The whole stream inflated at once, then converted: false when ITK must read it instead.
bool readCompressed(const fs::path &data, const RawLayout &layout, std::uint64_t offset,
                    std::size_t n, float *out) {
    std::vector<unsigned char> packed;
    if (!readWholeFile(data, packed)) {
        return false;
    }
    const std::size_t want = static_cast<std::size_t>(offset) + n * layout.bytes;
    std::unique_ptr<unsigned char[]> plain(new unsigned char[want]);
    if (!inflateAll(data, packed, plain.get(), want)) {
        return false;
    }
    packed = {};
    const unsigned char *voxels = plain.get() + offset;
    inBlocks(n, [&](std::size_t begin, std::size_t end) {
        convertBlock(layout, voxels + begin * layout.bytes, end - begin, out + begin);
    });
    return true;
}

bool readUncompressed(const fs::path &data, const RawLayout &layout, std::uint64_t offset,
                      std::size_t n, float *out) {
    const int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = readConverted(fd, layout, offset, n, out) == 0;
    ::close(fd);
    return ok;
}

// How the file's voxels can be read raw: found when they need nothing but a type conversion
// and ITK's reader sees the same type and size.
struct RawPlan {
    fs::path data;
    RawLayout layout;
    std::uint64_t offset = 0;
    bool compressed = false;
};

// An image IO that hands ITK's reader the voxels as float, read by our own code, with the
// geometry and meta data of ITK's NIfTI reader.
class RawNiftiImageIO : public itk::ImageIOBase {
public:
    using Self = RawNiftiImageIO;
    using Pointer = itk::SmartPointer<Self>;
    itkTypeMacro(RawNiftiImageIO, itk::ImageIOBase);

    static Pointer make(itk::ImageIOBase *nifti, const std::string &path, RawPlan plan) {
        Pointer io = new Self;
        io->UnRegister();
        io->nifti_ = nifti;
        io->plan_ = std::move(plan);
        io->SetFileName(path);
        io->ReadImageInformation();
        return io;
    }

    bool CanReadFile(const char *name) override { return name && m_FileName == name; }

    // Where the voxels lie, for a reader that reads an uncompressed file itself.
    std::optional<RawVoxelLayout> uncompressedLayout() const {
        if (plan_.compressed) {
            return std::nullopt;
        }
        RawVoxelLayout layout;
        layout.offset = plan_.offset;
        layout.datatype = plan_.layout.datatype;
        layout.swapped = plan_.layout.swapped;
        layout.slope = plan_.layout.slope;
        layout.intercept = plan_.layout.intercept;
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
        const std::size_t n = static_cast<std::size_t>(plan_.layout.voxels);
        preferHugePages(out, n * sizeof(float));
        const bool read = plan_.compressed
                              ? readCompressed(plan_.data, plan_.layout, plan_.offset, n, out)
                              : readUncompressed(plan_.data, plan_.layout, plan_.offset, n, out);
        if (!read) {
            readThroughNifti(out, n);
        }
    }

private:
    // ITK's own reading in the file's type, converted on ITK's threads.
    void readThroughNifti(float *out, std::size_t n) {
        itk::ImageIORegion region(GetNumberOfDimensions());
        for (unsigned d = 0; d < GetNumberOfDimensions(); ++d) {
            region.SetIndex(d, 0);
            region.SetSize(d, GetDimensions(d));
        }
        nifti_->SetIORegion(region);
        const RawLayout &layout = plan_.layout;
        if (layout.type == ComponentType::FLOAT || layout.type == ComponentType::DOUBLE) {
            checkNiftiFloatVoxels(GetFileName());  // ITK would turn NaN into 0
        }
        if (nifti_->GetComponentType() == ComponentType::FLOAT) {
            nifti_->Read(out);  // float voxels, or ITK's scaling of the file's
            return;
        }
        std::unique_ptr<unsigned char[]> raw(new unsigned char[n * layout.bytes]);
        nifti_->Read(raw.get());
        RawLayout native = layout;
        native.swapped = false;  // ITK hands the voxels over in this machine's order, scaled
        native.slope = 1.0f;
        native.intercept = 0.0f;
        inBlocks(n, [&](std::size_t begin, std::size_t end) {
            convertBlock(native, raw.get() + begin * layout.bytes, end - begin, out + begin);
        });
    }

    itk::ImageIOBase::Pointer nifti_;
    RawPlan plan_;
};

// The files and the decoded header of a NIfTI / Analyze name whose voxels our reader can
// convert: a .nii, a .nii.gz or a pair with an uncompressed image file.
struct RawFiles {
    NiftiFiles files;
    RawLayout layout;
};

std::optional<RawFiles> rawFiles(const std::string &path) {
    const std::optional<NiftiFiles> files = niftiFiles(path);
    if (!files || (!files->single && files->dataCompressed)) {
        return std::nullopt;  // a compressed image file
    }
    unsigned char bytes[kNiftiHeaderBytes];
    if (readNiftiHeaderBytes(files->header, files->headerCompressed, bytes) != kNiftiHeaderBytes) {
        return std::nullopt;
    }
    const NiftiHeader header = decodeNiftiHeader(bytes);
    RawFiles raw{*files, {}};
    if (!layoutOf(header, raw.layout) || !niftiPlainLayout(header, !files->single)) {
        return std::nullopt;
    }
    return raw;
}

std::optional<RawPlan> rawPlan(itk::ImageIOBase *nifti, const std::string &path) {
    if (!dynamic_cast<itk::NiftiImageIO *>(nifti) || nifti->GetNumberOfComponents() != 1 ||
        nifti->GetPixelType() != itk::IOPixelEnum::SCALAR) {
        return std::nullopt;
    }
    const std::optional<RawFiles> raw = rawFiles(path);
    std::error_code ec;
    if (!raw || !fs::is_regular_file(raw->files.data, ec)) {
        return std::nullopt;
    }
    std::uint64_t itkVoxels = 1;
    for (unsigned d = 0; d < nifti->GetNumberOfDimensions(); ++d) {
        itkVoxels *= nifti->GetDimensions(d);
    }
    // ITK reports a scaled file's voxels as float (double ones as double).
    const RawLayout &layout = raw->layout;
    const itk::IOComponentEnum itkType =
        identityScale(layout) || layout.type == ComponentType::DOUBLE ? layout.type
                                                                      : ComponentType::FLOAT;
    if (nifti->GetComponentType() != itkType || itkVoxels != layout.voxels) {
        return std::nullopt;
    }
    return RawPlan{raw->files.data, layout, static_cast<std::uint64_t>(layout.voxOffset),
                   raw->files.dataCompressed};
}

}  // namespace

itk::ImageIOBase::Pointer rawNiftiReaderFor(itk::ImageIOBase *nifti, const std::string &path) {
    std::optional<RawPlan> plan = rawPlan(nifti, path);
    if (!plan) {
        return nullptr;
    }
    return RawNiftiImageIO::make(nifti, path, std::move(*plan)).GetPointer();
}

bool isScaled(const RawVoxelLayout &layout) {
    return !niftiIdentityScale(layout.slope, layout.intercept);
}

std::optional<RawVoxelLayout> uncompressedRawLayout(const itk::ImageIOBase *raw) {
    const auto *io = dynamic_cast<const RawNiftiImageIO *>(raw);
    return io ? io->uncompressedLayout() : std::nullopt;
}

bool looksLikePlainRaw(const std::string &path) {
    const std::optional<RawFiles> raw = rawFiles(path);
    return raw && !raw->files.dataCompressed;
}

std::string rawDataFile(const std::string &path) {
    const std::optional<NiftiFiles> files = niftiFiles(path);
    if (!files || files->dataCompressed) {
        return {};
    }
    return files->data.string();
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
