#pragma once

#include "ImageTypes.h"

namespace orvane {

// A copy of mask on its grid holding 255 wherever mask is non-zero, 0 elsewhere.
MaskImage::Pointer maskSnapshot(const MaskImage &mask);

// One level of undo and redo for the mask filters: the undo snapshot is taken when an
// undoable filter starts, the redo snapshot when the user undoes. Snapshots are 8-bit copies
// (maskSnapshot), so a label 128 comes back as 255.
class MaskHistory {
public:
    // Before an undoable filter: the undo snapshot becomes a copy of mask.
    void takeUndoSnapshot(const MaskImage &mask);
    // A filter replaced the mask: a redo would drop its result, so there is none any more.
    void dropRedo() { redo_ = nullptr; }
    // Copies current as the redo snapshot and returns the undo snapshot to restore; null (and
    // nothing changed) when there is no undo snapshot of current's size.
    const MaskImage *undo(const MaskImage &current);
    // The redo snapshot to restore; null when there is none of current's size.
    const MaskImage *redo(const MaskImage &current) const;
    // Forgets both snapshots (another volume was opened).
    void clear();

    bool canUndo() const { return undo_ != nullptr; }
    bool canRedo() const { return redo_ != nullptr; }
    const MaskImage *undoSnapshot() const { return undo_; }
    const MaskImage *redoSnapshot() const { return redo_; }

private:
    MaskImage::Pointer undo_;
    MaskImage::Pointer redo_;
};

}  // namespace orvane
