/*
 * Builds a synthetic chest CT and its matching masks from a seed and a few options, and writes
 * them as header and image pairs. The anatomy is laid out once in reference millimetres, then
 * worker threads take slice numbers from an atomic counter and paint each slice as a map of tissue
 * classes. A later stamp replaces just the classes it names, so the order of painting decides what
 * lies on top. The finished map is turned into HU values and mask bytes through lookup tables.
 * Threads share the layout and the tables for reading and write separate slices of the output, so
 * they need no lock.
 */
#include "ChestPhantom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

// Only IEEE-exact operations (+ - * / sqrt floor ceil) are used on the geometry, and the noise
// comes from a per-slice splitmix64 stream, so the output is the same on every machine and for
// every thread count.

namespace orvane {
namespace {

// The anatomy is defined in "reference millimetres": the physical extent of the default
// 512 x 512 x 300 volume at 0.7 x 0.7 x 1.25 mm, mapped onto whatever size is requested.
constexpr double kRefW = 512 * 0.7;
// With the other two this makes 358.4 x 358.4 x 375 mm. A request of 256 x 256 x 150 voxels
// therefore has steps of 1.4 x 1.4 x 2.5 reference mm, whatever spacing the caller asks for: that
// spacing is set on the images and does not enter the geometry.
constexpr double kRefH = 512 * 0.7;
constexpr double kRefD = 300 * 1.25;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Scrambles 64 bits by steps that can each be undone, so different inputs give different outputs.
// It serves both as the generator's output step and to turn seeds and slice numbers into unrelated
// starting states.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A generator whose whole state is one counter, stepped by an odd constant with intended unsigned
// wrap-around. Results depend on the order of the draws, so a draw added or moved changes
// everything taken from the same stream after it.
struct SplitMix64 {
    std::uint64_t state;
    explicit SplitMix64(std::uint64_t s) : state(s) {}
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        return mix64(state);
    }
    // Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and does
    // not reach 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double a, double b) { return a + (b - a) * uniform(); }
};

// sin/cos from basic arithmetic only (libm results may differ in the last bit between systems).
void sinCos(double a, double &s, double &c) {
    const double halfPi = kPi / 2;
    // Takes off the nearest whole number of quarter turns, which leaves r within about pi/4 of
    // zero, where the short series below are accurate. For a = 2.0, k is 1 and r is about 0.429.
    const double k = std::floor(a / halfPi + 0.5);
    const double r = a - k * halfPi;
    const double r2 = r * r;
    // Taylor series in nested form: the divisors 6, 20, 42 and so on are 2*3, 4*5, 6*7, up to the
    // term in r^13. The cosine below stops at r^12.
    const double sr =
        r *
        (1 -
         r2 / 6 * (1 - r2 / 20 * (1 - r2 / 42 * (1 - r2 / 72 * (1 - r2 / 110 * (1 - r2 / 156))))));
    const double cr =
        1 - r2 / 2 * (1 - r2 / 12 * (1 - r2 / 30 * (1 - r2 / 56 * (1 - r2 / 90 * (1 - r2 / 132)))));
    // Turns the reduced result back by k quarter turns. The mask also works for negative k: -1 & 3
    // is 3, the last case. For a = 2.0, case 1 gives sin = cos(r), about 0.909, and cos = -sin(r),
    // about -0.416.
    switch (static_cast<long long>(k) & 3) {
        case 0:
            s = sr, c = cr;
            break;
        case 1:
            s = cr, c = -sr;
            break;
        case 2:
            s = -sr, c = -cr;
            break;
        default:
            s = -cr, c = sr;
            break;
    }
}

double detSin(double a) {
    double s, c;
    sinCos(a, s, c);
    return s;
}

// Class of one voxel in the slice map. The values index the level table and the mask tables in
// buildSlice and serve as bit positions in 32-bit sets, so a new class needs a level, a look at
// the masks listed by position, and a value below 32.
enum Tissue : std::uint8_t {
    kAir,
    kTable,
    kSoft,
    kFat,
    kBlood,
    kCanal,
    kRib,
    kCortex,
    kMarrow,
    kLumen,       // trachea / main bronchus lumen outside the lungs
    kLung,        // parenchyma
    kVessel,      // vessel inside a lung
    kLungAirway,  // bronchus lumen inside a lung
    kCouch,       // the cradle under the body
    kGas,         // gas in the stomach
    kStreak,      // a streak across the trachea's lumen
    kTissueCount
};

// Turns a class into a set of one; sets joined with | tell the stamping functions which classes
// they may replace.
constexpr std::uint32_t bit(Tissue t) {
    return 1u << t;
}
// What an airway lumen may cut through outside the lungs. Air, table and couch are left out, so a
// tube that leaves the body does not mark them.
constexpr std::uint32_t kBodyNonLung =
    bit(kSoft) | bit(kFat) | bit(kBlood) | bit(kCanal) | bit(kRib) | bit(kCortex) | bit(kMarrow);
// What bones and airway walls may replace. Lung and finished bone are not in it, so a bone stamped
// later does not cover an earlier one.
constexpr std::uint32_t kSoftish = bit(kSoft) | bit(kFat) | bit(kBlood);
// The classes that count as lung in the full lung mask; an airway lumen stamped over them stays
// part of the lung.
constexpr std::uint32_t kInLung = bit(kLung) | bit(kVessel) | bit(kLungAirway);

struct Vec3 {
    double x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A zero vector has no direction; it gives the z axis instead of a division by zero.
Vec3 normalized(Vec3 a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? a * (1.0 / n) : Vec3{0, 0, 1};
}

// Draws points in a cube and keeps those inside the unit ball, which makes the directions uniform;
// points too near the centre are dropped too, as scaling them up would magnify rounding. The
// number of draws varies but follows from the seed. The braces fix the order x, y, z, which the
// language does not do for function arguments.
Vec3 randomUnit(SplitMix64 &rng) {
    for (;;) {
        const Vec3 v{rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)};
        const double n2 = dot(v, v);
        if (n2 > 0.01 && n2 <= 1.0) {
            return v * (1.0 / std::sqrt(n2));
        }
    }
}

// A straight tube (capsule) in reference mm.
struct Tube {
    // Ends of the axis; the tube also reaches r beyond them as round caps.
    Vec3 a, b;
    double r;
};

// Squared distance from a point to a segment. The foot of the perpendicular is clamped to the
// segment's ends, and a segment of no length counts as a point.
double distSq2D(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = 0;
    if (len2 > 0) {
        t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
    }
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return ex * ex + ey * ey;
}

// The same clamped projection as distSq2D, in three dimensions.
double distSq3D(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 d = b - a;
    const double len2 = dot(d, d);
    double t = 0;
    if (len2 > 0) {
        t = std::clamp(dot(p - a, d) / len2, 0.0, 1.0);
    }
    const Vec3 e = a + d * t - p;
    return dot(e, e);
}

// A tube seen by one slice: a voxel belongs to it when the tube passes within r of the voxel's
// centre column (x, y, z0..z1). Thin oblique tubes thus stay connected from slice to slice.
struct SliceTube {
    // The whole axis, not cut to the slice: the distance tests at the column's two ends need it.
    Vec3 a, b;
    // Squared radius, compared with squared distances so that no voxel needs a square root.
    double r2;
    double z0, z1;
    bool hasSub;  // part of the axis inside the slab, projected on the slice
    double px, py, qx, qy;
    int x0, x1, y0, y1;  // voxel bounding box

