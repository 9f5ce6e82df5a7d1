/*
 * Builds a table of test inputs for a volume reader: damaged or odd NIfTI, Analyze, MetaImage,
 * NRRD and DICOM files, each with the reason expected for its refusal, and good files with the
 * size expected. A row holds a function rather than a file, so building the table writes nothing;
 * the function gets a scratch folder, writes its files there and returns the path to open. The
 * helpers compose the bytes in memory first, so that a row can spoil one field, cut the end or
 * flip a bit and leave the rest correct. Compressed rows pass through a temporary gzip file in the
 * same folder and read it back before they damage it.
 */
#include "HostileFiles.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "MinimalDicom.h"

namespace fs = std::filesystem;

namespace orvane::test {
namespace {

// Overwrites sizeof(T) bytes at offset `at`; the string must already reach that far, since nothing
// here makes it grow. Callers name T explicitly, which fixes the width in the file whatever the
// type of the argument. `swap` reverses the host's byte order, so passing a big-endian flag gives
// big-endian files on a little-endian host.
template <typename T>
void put(std::string &b, std::size_t at, T v, bool swap) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    if (swap) {
        std::reverse(raw, raw + sizeof(T));
    }
    std::memcpy(&b[at], raw, sizeof(T));
}

// The caller's fields must end with the ElementDataFile line, because a MetaImage header stops
// there and LOCAL data start at the next byte.
std::string mhd(const std::string &fields) {
    return "ObjectType = Image\n" + fields;
}

// Gives n little-endian 16-bit values that count from 0 to 99 and start again. Only the low byte
// is set, so shorts(3) is 00 00 01 00 02 00, and a row can declare a different size than it passes
// here to make the data too short.
std::string shorts(int n) {
    std::string s(static_cast<std::size_t>(n) * 2, '\0');
    for (int i = 0; i < n; ++i) {
        s[2 * i] = static_cast<char>(i % 100);
    }
    return s;
}

// Writes one slice under the given name and returns its path, for rows that open a single file
// instead of a folder.
std::string dicomFile(const ScratchDir &d, const std::string &name, const MinimalDicom &m) {
    writeBytes(d.path(name), m.bytes());
    return d.path(name);
}

// A folder of n good slices, slice `odd` replaced by `variant`.
std::string dicomSeries(const ScratchDir &d, int n, int odd, MinimalDicom variant) {
    // An `odd` of -1 matches no index, which gives a series without a replaced slice.
    const std::string folder = d.path("series");
    fs::create_directory(folder);
    for (int i = 0; i < n; ++i) {
        MinimalDicom m = i == odd ? variant : MinimalDicom{};
        // Set after the variant is copied, so the replaced slice keeps its place in the numbering
        // and differs from its neighbours only in what the row changed.
        m.instance = i + 1;
        writeBytes(folder + "/slice" + std::to_string(i) + ".dcm", m.bytes());
    }
    return folder;
}

// Single-file form: the voxels directly follow the header, so `o.pair` should be false here. Rows
// with a separate image file write the two parts themselves.
std::string nifti(const ScratchDir &d, const std::string &name, const NiftiOptions &o) {
    writeBytes(d.path(name), niftiHeader(o) + niftiVoxels(o));
    return d.path(name);
}

}  // namespace

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a caller opens it again. Binary mode keeps line ends and zero bytes as they are.
void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes one gzip member. Closing it appends the eight-byte trailer, the check sum followed by the
// uncompressed length, which several rows below alter or move.
void writeGzipBytes(const std::string &path, const std::string &bytes) {
    gzFile gz = gzopen(path.c_str(), "wb");
    gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(gz);
}

// Fills a NIfTI-1 header at the fixed byte offsets of that format; fields not written stay zero.
// Nothing is checked against the options, so a wrong header size, data offset or matrix goes into
// the file just as the row gave it.
std::string niftiHeader(const NiftiOptions &o) {
    // A single file has four more bytes after the 348 of the header, the empty extension flag, so
    // its voxels start at 352. The header of a pair ends at 348.
    std::string b(o.pair ? 348 : 352, '\0');
    const bool s = o.bigEndian;
    put<std::int32_t>(b, 0, o.sizeofHdr, s);
    // The first entry is the number of dimensions, the next three are the sizes, and the unused
    // dimensions are 1.
    const short dims[8] = {
        3, static_cast<short>(o.nx), static_cast<short>(o.ny), static_cast<short>(o.nz), 1, 1, 1,
        1};
    for (int i = 0; i < 8; ++i) {
        put<std::int16_t>(b, 40 + 2 * i, dims[i], s);
    }
    put<std::int16_t>(b, 70, o.datatype, s);
    // Datatype 16 is 32-bit float; every other type is written as 16 bits, which matches the
    // widths niftiVoxels uses.
    put<std::int16_t>(b, 72, o.datatype == 16 ? 32 : 16, s);
    const float pixdim[8] = {1, 0.7f, 0.7f, 1.25f, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        put<float>(b, 76 + 4 * i, pixdim[i], s);
    }
    put<float>(b, 108, o.voxOffset, s);
    // A slope of 1 with the intercept left at 0 keeps the stored values unchanged.
    put<float>(b, 112, 1.0f, s);
    put<std::int16_t>(b, 254, o.sformCode, s);
    // Three rows of four numbers, with the translation last in each row: entries 3, 7 and 11 are
    // the offsets, the others the axes.
    for (int i = 0; i < 12; ++i) {
        put<float>(b, 280 + 4 * i, o.srow[i], s);
    }
    // Copies four bytes, so that the closing zero of the text goes along; the magic is the same in
    // either byte order.
    std::memcpy(&b[344], o.pair ? "ni1" : "n+1", 4);
    return b;
}

