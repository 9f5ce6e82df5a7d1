#pragma once

#include <cstdint>
#include <string>

#include <itkImage.h>

namespace orvane {

// Smallest volume makeChestPhantom accepts.
constexpr int kPhantomMinSizeXY = 32;
constexpr int kPhantomMinSizeZ = 4;

// Parameters of the synthetic chest CT. The anatomy is laid out in fractions of the volume size
// (a 64 x 64 x 40 phantom is a small copy of the 512 x 512 x 300 one); the spacing is only stored
// in the images.
struct PhantomParams {
    int sizeX = 512, sizeY = 512, sizeZ = 300;               // voxels
    double spacingX = 0.7, spacingY = 0.7, spacingZ = 1.25;  // mm
    std::uint64_t seed = 1;
    float lungHU = -870.0f;  // mean parenchyma value
    float noiseHU = 20.0f;   // std dev of the parenchyma noise
    int threads = 0;         // worker threads, 0 = all cores; the output does not depend on it
    // The left main bronchus ends blind in the mediastinum: no airway opens into the left lung,
    // which then touches no other air.
    bool leftBronchusBlocked = false;
    // What real scans show around and below the lungs; all off by default.
    bool couch = false;              // a cradle under and beside the body, in the bone range,
                                     // with air between it and the body
    bool bodyTouchesBorder = false;  // the body wider than the field of view
    float fovPaddingHU = 0.0f;       // when not 0: every voxel outside the round field of view
                                     // (the circle the slice's shorter side spans) has this value
    bool stomachBubble = false;      // gas under the left lung's diaphragm dome, which rises to
                                     // the middle slice
    // The trachea as on a noisy scan: the std dev of its lumen's noise (default 3 HU), and
    // streaks across it near the neck (a line of about -830 HU in a few slabs), both inside the
    // ground truth's lumen.
    float lumenNoiseHU = 3.0f;
    bool tracheaStreaks = false;
};

// Axial slices: x = column (patient right .. left), y = row (anterior at the top, table at the
// bottom), z = slice (diaphragm end at 0, neck end at sizeZ - 1: z points towards the head, as
// the identity direction of the images says).
struct Phantom {
    itk::Image<short, 3>::Pointer ct;             // HU
    itk::Image<unsigned char, 3>::Pointer lungs;  // 255 inside the lungs, vessels included
    itk::Image<unsigned char, 3>::Pointer
        lungsWithoutVessels;                        // 255 on lung voxels that are not vessel
    itk::Image<unsigned char, 3>::Pointer trachea;  // 255 in the lumen of trachea + main bronchi
};

// Builds the phantom; the same parameters give byte-identical images.
// Throws std::invalid_argument on sizes below the minimum, bad spacing or negative noise.
Phantom makeChestPhantom(const PhantomParams &p);

// Writes <base>.hdr/.img (ct, int16), <base>_lungs.hdr/.img and <base>_trachea.hdr/.img (uint8),
// where hdrPath = <base>.hdr. Throws std::runtime_error on failure.
void writeChestPhantom(const Phantom &ph, const std::string &hdrPath);

}  // namespace orvane