    // Exact test of the column against the tube. Where the nearest points lie inside the slab, the
    // line between them is horizontal and the distance in the plane to the projected part decides;
    // otherwise the nearest point is one of the column's ends, tested in 3D.
    bool hits(double x, double y) const {
        if (hasSub && distSq2D(x, y, px, py, qx, qy) <= r2) {
            return true;
        }
        return distSq3D({x, y, z0}, a, b) <= r2 || distSq3D({x, y, z1}, a, b) <= r2;
    }
};

// Voxel-centre geometry of one axis.
struct Axis {
    int n;
    double step;  // reference mm per voxel
    // Voxel i covers i * step to (i + 1) * step, so its centre is half a step in.
    double centre(int i) const { return (i + 0.5) * step; }
    // Voxels whose centres lie in [lo, hi]; false if none.
    bool span(double lo, double hi, int &i0, int &i1) const {
        // Written as a negation so that NaN bounds are refused as well as reversed ones.
        if (!(lo <= hi)) {
            return false;
        }
        // With step 0.7, the interval 1.0 to 2.5 gives voxels 1 to 3, whose centres are 1.05, 1.75
        // and 2.45. The limits stay doubles until they are clamped to the axis, since converting a
        // value beyond int's range is undefined.
        const double flo = std::ceil(lo / step - 0.5), fhi = std::floor(hi / step - 0.5);
        if (fhi < 0 || flo > n - 1) {
            return false;
        }
        i0 = static_cast<int>(std::max(flo, 0.0));
        i1 = static_cast<int>(std::min(fhi, static_cast<double>(n - 1)));
        // An interval that falls between two centres ends here with i0 one above i1 and holds no
        // voxel.
        return i0 <= i1;
    }
};

// Finds the stretch of the axis, as parameters ta to tb from 0 at a to 1 at b, whose z lies within
// z0 to z1; false when there is none.
bool clipSlice(const Tube &t, double z0, double z1, double &ta, double &tb) {
    const double dz = t.b.z - t.a.z;
    // A level axis is inside or outside as a whole, and dividing by its dz would fail.
    if (std::fabs(dz) < 1e-12) {
        ta = 0, tb = 1;
        return t.a.z >= z0 && t.a.z <= z1;
    }
    double t0 = (z0 - t.a.z) / dz, t1 = (z1 - t.a.z) / dz;
    // An axis that runs towards smaller z meets z1 first.
    if (t0 > t1) {
        std::swap(t0, t1);
    }
    ta = std::max(t0, 0.0);
    tb = std::min(t1, 1.0);
    // Equality counts, so a slab of no thickness, as used for the vessels, still gives a single
    // point.
    return ta <= tb;
}

// Prepares a tube for one slice; false when it reaches no voxel there. The radius is passed apart
// from the tube's own, so that the same axis can be stamped once with its wall and once as lumen.
bool makeSliceTube(const Tube &t, double r, double z0, double z1, const Axis &ax, const Axis &ay,
                   SliceTube &out) {
    double ta, tb;
    // The slab is widened by r, because a part of the axis outside the slice can still reach into
    // it. The box below is built from that longer part.
    if (!clipSlice(t, z0 - r, z1 + r, ta, tb)) {
        return false;
    }
    const Vec3 d = t.b - t.a;
    const Vec3 p = t.a + d * ta, q = t.a + d * tb;
    if (!ax.span(std::min(p.x, q.x) - r, std::max(p.x, q.x) + r, out.x0, out.x1) ||
        !ay.span(std::min(p.y, q.y) - r, std::max(p.y, q.y) + r, out.y0, out.y1)) {
        return false;
    }
    out.a = t.a;
    out.b = t.b;
    out.r2 = r * r;
    out.z0 = z0;
    out.z1 = z1;
    double sa, sb;
    out.hasSub = clipSlice(t, z0, z1, sa, sb);
    // The projected points are set only when the axis enters the slab; hits() looks at hasSub
    // before using them.
    if (out.hasSub) {
        out.px = t.a.x + d.x * sa, out.py = t.a.y + d.y * sa;
        out.qx = t.a.x + d.x * sb, out.qy = t.a.y + d.y * sb;
    }
    return true;
}

// Ellipse chord on row Y: [lo, hi] in x.
bool ellipseChord(double ecx, double ecy, double a, double b, double Y, double &lo, double &hi) {
    // Shapes that have shrunk to nothing, such as the heart beyond its depth range, arrive here
    // with zero half-axes and have no chord.
    if (a <= 0 || b <= 0) {
        return false;
    }
    // Solves the ellipse equation for x on this row. With a = 60, b = 86 and a row 43 mm off the
    // centre, t is 0.5, q is 0.75 and the chord reaches about 52 mm to either side.
    const double t = (Y - ecy) / b;
    const double q = 1 - t * t;
    if (q < 0) {
        return false;
    }
    const double h = a * std::sqrt(q);
    lo = ecx - h;
    hi = ecx + h;
    return true;
}

// Centre and half-axes, in reference mm.
struct Ellipse {
    double x, y, a, b;
};

struct LungSide {
    double sign;  // -1: image left (patient right), +1: image right
    // Centre and half-axes of the lung at its full size; each slice scales the half-axes by
    // lungProfile.
    double ex, ey, ea, eb;
    // Depths as fractions of kRefD, counted from the neck: the lung begins at wTop, soft tissue
    // starts to rise into it at wDome, and it ends at wBot.
    double wTop, wDome, wBot;
    // Offset of the dome's centre from the lung's centre.
    double domeDx, domeDy;
};

// The whole anatomy, fixed before the threads start and read by all of them. Lengths are in
// reference mm, angles in radians, and members with a W in the name are depth fractions from the
// neck.
struct Layout {
    Axis ax, ay, az;
    double vmax;  // larger in-plane voxel size, for minimum thicknesses

    double cx, cy, bodyA, bodyB, fat;
    double couchGap, couchT;  // the cradle: its distance from the body and its thickness
    // First and last table row, both included, as voxel indices rather than mm.
    int tableRow0, tableRow1;
    double tableX0, tableX1;

    double ribA, ribB, ribT;
    // Each rib arc covers ribLen out of every ribPeriod; the two windows keep arcs away from the
    // front and back midline. ribCycles is how many periods the pattern turns through over the
    // full depth.
    double ribPhase, ribPeriod, ribLen, ribWinFront, ribWinBack, ribCycles;
    // cavInset is how far the space for the lungs lies inside the ribs' centre line; med is the
    // half-width from which the mediastinum and the vessel roots are set.
    double cavInset, med, medA, medB;