// Gives the voxels in file order, x running fastest and z slowest, each value taken from `o.value`
// at zero-based indices. The result has nx * ny * nz values of four bytes for datatype 16 and of
// two bytes otherwise.
std::string niftiVoxels(const NiftiOptions &o) {
    std::string b;
    for (int z = 0; z < o.nz; ++z) {
        for (int y = 0; y < o.ny; ++y) {
            for (int x = 0; x < o.nx; ++x) {
                const float v = o.value(x, y, z);
                std::string one(o.datatype == 16 ? 4 : 2, '\0');
                if (o.datatype == 16) {
                    put<float>(one, 0, v, o.bigEndian);
                } else {
                    // The conversion drops fractions and cannot carry NaN, infinity or values
                    // outside 16 bits, so rows that need those set datatype 16.
                    put<std::int16_t>(one, 0, static_cast<std::int16_t>(v), o.bigEndian);
                }
                b += one;
            }
        }
    }
    return b;
}

// The functions in the rows run after this one has returned. They must therefore capture local
// helpers and loop variables by value; a reference capture would point at variables that are gone.
std::vector<HostileFile> hostileFiles() {
    using D = const ScratchDir &;
    std::vector<HostileFile> rows;
    // Adds a file to be refused, with the reason and a size of zero. The last field stays empty,
    // so the one row that fills it is pushed directly further down.
    const auto add = [&rows](std::string name, std::function<std::string(D)> make,
                             std::string reason) {
        rows.push_back({std::move(name), std::move(make), std::move(reason), 0, 0, 0, {}});
    };
    // Adds a file to be read: the empty reason tells it from a refused one, and the three sizes
    // are those of the volume it holds.
    const auto valid = [&rows](std::string name, std::function<std::string(D)> make, int nx, int ny,
                               int nz) {
        rows.push_back({std::move(name), std::move(make), "", nx, ny, nz, {}});
    };

    // NIfTI and Analyze.
    add(
        "NiftiSformHoldsNaN",
        [](D d) {
            NiftiOptions o;
            o.sformCode = 1;
            // Entry 5 is the second row's second number, so the NaN sits in an axis and not in the
            // translation.
            o.srow[5] = NAN;
            return nifti(d, "nan-sform.nii", o);
        },
        "orientation (sform) is not a finite number");
    add(
        "NiftiVoxOffsetInsideTheHeader",
        [](D d) {
            NiftiOptions o;
            // An offset of 100 falls among the 348 header bytes, which would make header fields
            // into voxels.
            o.voxOffset = 100;
            return nifti(d, "offset.nii", o);
        },
        "lies inside the header");
    // All three are finite floats, yet above 2^64, about 1.845e19, so they fit no 64-bit integer
    // and must be judged before a conversion. 1.9e19 lies just past that limit, and 3e38 close to
    // the largest float.
    const std::pair<const char *, float> farOffsets[] = {{"NiftiVoxOffset1e20", 1e20f},
                                                         {"NiftiVoxOffset3e38", 3e38f},
                                                         {"NiftiVoxOffset2e19", 1.9e19f}};
    for (const auto &[name, offset] : farOffsets) {
        // The lambda copies the offset by an init capture, since C++17 does not let a lambda
        // capture a structured binding by name.
        add(
            name,
            [offset = offset](D d) {
                NiftiOptions o;
                o.voxOffset = offset;
                return nifti(d, "far.nii", o);
            },
            "past the end of any file");
    }
    add(
        "NiftiSizeofHdrNot348",
        [](D d) {
            NiftiOptions o;
            o.sizeofHdr = 347;
            return nifti(d, "sizeof.nii", o);
        },
        "not 348");
    add(
        "NiftiShortData",
        [](D d) {
            // The default options give 6 x 5 x 4 voxels. The header still declares all 120 of them
            // while the last 7 bytes are gone, an odd number, so the file does not even end
            // between two voxels.
            const std::string bytes = niftiHeader({}) + niftiVoxels({});
            writeBytes(d.path("short.nii"), bytes.substr(0, bytes.size() - 7));
            return d.path("short.nii");
        },
        "truncated");
    add(
        "NiftiGzShortStream",
        [](D d) {
            // The data are cut before compression. The gzip stream is thus whole and its check sum
            // right, and only the comparison with the size in the header shows the loss, hence
            // \"truncated\" and not \"corrupt\".
            const std::string bytes = niftiHeader({}) + niftiVoxels({});
            writeGzipBytes(d.path("short.nii.gz"), bytes.substr(0, bytes.size() - 7));
            return d.path("short.nii.gz");
        },
        "truncated");
    add(
        "NiftiGzCorrupt",
        [](D d) {
            std::string z;
            {
                writeGzipBytes(d.path("tmp.gz"), niftiHeader({}) + niftiVoxels({}));
                std::ifstream in(d.path("tmp.gz"), std::ios::binary);
                z.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // Starts behind the gzip header and stops before the eight-byte trailer: the file is
            // still recognised as gzip and still states its length, while every third byte between
            // is changed.
            for (std::size_t i = 20; i < z.size() - 8; i += 3) {
                z[i] = static_cast<char>(z[i] ^ 0x5a);
            }
            writeBytes(d.path("corrupt.nii.gz"), z);
            return d.path("corrupt.nii.gz");
        },
        "corrupt");
    // Damaged gzip whose last four bytes still give the declared length, so that only a full
    // inflation with its check sum finds the damage.
    const auto largeNifti = [] {
        // 24 x 20 x 4 is 1920 voxels, sixteen times the default 120, which leaves a longer
        // compressed stream to cut or alter in the middle.
        NiftiOptions o;
        o.nx = 24;
        o.ny = 20;
        o.nz = 4;
        return niftiHeader(o) + niftiVoxels(o);
    };
    // Returns the compressed bytes in memory. Each call overwrites the same temporary file, which
    // is harmless because the result is a copy made before the next call.
    const auto gzipped = [](D d, const std::string &bytes) {
        writeGzipBytes(d.path("tmp.gz"), bytes);
        std::ifstream in(d.path("tmp.gz"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The length as gzip stores it in its last four bytes: little-endian, modulo 2^32. For 4192
    // bytes, which is 0x1060, it gives 60 10 00 00.
    const auto lengthOf = [](const std::string &bytes) {
        std::string trailer(4, '\0');
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
        }
        return trailer;
    };
    add(
        "NiftiGzWrongCheckSum",
        [=](D d) {
            std::string z = gzipped(d, largeNifti());
            // The check sum begins eight bytes before the end and the length four bytes before it,
            // so this flips one bit of the check sum and leaves both the data and the length
            // right.
            z[z.size() - 8] = static_cast<char>(z[z.size() - 8] ^ 0x01);
            writeBytes(d.path("crc.nii.gz"), z);
            return d.path("crc.nii.gz");
        },
        "corrupt");
    add(
        "NiftiGzHalfStreamWithItsTrailer",
        [=](D d) {
            const std::string z = gzipped(d, largeNifti());
            // Half the stream is followed by the original trailer, so the last four bytes still
            // claim the whole length although the data behind it are missing.
            writeBytes(d.path("half.nii.gz"), z.substr(0, z.size() / 2) + z.substr(z.size() - 8));
            return d.path("half.nii.gz");
        },
        "corrupt");
    add(
        "NiftiGzFlippedByte",
        [=](D d) {
            std::string z = gzipped(d, largeNifti());
            // One bit in the middle of the compressed data changes; the gzip header and the
            // trailer stay as written.
            z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 0x10);
            writeBytes(d.path("flip.nii.gz"), z);
            return d.path("flip.nii.gz");
        },
        "corrupt");
    add(
        "NiftiGzSecondMemberCutShort",
        [=](D d) {
            const std::string bytes = largeNifti();
            // Gzip members may follow each other in one file, and their contents are joined. Each
            // half of the volume becomes a member of its own, so the trailer of an undamaged
            // second member would state only that half's length, not the length of the whole.
            const std::string first = gzipped(d, bytes.substr(0, bytes.size() / 2));
            const std::string second = gzipped(d, bytes.substr(bytes.size() / 2));
            // The second member loses its end; the file still ends in the whole length.
            writeBytes(d.path("members.nii.gz"),
                       first + second.substr(0, second.size() / 2) + lengthOf(bytes));
            return d.path("members.nii.gz");
        },
        "corrupt");
    add(
        "NiftiNaNVoxel",
        [](D d) {
            NiftiOptions o;
            o.datatype = 16;
            // A single bad voxel in the last of the four slices, so a check that stops early
            // misses it. The expected text names the voxel by the same zero-based indices.
            o.value = [](int x, int y, int z) { return x == 2 && y == 1 && z == 3 ? NAN : 1.0f; };
            return nifti(d, "nan-voxel.nii", o);
        },
        "(2, 1, 3) is not a number");
    add(
        "NiftiInfiniteVoxel",
        [](D d) {
            NiftiOptions o;
            o.datatype = 16;
            // Column 5 is the last of six, so 20 of the 120 voxels are minus infinity.
            o.value = [](int x, int, int) { return x == 5 ? -INFINITY : 1.0f; };
            return nifti(d, "inf-voxel.nii", o);
        },
        "is infinite");
    add(
        "NiftiHugeVoxel",
        [](D d) {
            NiftiOptions o;
            o.datatype = 16;
            // 3e30 is a finite float, so a test for NaN and infinity alone lets it pass; it needs
            // a limit on the magnitude.
            o.value = [](int x, int, int) { return x == 5 ? 3e30f : 1.0f; };
            return nifti(d, "huge-voxel.nii", o);
        },
        "beyond");
    add(
        "AnalyzePairShortImage",
        [](D d) {
            NiftiOptions o;
            o.pair = true;
            // The image file of a pair has no header in front, so its voxels begin at byte 0. The
            // other pair rows set the same offset.
            o.voxOffset = 0;
            writeBytes(d.path("cut.hdr"), niftiHeader(o));
            // Keeps 11 bytes where 120 voxels are declared; the header file itself is complete.
            writeBytes(d.path("cut.img"), niftiVoxels(o).substr(0, 11));
            return d.path("cut.hdr");
        },
        "truncated");
    add(
        "AnalyzePairImageIsAFolder",
        [](D d) {
            NiftiOptions o;
            o.pair = true;
            o.voxOffset = 0;
            writeBytes(d.path("dir.hdr"), niftiHeader(o));
            // A path that exists under the image's name but is a folder, so testing for existence
            // does not suffice.
            fs::create_directory(d.path("dir.img"));
            return d.path("dir.hdr");
        },
        "is a folder");
    add(
        "AnalyzePairCompressedImageShort",
        [](D d) {
            NiftiOptions o;
            o.pair = true;
            o.voxOffset = 0;
            writeBytes(d.path("cz.hdr"), niftiHeader(o));
            // The gzip stream is intact and simply holds too little: 40 bytes for 120 voxels.
            writeGzipBytes(d.path("cz.img.gz"), niftiVoxels(o).substr(0, 40));
            return d.path("cz.hdr");
        },
        "truncated");
    valid(
        "AnalyzePairWithCompressedImage",
        [](D d) {
            NiftiOptions o;
            o.pair = true;
            o.voxOffset = 0;
            writeBytes(d.path("z.hdr"), niftiHeader(o));
            // The header is plain and names no image file; the reader has to find the partner by
            // its name with the .gz ending.
            writeGzipBytes(d.path("z.img.gz"), niftiVoxels(o));
            return d.path("z.hdr");
        },
        6, 5, 4);
    valid(
        "UpperCaseAnalyzePair",
        [](D d) {
            NiftiOptions o;
            o.pair = true;
            o.voxOffset = 0;
            // On a file system that tells case apart, the partner must be looked up as CT.IMG, not
            // as CT.img.
            writeBytes(d.path("CT.HDR"), niftiHeader(o));
            writeBytes(d.path("CT.IMG"), niftiVoxels(o));
            return d.path("CT.HDR");
        },
        6, 5, 4);
    valid(
        "BigEndianNifti",
        [](D d) {
            NiftiOptions o;
            // Swaps the numbers of the header as well as the voxels, so a reader can tell the byte
            // order from the header size field.
            o.bigEndian = true;
            return nifti(d, "big.nii", o);
        },
        6, 5, 4);
    valid(
        "CompressedNifti",
        [](D d) {
            writeGzipBytes(d.path("ct.nii.gz"), niftiHeader({}) + niftiVoxels({}));
            return d.path("ct.nii.gz");
        },
        6, 5, 4);

    // MetaImage.
    add(
        "MetaNDimsNegative",
        [](D d) {
            writeBytes(d.path("ndims.mha"),
                       mhd("NDims = -1\nDimSize = 4 4\nElementType = MET_SHORT\n"
                           "ElementDataFile = LOCAL\n") +
                           shorts(16));
            return d.path("ndims.mha");
        },
        "NDims = -1");
    add(
        "MetaLocalDataWithHeaderSize",
        [](D d) {
            // The 32 values are exactly what 4 x 4 x 2 needs, so only the header size is out of
            // place: it would skip 4000 bytes where the local data have 64.
            writeBytes(d.path("local.mha"),
                       mhd("NDims = 3\nDimSize = 4 4 2\nElementType = MET_SHORT\n"
                           "HeaderSize = 4000\nElementDataFile = LOCAL\n") +
                           shorts(32));
            return d.path("local.mha");
        },
        "HeaderSize = 4000");
    add(
        "MetaShortRawData",
        [](D d) {
            writeBytes(d.path("short.mhd"), mhd("NDims = 3\nDimSize = 8 8 4\nElementType = "
                                                "MET_SHORT\nElementDataFile = short.raw\n"));
            // 253 of the 256 declared values are there.
            writeBytes(d.path("short.raw"), shorts(8 * 8 * 4 - 3));
            return d.path("short.mhd");
        },
        "truncated");
    add(
        "MetaDataFileIsAFolder",
        [](D d) {
            writeBytes(d.path("dir.mhd"),
                       mhd("NDims = 3\nDimSize = 2 2 2\nElementType = MET_SHORT\n"
                           "ElementDataFile = data\n"));
            fs::create_directory(d.path("data"));
            return d.path("dir.mhd");
        },
        "is a folder");
    add(
        "MetaDataFileIsADevice",
        [](D d) {
            // The device yields zeros without end, so a read never comes up short; the kind of
            // file has to be looked at before its contents.
            writeBytes(d.path("dev.mhd"),
                       mhd("NDims = 3\nDimSize = 2 2 2\nElementType = MET_SHORT\n"
                           "ElementDataFile = /dev/zero\n"));
            return d.path("dev.mhd");
        },
        "not a regular file");
    add(
        "MetaTinyFileDeclaring800Cubed",
        [](D d) {
            // Declares 800 * 800 * 800 * 2 bytes, about 1 GB, and holds 1000. Comparing the two
            // needs no buffer of the declared size.
            writeBytes(d.path("big.mha"), mhd("NDims = 3\nDimSize = 800 800 800\nElementType = "
                                              "MET_SHORT\nElementDataFile = LOCAL\n") +
                                              std::string(1000, '\1'));
            return d.path("big.mha");
        },
        "truncated");
    add(
        "MetaCompressedShort",
        [](D d) {
            // Compresses 64 values under a header that declares 512. The stream is sound, so the
            // shortage shows only in the inflated length.
            std::string raw = shorts(64);
            uLongf size = compressBound(raw.size());
            std::string z(size, '\0');
            compress(reinterpret_cast<Bytef *>(&z[0]), &size,
                     reinterpret_cast<const Bytef *>(raw.data()), raw.size());
            // The buffer was sized for the worst case and `compress` set `size` to the bytes
            // really used; without this cut the stream would carry unused zeros behind its end.
            z.resize(size);
            writeBytes(d.path("z.mha"), mhd("NDims = 3\nDimSize = 8 8 8\nElementType = MET_SHORT\n"
                                            "CompressedData = True\nElementDataFile = LOCAL\n") +
                                            z);
            return d.path("z.mha");
        },
        "truncated");
    // MetaImage (zlib) and NRRD (gzip) streams that give all the declared data but are damaged
    // where only an inflation to the stream's end finds it; and the same files whole.
    const auto noisyShorts = [](int n) {
        // A fixed starting value makes the bytes the same in every run. Noise hardly compresses,
        // so the stream stays about as long as the data and its middle byte falls among them. The
        // high bits of the generator are taken because its low bits repeat after short periods.
        std::string s(static_cast<std::size_t>(n) * 2, '\0');
        unsigned state = 12345;
        for (char &c : s) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        return s;
    };
    // Makes a zlib stream, which ends in a four-byte check sum and has no length field, unlike
    // gzip with its eight-byte trailer.
    const auto zlibbed = [](const std::string &raw) {
        uLongf size = compressBound(raw.size());
        std::string z(size, '\0');
        compress(reinterpret_cast<Bytef *>(&z[0]), &size,
                 reinterpret_cast<const Bytef *>(raw.data()), raw.size());
        z.resize(size);
        return z;
    };
    // One way to spoil a compressed stream. The name becomes the suffix of the row's name, and an
    // empty one marks the stream left whole.
    struct StreamDamage {
        const char *name;
        // The stream and the bytes of its check sum (and length) at its end.
        std::function<std::string(std::string, std::size_t)> apply;
    };
    // The second argument is 4 for zlib and 8 for gzip. In both, counting it back from the end
    // gives the first byte of the check sum, and cutting it off removes the trailer but none of
    // the compressed data.
    const std::vector<StreamDamage> damages = {
        {"", [](std::string z, std::size_t) { return z; }},
        {"WrongCheckSum",
         [](std::string z, std::size_t t) {
             z[z.size() - t] = static_cast<char>(z[z.size() - t] ^ 0x01);
             return z;
         }},
        {"FlippedByte",
         [](std::string z, std::size_t) {
             z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 0x10);
             return z;
         }},
        {"WithoutItsEnd", [](std::string z, std::size_t t) { return z.substr(0, z.size() - t); }},
    };
    for (const StreamDamage &damage : damages) {
        const std::string name = damage.name;
        // Copied out of the loop's element, because `damages` no longer exists when the rows'
        // functions run.
        const auto apply = damage.apply;
        const auto meta = [=](D d) {
            writeBytes(d.path("z.mha"),
                       mhd("NDims = 3\nDimSize = 16 16 8\nElementType = MET_SHORT\n"
                           "CompressedData = True\nElementDataFile = LOCAL\n") +
                           apply(zlibbed(noisyShorts(16 * 16 * 8)), 4));
            return d.path("z.mha");
        };
        const auto nrrd = [=](D d) {
            writeGzipBytes(d.path("tmp.gz"), noisyShorts(16 * 16 * 8));
            std::ifstream in(d.path("tmp.gz"), std::ios::binary);
            // The braces matter: with round brackets this line would declare a function instead of
            // a string.
            const std::string z{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
            // The blank line ends an NRRD header, and the attached data start right after it. The
            // 16 x 16 x 8 voxels match the 2048 values compressed above.
            writeBytes(d.path("z.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 16 16 8\n"
                       "encoding: gzip\nendian: little\n\n" +
                           apply(z, 8));
            return d.path("z.nrrd");
        };
        if (name.empty()) {
            valid("MetaCompressed", meta, 16, 16, 8);
            valid("NrrdGzip", nrrd, 16, 16, 8);
        } else {
            // A stream that lost its trailer counts as \"cut short\"; one that is complete but
            // altered counts as \"corrupt\".
            add("MetaCompressed" + name, meta, name == "WithoutItsEnd" ? "cut short" : "corrupt");
            add("NrrdGzip" + name, nrrd, name == "WithoutItsEnd" ? "cut short" : "corrupt");
        }
    }
    add(
        "MetaNaNSpacing",
        [](D d) {
            writeBytes(d.path("nan.mha"),
                       mhd("NDims = 2\nDimSize = 2 2\nElementSpacing = nan 1\n"
                           "ElementType = MET_SHORT\nElementDataFile = LOCAL\n") +
                           shorts(4));
            return d.path("nan.mha");
        },
        "not a finite number");
    add(
        "MetaAsciiShort",
        [](D d) {
            // Eight numbers where 3 x 3 needs nine; the expected text gives the count found.
            writeBytes(d.path("text.mha"), mhd("NDims = 2\nDimSize = 3 3\nBinaryData = False\n"
                                               "ElementType = MET_SHORT\nElementDataFile = LOCAL\n"
                                               "1 2 3 4 5 6 7 8\n"));
            return d.path("text.mha");
        },
        "8 values");
    valid(
        "MetaAscii2D",
        [](D d) {
            // A two-dimensional image is expected to come out as a volume of one slice, hence the
            // 3, 2, 1 below.
            writeBytes(d.path("text2d.mha"),
                       mhd("NDims = 2\nDimSize = 3 2\nBinaryData = False\n"
                           "ElementSpacing = 0.5 0.5\nElementType = MET_SHORT\n"
                           "ElementDataFile = LOCAL\n-1000 -900 -800\n"
                           "0 100 200\n"));
            return d.path("text2d.mha");
        },
        3, 2, 1);

    // NRRD.
    add(
        "NrrdDataFileDevZeroWithLineSkip",
        [](D d) {
            // Skipping lines means searching for line ends, and the device supplies only zeros, so
            // the search would never finish.
            writeBytes(d.path("zero.nhdr"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 4\n"
                       "encoding: raw\nendian: little\nline skip: 3\n"
                       "data file: /dev/zero\n\n");
            return d.path("zero.nhdr");
        },
        "not a regular file");
    add(
        "NrrdDataFileIsAPipe",
        [](D d) {
            // Opening a pipe to read blocks until someone opens it to write, which nobody does
            // here. The kind of file must be found out without opening it.
            mkfifo(d.path("pipe.raw").c_str(), 0600);
            writeBytes(d.path("pipe.nhdr"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 4\n"
                       "encoding: raw\nendian: little\n"
                       "data file: pipe.raw\n\n");
            return d.path("pipe.nhdr");
        },
        "not a regular file");
    // Geometry no scan has, on which libraries loop or abort when the mask is written.
    add(
        "MetaOffsetFarAway",
        [](D d) {
            // 1e308 is still a finite double, so a check for finite numbers lets it through and
            // only the limit on distance stops it.
            writeBytes(d.path("far.mha"),
                       mhd("NDims = 3\nDimSize = 4 4 2\nElementType = MET_SHORT\n"
                           "Offset = 1e308 0 0\nElementDataFile = LOCAL\n") +
                           shorts(32));
            return d.path("far.mha");
        },
        "beyond 10^6 mm");
    add(
        "MetaSpacingOfAKilometre",
        [](D d) {
            // Only the second spacing is out of range: 1e6 mm against a limit of 1000 mm.
            writeBytes(d.path("wide.mha"),
                       mhd("NDims = 3\nDimSize = 4 4 2\nElementType = MET_SHORT\n"
                           "ElementSpacing = 1 1e6 1\nElementDataFile = LOCAL\n") +
                           shorts(32));
            return d.path("wide.mha");
        },
        "more than 1000 mm");
    add(
        "NiftiSformFarAway",
        [](D d) {
            NiftiOptions o;
            o.sformCode = 1;
            // Entry 3 is the translation along x, set just below the largest float, so it is
            // finite.
            o.srow[3] = 3e38f;
            return nifti(d, "far-sform.nii", o);
        },
        "beyond 10^6 mm");
    add(
        "NrrdOriginFarAway",
        [](D d) {
            writeBytes(d.path("far.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 2\n"
                       "space: left-posterior-superior\n"
                       "space directions: (1,0,0) (0,1,0) (0,0,1)\n"
                       "space origin: (1e30,0,0)\n"
                       "encoding: raw\nendian: little\n\n" +
                           shorts(32));
            return d.path("far.nrrd");
        },
        "beyond 10^6 mm");
    add(
        "NrrdFlatDirections",
        [](D d) {
            // The first two directions are equal, so the three axes span a plane and the matrix
            // has no inverse.
            writeBytes(d.path("flat.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 2\n"
                       "space: left-posterior-superior\n"
                       "space directions: (1,0,0) (1,0,0) (0,0,1)\n"
                       "encoding: raw\nendian: little\n\n" +
                           shorts(32));
            return d.path("flat.nrrd");
        },
        "lie in one plane");
    add(
        "NiftiFlatSform",
        [](D d) {
            NiftiOptions o;
            o.sformCode = 1;
            // The axes are the columns of these three rows: (1,1,0), (0,0,0) and (0,0,1). The
            // second has no length, so the determinant is 0.
            const float flat[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
            std::copy(flat, flat + 12, o.srow);
            writeBytes(d.path("flat.nii"), niftiHeader(o) + niftiVoxels(o));
            return d.path("flat.nii");
        },
        "lie in one plane");
    // Axes not at right angles: our checks let it through, the library refuses it.
    rows.push_back({"NiftiSkewedSform",
                    [](D d) {
                        NiftiOptions o;
                        o.sformCode = 1;
                        // The columns are (1,0.9,0), (0,0.1,0) and (0,0,1). The determinant is
                        // 0.1, so they do not lie in one plane, but the first two have a dot
                        // product of 0.09 and are not at right angles.
                        const float skewed[12] = {1, 0, 0, 0, 0.9f, 0.1f, 0, 0, 0, 0, 1, 0};
                        std::copy(skewed, skewed + 12, o.srow);
                        writeBytes(d.path("skew.nii"), niftiHeader(o) + niftiVoxels(o));
                        return d.path("skew.nii");
                    },
                    "the image library cannot read its contents", 0, 0, 0, "orthonormal"});
    add(
        "MetaFlatTransformMatrix",
        [](D d) {
            // The nine numbers are three axes in a row, and the first two are both (1,0,0).
            writeBytes(d.path("flat.mha"),
                       mhd("NDims = 3\nDimSize = 4 4 2\nTransformMatrix = 1 0 0 1 0 0 0 0 1\n"
                           "ElementType = MET_SHORT\nElementDataFile = LOCAL\n") +
                           shorts(32));
            return d.path("flat.mha");
        },
        "lie in one plane");
    add(
        "NrrdShortAttachedData",
        [](D d) {
            // 60 of the 64 declared values follow the header.
            writeBytes(d.path("short.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 4\n"
                       "encoding: raw\nendian: little\n\n" +
                           shorts(60));
            return d.path("short.nrrd");
        },
        "truncated");
    add(
        "NrrdNaNDirection",
        [](D d) {
            writeBytes(d.path("nan.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 2\nspace: left-posterior-"
                       "superior\nspace directions: (nan,0,0) (0,1,0) (0,0,1)\nencoding: raw\n"
                       "endian: little\n\n" +
                           shorts(8));
            return d.path("nan.nrrd");
        },
        "not a finite number");
    valid(
        "NrrdAttached",
        [](D d) {
            writeBytes(d.path("ok.nrrd"),
                       "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 3 2\n"
                       "encoding: raw\nendian: little\n\n" +
                           shorts(24));
            return d.path("ok.nrrd");
        },
        4, 3, 2);

    // DICOM.
    for (const int bits : {1, 12, 32}) {
        // The pixel data are held at 128 bytes, as 8 x 8 pixels of 16 bits need, whatever number
        // of bits the header declares.
        add(
            "DicomBitsAllocated" + std::to_string(bits),
            [bits](D d) {
                MinimalDicom m;
                m.bitsAllocated = bits;
                m.pixelBytes = 8 * 8 * 2;
                return dicomFile(d, "bits.dcm", m);
            },
            "bits allocated");
    }
    add(
        "DicomPaletteWithoutTable",
        [](D d) {
            MinimalDicom m;
            m.photometric = "PALETTE COLOR";
            return dicomFile(d, "palette.dcm", m);
        },
        "palette colour");
    add(
        "DicomSingleFileTruncated",
        [](D d) {
            MinimalDicom m;
            m.pixelBytesWritten = 50;
            return dicomFile(d, "cut.dcm", m);
        },
        "truncated");
    add(
        "DicomOneOddByteMore",
        [](D d) {
            MinimalDicom m;
            // One byte more than the 128 that 8 x 8 pixels of two bytes take.
            m.pixelBytes = 8 * 8 * 2 + 1;
            return dicomFile(d, "odd.dcm", m);
        },
        "holds 129 bytes");
    add(
        "DicomSeriesBigEndianSliceTruncated",
        [](D d) {
            MinimalDicom m;
            m.bigEndian = true;
            m.pixelBytesWritten = 30;
            // Only the third of four slices is the damaged one, so checking the first file alone
            // would accept the series.
            return dicomSeries(d, 4, 2, m);
        },
        "truncated");
    // Geometry: a spacing a reader would turn into 1 mm, slices at one place or far apart.
    const auto placedSeries = [](D d, const std::function<std::string(int)> &position) {
        // Writes four slices that differ in instance number and in the position the row computes
        // from the index, given as DICOM text \"x\\y\\z\" in mm.
        const std::string folder = d.path("placed");
        fs::create_directory(folder);
        for (int i = 0; i < 4; ++i) {
            MinimalDicom m;
            m.instance = i + 1;
            m.position = position(i);
            writeBytes(folder + "/slice" + std::to_string(i) + ".dcm", m.bytes());
        }
        return folder;
    };
    add(
        "DicomPixelSpacingZero",
        [](D d) {
            MinimalDicom m;
            // A backslash separates the values of a DICOM element, so this text holds two spacings
            // of zero.
            m.spacing = "0\\0";
            return dicomSeries(d, 4, 2, m);
        },
        "pixel spacing (0 mm)");
    add(
        "DicomSlicesAtOnePosition",
        [=](D d) { return placedSeries(d, [](int) { return std::string("0\\0\\5"); }); },
        "at one position");
    add(
        "DicomSlicesHalfAMetreApart",
        [=](D d) {
            // Places the slices at z = 0, 500, 1000 and 1500, so each gap is 500 mm.
            return placedSeries(d, [](int i) { return "0\\0\\" + std::to_string(500 * i); });
        },
        "more than 100 mm");
    add(
        "DicomSlicesOfAnotherWorld",
        [=](D d) {
            // Gives z = 0e30, 1e30, 2e30 and 3e30: the first slice lies at 0, and only the later
            // ones are out of range.
            return placedSeries(d, [](int i) { return "0\\0\\" + std::to_string(i) + "e30"; });
        },
        "beyond 10^6 mm");
    valid(
        "DicomSeriesWithAStrayFile",
        [](D d) {
            const std::string folder = dicomSeries(d, 4, -1, {});
            // A few bytes that begin like an element (the library's listing aborts on them).
            writeBytes(folder + "/stray", std::string("\x08\x00\x00\x00", 4));
            // Begins like a meta element with a value of four bytes but has only three. The
            // literal is split because the hex escape before it would otherwise take in the digit
            // 1, and the explicit length keeps the zero bytes. Both extra files must be passed
            // over, leaving four slices.
            writeBytes(folder + "/meta", std::string("\x02\x00\x10\x00UI\x04\x00"
                                                     "1.2",
                                                     11));
            return folder;
        },
        8, 8, 4);
    // A deflated data set is checked as a plain one.
    valid(
        "DicomDeflatedSeries",
        [](D d) {
            MinimalDicom m;
            m.deflated = true;
            const std::string folder = d.path("deflated");
            fs::create_directory(folder);
            for (int i = 0; i < 3; ++i) {
                m.instance = i + 1;
                writeBytes(folder + "/slice" + std::to_string(i) + ".dcm", m.bytes());
            }
            return folder;
        },
        8, 8, 3);
    // Compressed pixel data: its fragments are checked before a decoder sees them.
    const auto rleSeries = [](D d, const std::function<void(int, MinimalDicom &)> &vary,
                              const std::function<std::string(std::string)> &damage) {
        // Writes three run-length coded slices. `vary` changes the settings of a slice before its
        // bytes are made and is called for each index; `damage` alters the finished bytes, and
        // only those of the middle slice.
        const std::string folder = d.path("rle");
        fs::create_directory(folder);
        for (int i = 0; i < 3; ++i) {
            MinimalDicom m;
            m.compression = "rle";
            m.instance = i + 1;
            vary(i, m);
            writeBytes(folder + "/slice" + std::to_string(i) + ".dcm",
                       i == 1 ? damage(m.bytes()) : m.bytes());
        }
        return folder;
    };
    const auto same = [](std::string bytes) { return bytes; };
    valid(
        "DicomRleSeries",
        [=](D d) {
            return rleSeries(
                d, [](int, MinimalDicom &) {}, same);
        },
        8, 8, 3);
    add(
        "DicomRleFragmentsNotClosed",
        [=](D d) {
            return rleSeries(
                d, [](int i, MinimalDicom &m) { m.fragmentsClosed = i != 1; }, same);
        },
        "its fragments do not end in the file");
    add(
        "DicomRleThreeSegmentsForTwo",
        [=](D d) {
            return rleSeries(
                d, [](int, MinimalDicom &) {},
                [](std::string bytes) {
                    // The segment count, behind the offset table's and the fragment's item tags.
                    const std::string item("\xfe\xff\x00\xe0", 4);
                    // The first item tag belongs to the offset table; searching on from 8 bytes
                    // later, past its tag and length, finds the fragment's item.
                    const std::size_t fragment = bytes.find(item, bytes.find(item) + 8);
                    // The fragment's data begin 8 bytes after its tag, with the segment count as a
                    // little-endian number, so this byte turns the count into 3. Pixels of 16 bits
                    // have two segments, one for each byte.
                    bytes[fragment + 8] = 3;
                    return bytes;
                });
        },
        "declares 3 segments");
    add(
        "DicomJpegWithoutItsEndMark",
        [](D d) {
            MinimalDicom m;
            m.compression = "jpeg";
            m.jpegEndMark = false;
            return dicomFile(d, "jpeg.dcm", m);
        },
        "lacks its end mark");
    add(
        "DicomDeflatedHalfASlice",
        [](D d) {
            MinimalDicom m;
            m.deflated = true;
            m.pixelBytesWritten = 64;
            return dicomSeries(d, 4, 1, m);
        },
        "truncated");
    add(
        "DicomDeflatedRowsBeyondThePixels",
        [](D d) {
            MinimalDicom m;
            m.deflated = true;
            // 16 rows of 8 pixels of two bytes need 256 bytes, while the pixel data stay at the
            // 128 of 8 rows.
            m.rows = 16;
            m.pixelBytes = 8 * 8 * 2;
            return dicomSeries(d, 4, 2, m);
        },
        "pixels need");
    add(
        "DicomDeflatedStreamCutShort",
        [](D d) {
            MinimalDicom m;
            m.deflated = true;
            std::string bytes = m.bytes();
            // Cuts the finished file instead of the pixels before compression, so it is the
            // deflated stream that has no end.
            bytes.resize(bytes.size() - 20);
            writeBytes(d.path("cut.dcm"), bytes);
            return d.path("cut.dcm");
        },
        "cut short");
    add(
        "DicomSeriesSliceWithOtherRows",
        [](D d) {
            MinimalDicom m;
            m.rows = 6;
            return dicomSeries(d, 4, 1, m);
        },
        "another size");
    add(
        "DicomSeriesCorruptMetaGroup",
        [](D d) {
            MinimalDicom m;
            m.corruptMetaGroup = true;
            // The damage is in the last slice, so every file of the series must be checked.
            return dicomSeries(d, 4, 3, m);
        },
        "corrupt DICOM header");
    add(
        "DicomNaNSpacing",
        [](D d) {
            MinimalDicom m;
            m.spacing = "nan\\0.7";
            return dicomFile(d, "nan.dcm", m);
        },
        "not a finite number");
    valid(
        "DicomBigEndianFile",
        [](D d) {
            MinimalDicom m;
            m.bigEndian = true;
            return dicomFile(d, "big.dcm", m);
        },
        8, 8, 1);
    valid(
        "DicomSeries", [](D d) { return dicomSeries(d, 4, -1, {}); }, 8, 8, 4);

    // Anything else.
    add(
        "UnknownFormat",
        [](D d) {
            writeBytes(d.path("notes.txt"), "not an image\n");
            return d.path("notes.txt");
        },
        "not a volume in a known format");
    add(
        "Fifo",
        [](D d) {
            // The name ends like a NIfTI file, so choosing a reader by the ending and opening the
            // pipe would wait without end.
            mkfifo(d.path("pipe.nii").c_str(), 0600);
            return d.path("pipe.nii");
        },
        "not a regular file");
    return rows;
}

}  // namespace orvane::test
