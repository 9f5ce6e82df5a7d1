/*
 * Runs the automatic seed search on a scan, prints its figures and seeds, and writes the middle
 * axial slice as a binary PPM with the seeds marked in red. Two other modes, picked by the first
 * argument, work on saved masks: stats prints volumes and, given a reference, a Dice score, and
 * view draws one slice with the mask tinted. Their bodies stand below main, and they get the whole
 * argv, so their own arguments start at argv[2].
 */
#include <cstdio>
#include <fstream>
#include <string>
#include "AutomaticSeed.h"
#include "VolumeReader.h"
using namespace orvane;
int statsMain(int argc, char **argv);
int viewMain(int argc, char **argv);
int main(int argc, char **argv) {
    if (std::string(argv[1]) == "stats") return statsMain(argc, argv);
    if (std::string(argv[1]) == "view") return viewMain(argc, argv);
    auto ct = readVolumeOrSeries(argv[1]);
    auto size = ct->GetBufferedRegion().GetSize();
    int dx = size[0], dy = size[1], z0 = size[2] / 2;
    auto r = findAutomaticSeed(ct);
    std::printf("%s: %dx%dx%d found %d (%s) ribcage %d bone %d hull %d area %.0f kept %lld\n", argv[1], dx, dy, (int)size[2],
        r.found, r.failure.c_str(), r.ribCage, r.bonePixels, r.hullVertices, r.hullArea, (long long)r.keptPixels);
    for (auto &s : r.seeds) std::printf("  seed %d %d %d: %.0f\n", s.x, s.y, s.z, s.value);
    std::ofstream out(argv[2], std::ios::binary);
    out << "P6\n" << dx << " " << dy << "\n255\n";
    for (int y = 0; y < dy; ++y) for (int x = 0; x < dx; ++x) {
        float v = ct->GetPixel({{x, y, z0}});
        // Maps -1000 to 0 and 400 to 255, so -300 gives 127. The clamp keeps values outside that
        // range from wrapping in the cast to char.
        int g = std::clamp(int((v + 1000) / 1400 * 255), 0, 255);
        bool mark = false;
        // The mark reaches dx / 128 pixels each way: 4 at a width of 512, so a square of 9 x 9. A
        // seed's z is not compared, so seeds of other slices show here too.
        for (auto &s : r.seeds) if (std::abs(s.x - x) <= dx / 128 && std::abs(s.y - y) <= dx / 128) mark = true;
        if (mark) { out.put(char(255)); out.put(0); out.put(0); } else { out.put(char(g)); out.put(char(g)); out.put(char(g)); }
    }
}
// stats
#include <itkImageFileReader.h>
int statsMain(int argc, char **argv) {
    auto rd = itk::ImageFileReader<MaskImage>::New();
    rd->SetFileName(argv[2]);
    rd->Update();
    MaskImage::Pointer m = rd->GetOutput();
    auto size = m->GetBufferedRegion().GetSize();
    auto sp = m->GetSpacing();
    // Voxel volume in ml, from a spacing in mm.
    double vv = sp[0] * sp[1] * sp[2] / 1000.0;
    long halves[2] = {0, 0};
    long total = 0;
    for (int z = 0; z < (int)size[2]; ++z) for (int y = 0; y < (int)size[1]; ++y) for (int x = 0; x < (int)size[0]; ++x) {
        // Only label 255 counts, so a voxel of 128 is left out. The comparison picks the half, and
        // the middle column of an odd width falls in the second.
        if (m->GetPixel({{x, y, z}}) == 255) { ++total; ++halves[x >= (int)size[0] / 2]; }
    }
    std::printf("mask %.1f ml (image-left half %.1f, image-right half %.1f)", total * vv, halves[0] * vv, halves[1] * vv);
    if (argc > 3) {
        auto rr = itk::ImageFileReader<MaskImage>::New();
        rr->SetFileName(argv[3]);
        rr->Update();
        const unsigned char *a = m->GetBufferPointer(), *b = rr->GetOutput()->GetBufferPointer();
        long both = 0, ref = 0;
        // Voxels are paired by buffer index, so both masks must have the same grid. In the
        // reference any non-zero value counts. With 100 voxels in the mask, 80 in the reference
        // and 72 in both, Dice is 144 / 180 = 0.8.
        for (size_t i = 0; i < m->GetBufferedRegion().GetNumberOfPixels(); ++i) { both += a[i] == 255 && b[i]; ref += b[i] != 0; }
        std::printf(" ref %.1f ml Dice %.4f", ref * vv, 2.0 * both / double(total + ref));
    }
    std::printf("\n");
    return 0;
}

// view ct mask axis index out.ppm: a slice with the mask in red
int viewMain(int argc, char **argv) {
    auto ct = readVolumeOrSeries(argv[2]);
    auto rd = itk::ImageFileReader<MaskImage>::New();
    rd->SetFileName(argv[3]);
    rd->Update();
    MaskImage::Pointer m = rd->GetOutput();
    auto size = ct->GetBufferedRegion().GetSize();
    int axis = std::stoi(argv[4]), idx = std::stoi(argv[5]);
    // Picture axes across and down: x and y for axis 2, x and z for axis 1, y and z for axis 0.
    int u = axis == 2 ? 0 : (axis == 1 ? 0 : 1), v = axis == 2 ? 1 : 2;
    int nu = size[u], nv = size[v];
    std::ofstream out(argv[6], std::ios::binary);
    out << "P6\n" << nu << " " << nv << "\n255\n";
    // Rows run from the highest index down, which puts high z at the top for axes 0 and 1.
    for (int j = nv - 1; j >= 0; --j) for (int i = 0; i < nu; ++i) {
        // Mirrors j only for the lookup, 511 to 0 with 512 rows, and the second flip restores it;
        // without that the outer loop would lose its place.
        if (axis == 2) j = nv - 1 - j;  // axial top-down
        itk::Index<3> at; at[axis] = idx; at[u] = i; at[v] = j;
        if (axis == 2) j = nv - 1 - j;
        float val = ct->GetPixel(at);
        int g = std::clamp(int((val + 1000) / 1400 * 255), 0, 255);
        // A grey of 100 becomes red 220 with green and blue 50.
        if (m->GetPixel(at) == 255) { out.put(char(std::min(255, g + 120))); out.put(char(g / 2)); out.put(char(g / 2)); }
        else { out.put(char(g)); out.put(char(g)); out.put(char(g)); }
    }
    return 0;
}