    Ellipse sternum;
    double vertX, vertY, vertR, cortexT;
    double canalY, canalR, archT;
    Ellipse spinous;
    double aortaX, aortaY, aortaR, aortaWTop;
    double heartX, heartY, heartA, heartB, heartW0, heartW1;
    LungSide lung[2];

    double airwayWall;
    std::vector<Tube> airways;  // trachea + main bronchi: a wall outside the lungs
    std::vector<Tube> lobar;    // bronchi inside the lungs only
    std::vector<Tube> vessels;
};

// Adds a tube and, from its end, two thinner and shorter ones, until depth runs out or the next
// radius would fall below minR. Started with r = 5, depth 6 and minR 0.6, the radius shrinks to
// about 0.70 at the last level, so the depth ends the growth after 1 + 2 + ... + 64 = 127 tubes.
void growVessel(std::vector<Tube> &out, SplitMix64 &rng, Vec3 start, Vec3 dir, double len, double r,
                int depth, double minR) {
    const Vec3 end = start + dir * len;
    out.push_back({start, end, r});
    if (depth == 0 || r * 0.72 < minR) {
        return;
    }
    for (int k = 0; k < 2; ++k) {
        // As dir has length 1 and the random part 0.8, the sum cannot vanish and a branch turns by
        // at most about 53 degrees. The direction is drawn in its own statement, ahead of the
        // length, so the order of draws is fixed.
        const Vec3 nd = normalized(dir + randomUnit(rng) * 0.8);
        growVessel(out, rng, end, nd, len * rng.range(0.7, 0.85), r * 0.72, depth - 1, minR);
    }
}

// Places every organ for the requested grid. Thicknesses have a lower bound tied to the voxel
// size, so thin layers survive on coarse grids. All random values come from one stream in a fixed
// order, and the options draw nothing from it, so switching one on leaves the rest of the anatomy
// as it was for that seed.
Layout buildLayout(const PhantomParams &p) {
    Layout L;
    L.ax = {p.sizeX, kRefW / p.sizeX};
    L.ay = {p.sizeY, kRefH / p.sizeY};
    L.az = {p.sizeZ, kRefD / p.sizeZ};
    L.vmax = std::max(L.ax.step, L.ay.step);
    const double v = L.vmax;

    SplitMix64 rng(mix64(p.seed ^ 0xC0FFEE1234567ULL));

    // Body, fat under the skin, table.
    L.cx = kRefW * 0.5;
    L.cy = kRefH * 0.47;
    // With 0.52 the half-width is about 186.4 mm against 179.2 mm from centre to edge, so the body
    // is cut off at both sides.
    L.bodyA = kRefW * (p.bodyTouchesBorder ? 0.52 : 0.40);
    L.bodyB = kRefH * 0.30;
    L.fat = std::max(4.2, v);
    // The last row whose centre lies in the body; at 512 rows this is row 393. The table then
    // starts at 393 + 1 + 13 = 407 and ends at 421, and the lower bounds of 2 keep a gap and a
    // table on small grids.
    const int lastBodyRow = static_cast<int>(std::floor((L.cy + L.bodyB) / L.ay.step - 0.5));
    L.tableRow0 = lastBodyRow + 1 + std::max(2, static_cast<int>(0.025 * p.sizeY + 0.5));
    L.tableRow1 = L.tableRow0 + std::max(2, static_cast<int>(0.03 * p.sizeY + 0.5)) - 1;
    L.couchGap = 10.0;
    L.couchT = std::max(5.0, 2.5 * v);
    L.tableX0 = kRefW * 0.08;
    L.tableX1 = kRefW * 0.92;

    // Ribs on an ellipse inside the body wall; the thoracic cavity inside them.
    L.ribT = std::max(7.0, 1.5 * v);
    // The second term keeps the rib's outer face half a voxel inside the layer of fat, also where
    // voxels are large.
    const double insetX = std::max(18.0, L.fat + L.ribT / 2 + 0.5 * v);
    const double insetY = std::max(14.0, L.fat + L.ribT / 2 + 0.5 * v);
    L.ribA = L.bodyA - insetX;
    L.ribB = L.bodyB - insetY;
    L.ribPeriod = 24 * kDeg;
    L.ribLen = 14 * kDeg;
    L.ribWinFront = 16 * kDeg;
    L.ribWinBack = 16 * kDeg;
    L.ribCycles = 9.0;
    L.ribPhase = rng.uniform();
    const double margin = std::max(5.0, v);
    // Leaves the margin between the ribs' inner face and the lungs, so that at least a voxel's
    // width of soft tissue parts them.
    L.cavInset = L.ribT / 2 + margin;

    // Trachea.
    const double trR = std::max(9.0, 1.5 * v);
    L.airwayWall = std::max(2.1, v);
    // Wide enough for the trachea, its wall and one more voxel, which keeps the lungs from
    // touching the lumen. By default the sum is 9 + 2.1 + 0.7 = 11.8, so 24 applies.
    L.med = std::max(24.0, trR + L.airwayWall + v);
    L.medA = 1.15 * L.med;
    L.medB = 1.3 * (L.ribB - L.cavInset);

    // Sternum at the front, spine at the back.
    const double stA = std::max(14.0, v), stB = std::max(6.0, 0.75 * v);
    L.sternum = {L.cx, L.cy - L.bodyB + std::max(16.0, L.fat + stB + 0.5 * v), stA, stB};
    L.vertX = L.cx;
    L.vertY = L.cy + 60;
    L.vertR = 15;
    L.cortexT = std::max(2.5, v);
    L.canalR = 6.5;
    // Puts the canal 2 mm behind the vertebral body, 83.5 mm behind the body's centre.
    L.canalY = L.vertY + L.vertR + L.canalR + 2;
    L.archT = std::max(4.0, v);
    L.spinous = {L.cx, L.canalY + L.canalR + L.archT + 2, std::max(4.0, 0.75 * v),
                 std::max(5.0, 0.75 * v)};

    // Mediastinum: descending aorta and heart.
    L.aortaX = L.cx + 28;
    L.aortaY = L.cy + 55;
    L.aortaR = 12;
    L.aortaWTop = 0.28;
    L.heartX = L.cx + 14 + rng.range(-4, 4);
    L.heartY = L.cy - 22 + rng.range(-3, 3);
    L.heartA = 64 * rng.range(0.96, 1.04);
    L.heartB = 50 * rng.range(0.96, 1.04);
    L.heartW0 = 0.47;
    L.heartW1 = 0.96;

    // Lungs: the right one (image left) larger and ending higher over the liver.
    for (int s = 0; s < 2; ++s) {
        LungSide &g = L.lung[s];
        g.sign = s == 0 ? -1 : 1;
        g.ex = L.cx + g.sign * (62 + rng.range(-3, 3));
        g.ey = L.cy + 6 + rng.range(-2, 2);
        g.ea = 60 * rng.range(0.96, 1.04);
        g.eb = 86 * rng.range(0.96, 1.04);
        g.wTop = 0.03 + rng.range(0, 0.01);
        g.wDome = (s == 0 ? 0.66 : 0.70) + rng.range(-0.02, 0.02);
        g.wBot = (s == 0 ? 0.90 : 0.94) + rng.range(-0.01, 0.01);
        // Moves the dome towards the midline and, as y grows towards the back, to the front.
        g.domeDx = -g.sign * 12;
        g.domeDy = -12;
    }
    if (p.stomachBubble) {
        // Starts the dome early enough for the depths at which buildSlice paints the gas. It is
        // set after the draws above, which keeps the random sequence unchanged.
        L.lung[1].wDome = 0.40;
    }

    // Airways: trachea from above the top slice to the carina, main bronchi into the lungs,
    // two lobar bronchi per lung.
    const double zC = kRefD * (0.40 + rng.range(-0.01, 0.01));
    const Vec3 carina{L.cx, L.cy + 28, zC};
    // Starts 20 mm above the first slice, so the lumen runs open through the top of the volume
    // instead of ending in a round cap.
    L.airways.push_back({{L.cx, L.cy + 20, -20}, carina, trR});
    const Vec3 endR{L.cx - 66, L.cy + 20, zC + 32};
    const Vec3 endL{L.cx + 70, L.cy + 24, zC + 46};
    L.airways.push_back({carina, endR, std::max(6.5, v)});
    // When blocked, a fifth of the left main bronchus stays open. The lobar bronchi still begin at
    // endL, about 67 mm further along the axis, and so have no open link to the trachea.
    const Vec3 openL = p.leftBronchusBlocked ? carina + (endL - carina) * 0.2 : endL;
    L.airways.push_back({carina, openL, std::max(5.5, v)});
    const double lobR = std::max(4.0, 0.75 * v);
    L.lobar.push_back({endR, endR + Vec3{-12, -10, -40}, lobR});
    L.lobar.push_back({endR, endR + Vec3{-15, 15, 50}, lobR});
    L.lobar.push_back({endL, endL + Vec3{12, -10, -45}, lobR});
    L.lobar.push_back({endL, endL + Vec3{15, 15, 45}, lobR});

    // Vessel trees from each hilum towards random points of the lung.
    for (int s = 0; s < 2; ++s) {
        const LungSide &g = L.lung[s];
        const Vec3 hilum{L.cx + g.sign * (L.med + 6), L.cy + 12, kRefD * 0.47};
        for (int k = 0; k < 8; ++k) {
            // Picks a point in the unit disc by rejection, then maps it to the inner 80 percent of
            // the lung's ellipse so that trees do not aim at its rim.
            double u, w;
            do {
                u = rng.range(-1, 1);
                w = rng.range(-1, 1);
            } while (u * u + w * w > 1);
            const Vec3 target{g.ex + g.ea * 0.8 * u, g.ey + g.eb * 0.8 * w,
                              kRefD * rng.range(0.12, 0.85)};
            const Vec3 d = target - hilum;
            const double dist = std::sqrt(dot(d, d));
            // The first tube covers 45 percent of the way to the target; the branches spread over
            // the rest.
            growVessel(L.vessels, rng, hilum, normalized(d), dist * 0.45, 5.0, 6, 0.6);
        }
    }
    return L;
}

// HU of one tissue: base + sigma * noise (noise ~ unit Gaussian, |noise| < 3.47), clamped.
struct Level {
    // scale is HU per unit of the integer noise sum in buildSlice; lo and hi are whole numbers
    // that bound the result.
    double base, scale, lo, hi;
};

Level makeLevel(double base, double sigma, double lo, double hi) {
    Level l;
    l.base = base;
    // The noise is a sum of four 16-bit values, whose standard deviation is 65536 / sqrt(3), so
    // this factor brings it to sigma. The sum's largest size, 131070, then comes to about 3.46
    // sigma.
    l.scale = sigma * std::sqrt(3.0) / 65536.0;
    // The bounds are rounded inwards and kept within 16 bits, so rounding a clamped value to a
    // whole HU cannot carry it past them.
    l.lo = std::max(std::ceil(lo), -32768.0);
    l.hi = std::min(std::floor(hi), 32767.0);
    // With little or no noise there may be no whole number between the bounds: base 30.5 with
    // sigma 0 gives 31 and 30. The level then becomes the single rounded value 31.
    if (l.lo > l.hi) {
        l.lo = l.hi = std::clamp(std::floor(base + 0.5), -32768.0, 32767.0);
    }
    return l;
}

// Five sigma lie beyond what the noise can reach, so for a sigma of 1 or more the clamp has an
// effect only at the 16-bit limits.
Level makeLevel(double base, double sigma) {
    return makeLevel(base, sigma, base - 5 * sigma, base + 5 * sigma);
}

// Start addresses of the four output volumes, owned by the images of the Phantom being built.
// buildSlice adds its slice's offset to each.
struct Output {
    short *ct;
    unsigned char *lungs, *lungsNoVessels, *trachea;
};

// Sets the voxels of an inclusive box to one class where their present class is in `from` and
// `inside` accepts their centre. The class is looked at first, as it costs less than the shape
// test. The box must lie within the slice, which Axis::span sees to.
template <typename Inside>
void stamp(std::uint8_t *cls, int nx, const Layout &L, int x0, int x1, int y0, int y1,
           std::uint32_t from, Tissue to, Inside inside) {
    for (int y = y0; y <= y1; ++y) {
        const double Y = L.ay.centre(y);
        std::uint8_t *row = cls + static_cast<std::size_t>(y) * nx;
        for (int x = x0; x <= x1; ++x) {
            if ((from & (1u << row[x])) && inside(L.ax.centre(x), Y)) {
                row[x] = to;
            }
        }
    }
}

bool ellipseBox(const Layout &L, const Ellipse &e, int &x0, int &x1, int &y0, int &y1) {
    return L.ax.span(e.x - e.a, e.x + e.a, x0, x1) && L.ay.span(e.y - e.b, e.y + e.b, y0, y1);
}

// Both half-axes must be above zero, as their reciprocals are taken.
void stampEllipse(std::uint8_t *cls, const Layout &L, const Ellipse &e, std::uint32_t from,
                  Tissue to) {
    int x0, x1, y0, y1;
    if (!ellipseBox(L, e, x0, x1, y0, y1)) {
        return;
    }
    const double ia = 1 / e.a, ib = 1 / e.b;
    stamp(cls, L.ax.n, L, x0, x1, y0, y1, from, to, [&](double X, double Y) {
        const double u = (X - e.x) * ia, w = (Y - e.y) * ib;
        return u * u + w * w <= 1;
    });
}

// The row form of stamp, for shapes known by their chord. An interval with lo above hi paints
// nothing; the lungs depend on that where the mediastinum or the ribs cut a chord away.
void paintRow(std::uint8_t *row, const Axis &ax, double lo, double hi, std::uint32_t from,
              Tissue to) {
    int i0, i1;
    if (!ax.span(lo, hi, i0, i1)) {
        return;
    }
    for (int i = i0; i <= i1; ++i) {
        if (from & (1u << row[i])) {
            row[i] = to;
        }
    }
}

// Size of the lung at depth w relative to its full size. The square root gives a rounded apex:
// with wTop = 0.03 and w = 0.1925, t is 0.25 and the lung has half its width. Full size is reached
// at 0.68.
double lungProfile(const LungSide &g, double w) {
    const double t = (w - g.wTop) / (0.68 - g.wTop);
    if (t <= 0) {
        return 0;
    }
    return t >= 1 ? 1.0 : std::sqrt(t);
}

// Rib arcs of one slice, as parametric angle intervals on the rib ellipse.
void ribArcs(const Layout &L, double w, std::vector<std::pair<double, double>> &arcs) {
    arcs.clear();
    // Angle pi/2 points to the back and 3 pi / 2 to the front, so this range, 106 to 254 degrees,
    // is the image's left side without its two windows.
    const double start = kPi / 2 + L.ribWinBack, end = 3 * kPi / 2 - L.ribWinFront;
    // The pattern shifts with depth, by one period of 24 degrees in every ninth of the volume,
    // which makes the ribs run obliquely through the slices.
    double f = w * L.ribCycles + L.ribPhase;
    f -= std::floor(f);
    // Begins one period early to catch an arc that starts before the window and reaches into it.
    // For f = 0.75 that arc spans 100 to 114 degrees and is cut to 106 to 114.
    for (int k = -1;; ++k) {
        const double a0 = start + (k + f) * L.ribPeriod;
        if (a0 >= end) {
            break;
        }
        const double s = std::max(a0, start), e = std::min(a0 + L.ribLen, end);
        // Leaves out slivers of 2 degrees or less at the ends of the window.
        if (e - s > 2 * kDeg) {
            arcs.push_back({s, e});              // image left
            // Mirroring by pi minus the angle reverses the order of the ends, hence e before s:
            // the first angle stays the smaller one, as stampRib requires.
            arcs.push_back({kPi - e, kPi - s});  // mirrored, image right
        }
    }
}

// Rib cage size at depth w: narrower towards the neck.
double thoraxScale(double w) {
    // Grows from 0.88 at the neck to 1 at 62 percent of the depth and stays there.
    return 0.88 + 0.12 * std::min(1.0, w / 0.62);
}

// Stamps the part of an elliptical ring between two angles. a0 must be below a1 and the arc
// shorter than half a turn, or the side tests at the end do not describe it.
void stampRib(std::uint8_t *cls, const Layout &L, double ribA, double ribB, double a0, double a1) {
    const double ao = ribA + L.ribT / 2, bo = ribB + L.ribT / 2;
    const double ai = ribA - L.ribT / 2, bi = ribB - L.ribT / 2;
    double xmin = 1e30, xmax = -1e30, ymin = 1e30, ymax = -1e30;
    for (int k = 0; k <= 8; ++k) {
        double s, c;
        sinCos(a0 + (a1 - a0) * k / 8, s, c);
        for (double sc : {1.0, ai / ao}) {
            const double X = L.cx + ao * sc * c, Y = L.cy + bo * sc * s;
            xmin = std::min(xmin, X), xmax = std::max(xmax, X);
            ymin = std::min(ymin, Y), ymax = std::max(ymax, Y);
        }
    }
    const double pad = L.vmax;
    int x0, x1, y0, y1;
    if (!L.ax.span(xmin - pad, xmax + pad, x0, x1) || !L.ay.span(ymin - pad, ymax + pad, y0, y1)) {
        return;
    }
    double s0, c0, s1, c1;
    sinCos(a0, s0, c0);
    sinCos(a1, s1, c1);
    const double u0x = ribA * c0, u0y = ribB * s0, u1x = ribA * c1, u1y = ribB * s1;
    const double iao = 1 / ao, ibo = 1 / bo, iai = 1 / ai, ibi = 1 / bi;
    stamp(cls, L.ax.n, L, x0, x1, y0, y1, kSoftish, kRib, [&](double X, double Y) {
        const double dx = X - L.cx, dy = Y - L.cy;
        const double uo = dx * iao, wo = dy * ibo, ui = dx * iai, wi = dy * ibi;
        if (uo * uo + wo * wo > 1 || ui * ui + wi * wi < 1) {
            return false;
        }
        // Two cross products tell whether the point lies past the arc's first end and before its
        // second. This needs no arc tangent, whose last bits may differ between systems.
        return u0x * dy - u0y * dx >= 0 && dx * u1y - dy * u1x >= 0;
    });
}

void stampTube(std::uint8_t *cls, const Layout &L, const SliceTube &t, std::uint32_t from,
               Tissue to) {
    stamp(cls, L.ax.n, L, t.x0, t.x1, t.y0, t.y1, from, to,
          [&](double X, double Y) { return t.hits(X, Y); });
}

// z counts slices from the neck end of the anatomy; the slice is stored at sizeZ - 1 - z, so
// that the volume's first slice lies at the feet and z points towards the head.
void buildSlice(int z, const Layout &L, const PhantomParams &p, const Level *levels,
                std::vector<std::uint8_t> &cls, std::vector<std::pair<double, double>> &arcs,
                const Output &out) {
    const int nx = L.ax.n, ny = L.ay.n;
    // The slice as a slab z0 to z1 for the airways, and its centre for shapes that are sampled
    // there. w is the centre's depth as a fraction, the unit of the layout's depth limits.
    const double z0 = z * L.az.step, z1 = (z + 1) * L.az.step, zc = L.az.centre(z);
    const double w = zc / kRefD;

    // Per-slice shapes.
    Ellipse lungE[2], domeE[2];
    bool hasLung[2], hasDome[2];
    for (int s = 0; s < 2; ++s) {
        const LungSide &g = L.lung[s];
        const double prof = lungProfile(g, w);
        hasLung[s] = prof > 0 && w < g.wBot;
        lungE[s] = {g.ex, g.ey, g.ea * prof, g.eb * prof};
        // Runs from 0 where the dome begins to 1 at the lung's lower end. The dome's size follows
        // its square root: at q = 0.25 it has 0.675 of the lung's half-axes, and the lung is left
        // as a shrinking rim around it.
        const double q = (w - g.wDome) / (g.wBot - g.wDome);
        hasDome[s] = hasLung[s] && q > 0;
        const double ds = hasDome[s] ? 1.35 * std::sqrt(q) : 0;
        domeE[s] = {g.ex + g.domeDx, g.ey + g.domeDy, g.ea * prof * ds, g.eb * prof * ds};
    }
    double heartScale = 0;
    if (w > L.heartW0 && w < L.heartW1) {
        // Half a sine wave: no size at either end of the heart's range and full size midway, at w
        // = 0.715.
        heartScale = detSin(kPi * (w - L.heartW0) / (L.heartW1 - L.heartW0));
    }
    const Ellipse heart{L.heartX, L.heartY, L.heartA * heartScale, L.heartB * heartScale};
    const bool hasAorta = w >= L.aortaWTop;
    const double ribA = L.ribA * thoraxScale(w), ribB = L.ribB * thoraxScale(w);

    // Background tissues row by row.
    for (int y = 0; y < ny; ++y) {
        std::uint8_t *row = cls.data() + static_cast<std::size_t>(y) * nx;
        // The map is reused from the thread's previous slice, so each row has to start again as
        // air.
        std::fill(row, row + nx, kAir);
        const double Y = L.ay.centre(y);
        if (y >= L.tableRow0 && y <= L.tableRow1) {
            paintRow(row, L.ax, L.tableX0, L.tableX1, bit(kAir), kTable);
        }
        double lo, hi;
        if (p.couch && Y >= L.cy + 0.2 * L.bodyB) {
            // A ring around the body, open above: the air between reaches the outside at its ends.
            const double ga = L.bodyA + L.couchGap, gb = L.bodyB + L.couchGap;
            double ilo, ihi;
            if (ellipseChord(L.cx, L.cy, ga + L.couchT, gb + L.couchT, Y, lo, hi)) {
                // A row that crosses the inner ellipse meets the ring in two pieces; a row below
                // it meets it in one.
                if (ellipseChord(L.cx, L.cy, ga, gb, Y, ilo, ihi)) {
                    paintRow(row, L.ax, lo, ilo, bit(kAir) | bit(kTable), kCouch);
                    paintRow(row, L.ax, ihi, hi, bit(kAir) | bit(kTable), kCouch);
                } else {
                    paintRow(row, L.ax, lo, hi, bit(kAir) | bit(kTable), kCouch);
                }
            }
        }
        if (!ellipseChord(L.cx, L.cy, L.bodyA, L.bodyB, Y, lo, hi)) {
            continue;
        }
        // Fills the whole chord with fat, which the narrower chord below turns into soft tissue,
        // leaving the rim. As just air is replaced, table and couch keep their voxels.
        paintRow(row, L.ax, lo, hi, bit(kAir), kFat);
        if (ellipseChord(L.cx, L.cy, L.bodyA - L.fat, L.bodyB - L.fat, Y, lo, hi)) {
            paintRow(row, L.ax, lo, hi, bit(kFat), kSoft);
        }
        // The heart and the aorta come before the lungs, which replace soft tissue alone and so
        // grow around the blood.
        if (heartScale > 0 && ellipseChord(heart.x, heart.y, heart.a, heart.b, Y, lo, hi)) {
            paintRow(row, L.ax, lo, hi, bit(kSoft), kBlood);
        }
        if (hasAorta && ellipseChord(L.aortaX, L.aortaY, L.aortaR, L.aortaR, Y, lo, hi)) {
            paintRow(row, L.ax, lo, hi, bit(kSoft), kBlood);
        }
        double clo, chi;
        // Rows outside the rib cage's inner space hold no lung. Within it, the same chord limits
        // both lungs below.
        if (!ellipseChord(L.cx, L.cy, ribA - L.cavInset, ribB - L.cavInset, Y, clo, chi)) {
            continue;
        }
        // Mediastinum between the lungs: widest at mid depth.
        double mlo, mhi;
        // Rows beyond the mediastinum's ellipse get 0, so each lung then still stops at the
        // midline.
        const double medHalf =
            ellipseChord(L.cx, L.cy, L.medA, L.medB, Y, mlo, mhi) ? mhi - L.cx : 0.0;
        for (int s = 0; s < 2; ++s) {
            const Ellipse &e = lungE[s];
            if (!hasLung[s] || !ellipseChord(e.x, e.y, e.a, e.b, Y, lo, hi)) {
                continue;
            }
            lo = std::max(lo, clo);
            hi = std::min(hi, chi);
            // Each lung is cut on its inner side: the image-left one at its upper x, the other at
            // its lower x.
            if (s == 0) {
                hi = std::min(hi, L.cx - medHalf);
            } else {
                lo = std::max(lo, L.cx + medHalf);
            }
            paintRow(row, L.ax, lo, hi, bit(kSoft), kLung);
            const Ellipse &d = domeE[s];
            if (hasDome[s] && ellipseChord(d.x, d.y, d.a, d.b, Y, lo, hi)) {
                // Replaces lung alone, so a dome larger than the lung leaves its surroundings as
                // they are.
                paintRow(row, L.ax, lo, hi, bit(kLung), kSoft);
            }
            // The stomach's gas in the dome, anterior, clear of the bronchus and the lung.
            if (s == 1 && p.stomachBubble && hasDome[s] && w >= 0.45 && w <= 0.75 &&
                ellipseChord(d.x, d.y - 0.3 * d.b, 0.55 * d.a, 0.45 * d.b, Y, lo, hi)) {
                // Takes only soft tissue, hence this comes after the dome has been painted.
                paintRow(row, L.ax, lo, hi, bit(kSoft), kGas);
            }
        }
    }

    // Bones.
    std::uint8_t *c = cls.data();
    ribArcs(L, w, arcs);
    for (const auto &a : arcs) {
        stampRib(c, L, ribA, ribB, a.first, a.second);
    }
    stampEllipse(c, L, L.sternum, kSoftish, kRib);
    // A full disc of cortex, whose middle the next stamp turns into marrow; what stays is a ring
    // of cortexT, by default 2.5 mm around a 12.5 mm core.
    stampEllipse(c, L, {L.vertX, L.vertY, L.vertR, L.vertR}, kSoftish, kCortex);
    const double marrowR = L.vertR - L.cortexT;
    // On very coarse grids the cortex may use up the whole radius; stampEllipse would then divide
    // by zero or take a negative size.
    if (marrowR > 0) {
        stampEllipse(c, L, {L.vertX, L.vertY, marrowR, marrowR}, bit(kCortex), kMarrow);
    }
    const double archR = L.canalR + L.archT;
    // The arch takes soft classes only, so it does not cover the vertebral body in front of it.
    // The canal is then cut out of the arch's cortex.
    stampEllipse(c, L, {L.vertX, L.canalY, archR, archR}, kSoftish, kCortex);
    stampEllipse(c, L, {L.vertX, L.canalY, L.canalR, L.canalR}, bit(kCortex), kCanal);
    stampEllipse(c, L, L.spinous, kSoftish, kCortex);

    // Airway walls, vessels, then airway lumens so the air path stays open.
    SliceTube st;
    for (const Tube &t : L.airways) {
        // The wider radius turns fat and blood around the airway into soft tissue, the wall. Lung
        // is not replaced, so inside the lungs no wall appears.
        if (makeSliceTube(t, t.r + L.airwayWall, z0, z1, L.ax, L.ay, st)) {
            stampTube(c, L, st, kSoftish, kSoft);
        }
    }
    for (const Tube &t : L.vessels) {
        // Skips tubes that end above or below the slice's centre before the costlier clipping, as
        // there can be thousands: 16 trees of 127 tubes each.
        if (t.b.z + t.r < zc && t.a.z + t.r < zc) {
            continue;
        }
        if (t.b.z - t.r > zc && t.a.z - t.r > zc) {
            continue;
        }
        // Sampled at the slice centre: the vessel fraction then does not grow with thick slices.
        if (makeSliceTube(t, t.r, zc, zc, L.ax, L.ay, st)) {
            stampTube(c, L, st, bit(kLung), kVessel);
        }
    }
    for (const Tube &t : L.airways) {
        if (makeSliceTube(t, t.r, z0, z1, L.ax, L.ay, st)) {
            // One tube gives two classes. Inside a lung the lumen counts as lung, elsewhere in the
            // body it belongs to the trachea mask. The second stamp cannot undo the first, as the
            // lung classes are not in its set.
            stampTube(c, L, st, kInLung, kLungAirway);
            stampTube(c, L, st, kBodyNonLung, kLumen);
        }
    }
    for (const Tube &t : L.lobar) {
        // Without a stamp for the other tissues, a lobar bronchus that leaves the lung ends at its
        // border.
        if (makeSliceTube(t, t.r, z0, z1, L.ax, L.ay, st)) {
            stampTube(c, L, st, kInLung, kLungAirway);
        }
    }
    // Streaks near the neck: 4 mm slabs every 15 mm of the top 60 mm, one line across the lumen.
    if (p.tracheaStreaks && zc < 60.0 && std::fmod(zc, 15.0) < 4.0) {
        // At least half a voxel to each side of the line, so that a coarse grid still has a row
        // for it.
        const double half = std::max(1.5, 0.5 * L.vmax);
        int y0, y1;
        if (L.ay.span(L.cy + 20 - half, L.cy + 20 + half, y0, y1)) {
            // The box spans the full width and the test accepts every point; the class set alone
            // keeps the streak within the lumen.
            stamp(c, nx, L, 0, nx - 1, y0, y1, bit(kLumen), kStreak,
                  [](double, double) { return true; });
        }
    }

    // Voxel values with noise from this slice's own stream.
    static const unsigned char lungMask[kTissueCount] = {0, 0, 0, 0,   0,   0,  0,
                                                         0, 0, 0, 255, 255, 255};
    // Both tables follow the order of Tissue, and entries not listed are zero, so couch, gas and
    // streaks belong to neither mask. The two differ in the vessels alone.
    static const unsigned char lungNoVesselMask[kTissueCount] = {0, 0, 0, 0,   0, 0,  0,
                                                                 0, 0, 0, 255, 0, 255};
    // The stream depends on the seed and the slice number, not on the thread that happens to build
    // the slice. The inner mix spreads neighbouring slice numbers apart.
    SplitMix64 rng(mix64(p.seed ^ mix64(0x51CE000000000000ULL + static_cast<std::uint64_t>(z))));
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    const std::size_t off = static_cast<std::size_t>(p.sizeZ - 1 - z) * n;
    short *ct = out.ct + off;
    // The round field of view: the circle the slice's shorter side spans.
    std::function<bool(std::size_t)> outsideFov;
    // A padding of 0 means no round field of view; the function then stays empty and the voxel
    // loop skips it.
    if (p.fovPaddingHU != 0.0f) {
        const double r = std::min(kRefW, kRefH) / 2;
        outsideFov = [&L, r, nx](std::size_t i) {
            const double dx = L.ax.centre(static_cast<int>(i % nx)) - kRefW / 2;
            const double dy = L.ay.centre(static_cast<int>(i / nx)) - kRefH / 2;
            return dx * dx + dy * dy > r * r;
        };
    }
    unsigned char *lm = out.lungs + off, *lv = out.lungsNoVessels + off, *tm = out.trachea + off;
    for (std::size_t i = 0; i < n; ++i) {
        // One draw per voxel whatever its class, so a change in the anatomy leaves the noise of
        // all other voxels as it was.
        const std::uint64_t r = rng.next();
        // Adds the four 16-bit parts of the draw and takes off half of their largest sum, 262140,
        // which centres the noise on zero.
        const long long sum = static_cast<long long>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) +
                                                     ((r >> 32) & 0xFFFF) + (r >> 48)) -
                              131070;
        const std::uint8_t t = cls[i];
        const Level &lev = levels[t];
        const double val =
            std::clamp(lev.base + lev.scale * static_cast<double>(sum), lev.lo, lev.hi);
        // The offset makes the value positive, so the cut to int rounds to the nearest whole HU:
        // -1000.6 becomes 31767.9, then 31767, then -1001. A plain cast would cut towards zero.
        ct[i] = static_cast<short>(static_cast<int>(val + 32768.5) - 32768);
        if (outsideFov && outsideFov(i)) {
            // Drops any fraction of the padding value. The masks below still follow the anatomy
            // outside the circle.
            ct[i] = static_cast<short>(p.fovPaddingHU);
        }
        lm[i] = lungMask[t];
        lv[i] = lungNoVesselMask[t];
        // Streaks stay part of the trachea mask although their HU is raised.
        tm[i] = t == kLumen || t == kStreak ? 255 : 0;
    }
}

