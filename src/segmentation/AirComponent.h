#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "AirRegions.h"
#include "ImageTypes.h"

namespace orvane {

// A 3-D region of air: the voxels below a threshold that are connected to a start voxel
// through face neighbours.
struct AirComponent {
    std::int64_t voxels = 0;     // counted until the trace stopped
    int zMin = 0, zMax = 0;      // slices it spans, relative to the start of the volume
    bool reachesBorder = false;  // it touches the in-plane border: the air around the body
};

// Traces air components of one CT volume, each once: a start inside a component traced before
// gives that component. A trace stops at the first voxel on the in-plane border (x or y at 0 or
// at its last index), so the air around the body costs little.
class AirComponentTracer {
public:
    explicit AirComponentTracer(const CtImage *ct, float thresholdHU = kAirThresholdHU);

    // The component of voxel (x, y, z), relative to the start of the volume; a voxel at or
    // above the threshold gives an empty component. Throws std::out_of_range outside the volume.
    const AirComponent &componentAt(int x, int y, int z);

    // componentAt() of each start in turn, with the components not traced yet traced at once on
    // threads of their own; a start inside another start's component gets that component, as
    // in turn. Throws std::out_of_range (before any trace) for a start outside the volume.
    struct Voxel {
        int x = 0, y = 0, z = 0;
    };
    void traceAll(const std::vector<Voxel> &starts);

private:
    struct Traced {
        AirComponent component;
        std::vector<std::uint64_t> visited;  // one bit a voxel
    };

    // Stops early (a partial component) once *stop is set.
    Traced trace(std::size_t start, const std::atomic<bool> *stop = nullptr) const;
    std::size_t indexOf(int x, int y, int z) const;
    const Traced *tracedAt(std::size_t at) const;

    const float *ct_;
    int dimX_, dimY_, dimZ_;
    float threshold_;
    std::vector<Traced> traced_;
    AirComponent none_;
};

}  // namespace orvane
