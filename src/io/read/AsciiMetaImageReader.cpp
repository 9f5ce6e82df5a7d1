// MetaImage with its voxels as text, parsed here: ITK's reader overruns its buffer on 2-D ones.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "formats/HeaderCheckSupport.h"
#include "formats/MetaImageHeader.h"
#include "read/InProcessReader.h"

namespace fs = std::filesystem;

namespace orvane {

// Builds a three-dimensional float image from voxels written as numbers in text, with the geometry
// taken from the header its caller has parsed. The checks on the declared count and the data file
// run before the text is loaded whole and the image allocated. Numbers then fill the buffer in
// file order, separated by any whitespace; text after the last declared voxel is not looked at.
// The value check comes last, on the filled image.
CtImage::Pointer readAsciiMetaImage(const std::string &path, const MetaImageHeader &h) {
    const std::uint64_t voxels = check::declaredVoxels(path, h.dims);
    if (h.channels != 1) {
        check::refuse(path, "a MetaImage of several channels as text is not supported");
    }
    const bool local = h.dataFile == "LOCAL";
    const fs::path data = local ? fs::path(path) : fs::path(path).parent_path() / h.dataFile;
    check::dataFileSize(path, data);
    std::ifstream in(data, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(local ? h.dataStart : 0));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto image = CtImage::New();
    CtImage::RegionType region;
    CtImage::SpacingType spacing;
    CtImage::PointType origin;
    CtImage::DirectionType direction;
    direction.SetIdentity();
    const std::size_t nd = h.dims.size();
    for (std::size_t d = 0; d < 3; ++d) {
        region.SetSize(d, d < nd ? static_cast<itk::SizeValueType>(h.dims[d]) : 1);
        // A missing, zero, negative or NaN spacing becomes 1.
        spacing[d] = d < h.spacing.size() && h.spacing[d] > 0 ? h.spacing[d] : 1.0;
        origin[d] = d < h.offset.size() ? h.offset[d] : 0.0;
    }
    if (h.matrix.size() == nd * nd) {
        for (std::size_t i = 0; i < nd && i < 3; ++i) {
            for (std::size_t j = 0; j < nd && j < 3; ++j) {
                // Each run of nd header numbers is one axis and becomes a column, so in 3-D
                // matrix[1] lands in direction[1][0]. A 2-D file keeps the identity's third axis.
                direction[j][i] = h.matrix[i * nd + j];
            }
        }
    }
    image->SetRegions(region);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    image->Allocate();
    float *out = image->GetBufferPointer();
    const char *p = text.c_str();
    const char *end = p + text.size();
    for (std::uint64_t i = 0; i < voxels; ++i) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (p >= end) {
            check::refuse(path, "the data holds " + std::to_string(i) +
                                    " values, the header declares " + std::to_string(voxels));
        }
        char *next = nullptr;
        // strtod takes no length: the string's terminating null stops it at the end. From "12abc"
        // it takes 12, and the next voxel is refused at "abc".
        const double v = std::strtod(p, &next);
        if (next == p) {
            check::refuse(path, "the data holds \"" +
                                    std::string(p, std::min<std::size_t>(20, end - p)) +
                                    "\" where a number belongs");
        }
        // Negated so that NaN, which fails every comparison, also enters this branch. A value of
        // -2e9 is stored as -INFINITY.
        if (!(std::fabs(v) <= 1e9)) {
            out[i] = std::isnan(v) ? NAN : v > 0 ? INFINITY : -INFINITY;  // refused below
        } else {
            out[i] = static_cast<float>(v);
        }
        p = next;
    }
    checkVoxelValues(path, image);
    return image;
}

}  // namespace orvane