// Makes an image with the caller's size and spacing, origin zero and no rotation, the same for all
// four volumes. Allocate() leaves the voxels unset; buildSlice later writes each of them.
template <typename TPixel>
typename itk::Image<TPixel, 3>::Pointer newImage(const PhantomParams &p) {
    using ImageType = itk::Image<TPixel, 3>;
    auto img = ImageType::New();
    typename ImageType::SizeType size;
    size[0] = static_cast<itk::SizeValueType>(p.sizeX);
    size[1] = static_cast<itk::SizeValueType>(p.sizeY);
    size[2] = static_cast<itk::SizeValueType>(p.sizeZ);
    img->SetRegions(typename ImageType::RegionType(size));
    const double spacing[3] = {p.spacingX, p.spacingY, p.spacingZ};
    img->SetSpacing(spacing);
    typename ImageType::PointType origin;
    origin.Fill(0.0);
    img->SetOrigin(origin);
    typename ImageType::DirectionType dir;
    dir.SetIdentity();
    img->SetDirection(dir);
    img->Allocate();
    return img;
}

// Library messages may span several lines; this keeps the exception's text on one.
std::string oneLine(std::string s) {
    for (char &ch : s) {
        if (ch == '\n' || ch == '\r') {
            ch = ' ';
        }
    }
    return s;
}

