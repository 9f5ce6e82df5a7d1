#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

// Undo and redo over every change of the mask, several levels deep. A change is recorded as the
// axial slices it altered, each kept run-length encoded (a lung mask's slice takes a few KB), so
// a stroke costs the slices it crossed and a filter the slices it changed. Labels come back
// exactly (0, 128, 255 or any other byte).
//
// A change is bracketed: begin(), then touch() before slices are written (touchAll() before a
// change of the whole mask), then commit() once the mask holds the result.
class MaskHistory {
public:
    static constexpr std::size_t kDefaultLevels = 50;
    static constexpr std::size_t kDefaultBudgetBytes = std::size_t(256) << 20;

    // At most `levels` undo steps, and the oldest are dropped while all steps together take
    // more than budgetBytes (the newest is always kept).
    explicit MaskHistory(std::size_t levels = kDefaultLevels,
                         std::size_t budgetBytes = kDefaultBudgetBytes);

    // Starts recording a change of mask; a change still open is committed first.
    void begin(const MaskImage &mask);
    // Slices z0..z1 of mask are about to be written: those not yet kept are encoded as they
    // are. Outside a change, or for slices outside the mask, nothing happens.
    void touch(const MaskImage &mask, int z0, int z1);
    void touchAll(const MaskImage &mask);
    // Ends the change: the kept slices that differ from mask now become one undo step, and the
    // redo steps are dropped. Returns false (no step, redo kept) when nothing changed.
    bool commit(const MaskImage &mask);
    // Ends the change without a step (it failed and left the mask as it was).
    void cancel();
    bool changing() const { return open_; }

    // Puts the last step's slices back into mask and makes the change a redo step; false (and
    // nothing changed) when there is none or mask is of another size.
    bool undo(MaskImage &mask);
    bool redo(MaskImage &mask);
    // Forgets every step (another volume was opened).
    void clear();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    std::size_t undoLevels() const { return undo_.size(); }
    // Memory of all steps.
    std::size_t bytes() const;

private:
    struct Slice {
        int z = 0;
        // (value, length as a base-128 varint) pairs, or the voxels themselves when raw.
        std::vector<std::uint8_t> runs;
        bool raw = false;
    };
    struct Step {
        std::size_t size[3] = {0, 0, 0};
        std::vector<Slice> slices;
        std::size_t bytes() const;
    };

    static Slice encode(const MaskImage &mask, int z);
    static void decode(const Slice &slice, MaskImage &mask);
    static bool fits(const Step &step, const MaskImage &mask);
    // Puts step's slices into mask and returns the step that puts back what they replaced.
    static Step swap(const Step &step, MaskImage &mask);
    void trim();

    std::size_t levels_;
    std::size_t budget_;
    std::deque<Step> undo_;
    std::vector<Step> redo_;
    // The open change: its mask's size and the slices kept so far, by z (empty when not kept).
    bool open_ = false;
    Step pending_;
    std::vector<char> kept_;
};

}  // namespace orvane
