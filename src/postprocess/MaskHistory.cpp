#include "MaskHistory.h"

#include <algorithm>

namespace orvane {
namespace {

bool sameSize(const MaskImage *snapshot, const MaskImage &mask) {
    return snapshot &&
           snapshot->GetBufferedRegion().GetSize() == mask.GetBufferedRegion().GetSize();
}

}  // namespace

MaskImage::Pointer maskSnapshot(const MaskImage &mask) {
    auto copy = MaskImage::New();
    copy->CopyInformation(&mask);
    copy->SetRegions(mask.GetBufferedRegion());
    copy->Allocate();
    const unsigned char *from = mask.GetBufferPointer();
    std::transform(from, from + mask.GetBufferedRegion().GetNumberOfPixels(),
                   copy->GetBufferPointer(),
                   [](unsigned char v) { return static_cast<unsigned char>(v ? 255 : 0); });
    return copy;
}

void MaskHistory::takeUndoSnapshot(const MaskImage &mask) {
    undo_ = nullptr;  // the old snapshot goes before the new one is allocated
    undo_ = maskSnapshot(mask);
}

const MaskImage *MaskHistory::undo(const MaskImage &current) {
    if (!sameSize(undo_, current)) {
        return nullptr;
    }
    redo_ = nullptr;
    redo_ = maskSnapshot(current);
    return undo_;
}

const MaskImage *MaskHistory::redo(const MaskImage &current) const {
    return sameSize(redo_, current) ? redo_.GetPointer() : nullptr;
}

void MaskHistory::clear() {
    undo_ = nullptr;
    redo_ = nullptr;
}

}  // namespace orvane