template <typename ImageType>
void writeImage(const ImageType *img, const std::string &hdrPath, const std::string &imgPath) {
    if (!img) {
        throw std::runtime_error("cannot write " + hdrPath + ": no image");
    }
    // niftilib reports open failures on stderr only; check the paths first.
    for (const std::string &f : {hdrPath, imgPath}) {
        // Cleared so that a code left by an earlier call is not reported as this file's cause.
        errno = 0;
        // Opening with trunc also empties an existing file, so an old .img cannot pass the size
        // check below if the writer fails silently.
        std::ofstream probe(f, std::ios::binary | std::ios::trunc);
        if (!probe) {
            throw std::runtime_error("cannot write " + f +
                                     (errno ? std::string(": ") + std::strerror(errno) : ""));
        }
    }
    auto io = itk::NiftiImageIO::New();
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetImageIO(io);
    writer->SetFileName(hdrPath);
    writer->SetInput(img);
    try {
        writer->Update();
    } catch (const itk::ExceptionObject &e) {
        throw std::runtime_error("cannot write " + hdrPath + ": " + oneLine(e.GetDescription()));
    }
    const auto &size = img->GetLargestPossibleRegion().GetSize();
    // Bytes of the voxels alone, as the header is a file of its own.
    const std::streamoff expected = static_cast<std::streamoff>(
        size[0] * size[1] * size[2] * sizeof(typename ImageType::PixelType));
    // Opened at its end, so tellg() gives the size; a failed open counts as incomplete.
    std::ifstream check(imgPath, std::ios::binary | std::ios::ate);
    if (!check || check.tellg() < expected) {
        throw std::runtime_error("cannot write " + imgPath + ": file incomplete");
    }
}

}  // namespace

// Refuses unusable parameters with std::invalid_argument before any volume is allocated, then
// builds the four volumes in step, slice by slice.
Phantom makeChestPhantom(const PhantomParams &p) {
    if (p.sizeX < kPhantomMinSizeXY || p.sizeY < kPhantomMinSizeXY || p.sizeZ < kPhantomMinSizeZ) {
        throw std::invalid_argument(
            "phantom size must be at least " + std::to_string(kPhantomMinSizeXY) + " x " +
            std::to_string(kPhantomMinSizeXY) + " x " + std::to_string(kPhantomMinSizeZ));
    }
    // Stated as "not above zero" so that NaN is refused as well.
    if (!(p.spacingX > 0 && p.spacingY > 0 && p.spacingZ > 0)) {
        throw std::invalid_argument("phantom spacing must be positive");
    }
    // Within these limits the cast to short in buildSlice is defined.
    if (!std::isfinite(p.fovPaddingHU) || p.fovPaddingHU < -32768.0f || p.fovPaddingHU > 32767.0f) {
        throw std::invalid_argument("phantom padding HU must fit in 16 bits");
    }
    if (!(p.lumenNoiseHU >= 0) || !std::isfinite(p.lumenNoiseHU)) {
        throw std::invalid_argument("phantom lumen noise must be finite and >= 0");
    }
    if (!(p.noiseHU >= 0) || !std::isfinite(p.noiseHU) || !std::isfinite(p.lungHU)) {
        throw std::invalid_argument("phantom lung HU and noise must be finite, noise >= 0");
    }

    const Layout L = buildLayout(p);

    // Indexed by Tissue and not initialised, so each class needs an entry before the threads
    // start.
    Level levels[kTissueCount];
    levels[kAir] = makeLevel(-1000, 3, -1010, -990);
    levels[kTable] = makeLevel(200, 10);
    levels[kSoft] = makeLevel(30, 5);
    levels[kFat] = makeLevel(-100, 8);
    levels[kBlood] = makeLevel(40, 5);
    levels[kCanal] = makeLevel(15, 5);
    levels[kRib] = makeLevel(800, 40);
    levels[kCortex] = makeLevel(1100, 40);
    levels[kMarrow] = makeLevel(600, 20);
    // At 3 HU the lumen gets the same narrow limits as the outside air. Any other noise is bounded
    // by five sigma: 20 HU gives -1100 to -900.
    levels[kLumen] = p.lumenNoiseHU == 3.0f ? makeLevel(-1000, 3, -1010, -990)
                                             : makeLevel(-1000, p.lumenNoiseHU);
    levels[kCouch] = makeLevel(900, 40);
    levels[kGas] = makeLevel(-1000, 3, -1010, -990);
    levels[kStreak] = makeLevel(-830, 15);
    const double lung = p.lungHU, sigma = p.noiseHU;
    levels[kLung] = makeLevel(lung, sigma);
    levels[kVessel] = makeLevel(30, 4);
    // Airway lumen inside a lung: as close to air as the parenchyma range allows.
    const double airway = std::max(-995.0, lung - 4 * sigma);
    // Keeps the lumen within five sigma of the lung's own level. For a lung of -850 HU with noise
    // 20, the base is -930, its noise 3 and its limits -940 to -920.
    levels[kLungAirway] =
        makeLevel(airway, std::min(3.0, sigma), std::max(airway - 10, lung - 5 * sigma),
                  std::min(airway + 10, lung + 5 * sigma));

    Phantom ph;
    ph.ct = newImage<short>(p);
    ph.lungs = newImage<unsigned char>(p);
    ph.lungsWithoutVessels = newImage<unsigned char>(p);
    ph.trachea = newImage<unsigned char>(p);
    // The pointers stay valid because ph holds the images until all slices are done.
    const Output out{ph.ct->GetBufferPointer(), ph.lungs->GetBufferPointer(),
                     ph.lungsWithoutVessels->GetBufferPointer(), ph.trachea->GetBufferPointer()};

    int threads = p.threads > 0 ? p.threads : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the number is unknown, which becomes 1 here; more
    // threads than slices would have nothing to do.
    threads = std::clamp(threads, 1, std::min(p.sizeZ, 64));
    std::atomic<int> nextSlice{0};
    auto work = [&]() {
        // Each thread has its own slice map and arc list and reuses them from slice to slice.
        std::vector<std::uint8_t> cls(static_cast<std::size_t>(p.sizeX) * p.sizeY);
        std::vector<std::pair<double, double>> arcs;
        // The atomic increment hands each slice to exactly one thread, and a thread that finishes
        // early simply takes the next.
        for (int z = nextSlice++; z < p.sizeZ; z = nextSlice++) {
            buildSlice(z, L, p, levels, cls, arcs, out);
        }
    };
    if (threads == 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i) {
            pool.emplace_back(work);
        }
        // The threads work on local variables by reference, so all must have ended before the
        // function returns.
        for (auto &t : pool) {
            t.join();
        }
    }
    return ph;
}

void writeChestPhantom(const Phantom &ph, const std::string &hdrPath) {
    const std::string ext = ".hdr";
    if (hdrPath.size() <= ext.size() ||
        hdrPath.compare(hdrPath.size() - ext.size(), ext.size(), ext) != 0) {
        throw std::runtime_error("cannot write " + hdrPath + ": the name must end in .hdr");
    }
    const std::string base = hdrPath.substr(0, hdrPath.size() - ext.size());
    writeImage(ph.ct.GetPointer(), base + ".hdr", base + ".img");
    writeImage(ph.lungs.GetPointer(), base + "_lungs.hdr", base + "_lungs.img");
    writeImage(ph.trachea.GetPointer(), base + "_trachea.hdr", base + "_trachea.img");
}

}  // namespace orvane
