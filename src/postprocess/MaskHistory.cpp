/*
 * Records edits of a mask as encoded copies of the slices they altered, and plays them back in
 * either direction. begin() opens a change, touch() or touchAll() saves slices before they are
 * written, and commit() discards those that came out equal and pushes the rest on undo_. undo()
 * and redo() both go through swap(), which captures the current slices while it restores the saved
 * ones, so a step crossing to the other stack is rebuilt in reverse. A slice written before it was
 * touched is saved in its altered state, and its earlier voxels are lost.
 */
#include "MaskHistory.h"

#include <algorithm>
#include <utility>

#include "SlabThreads.h"

namespace orvane {
namespace {

std::size_t sliceVoxels(const MaskImage &mask) {
    const auto size = mask.GetBufferedRegion().GetSize();
    return size[0] * size[1];
}

int sliceCount(const MaskImage &mask) {
    return static_cast<int>(mask.GetBufferedRegion().GetSize()[2]);
}

}  // namespace

MaskHistory::MaskHistory(std::size_t levels, std::size_t budgetBytes)
    : levels_(std::max<std::size_t>(levels, 1)), budget_(budgetBytes) {}

std::size_t MaskHistory::Step::bytes() const {
    std::size_t n = sizeof(Step);
    for (const Slice &s : slices) {
        // Capacity rather than size is what the buffer really occupies; encode() shrinks its
        // buffer so that the two stay close.
        n += sizeof(Slice) + s.runs.capacity();
    }
    return n;
}

std::size_t MaskHistory::bytes() const {
    std::size_t n = 0;
    for (const Step &s : undo_) {
        n += s.bytes();
    }
    for (const Step &s : redo_) {
        n += s.bytes();
    }
    return n;
}

MaskHistory::Slice MaskHistory::encode(const MaskImage &mask, int z) {
    Slice slice;
    slice.z = z;
    const std::size_t n = sliceVoxels(mask);
    const unsigned char *v = mask.GetBufferPointer() + static_cast<std::size_t>(z) * n;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && v[j] == v[i]) {
            ++j;
        }
        slice.runs.push_back(v[i]);
        // The length is written seven bits at a time, lowest first, with the high bit set while
        // more follow: a run of 300 gives 0xAC (44 + 0x80) and then 0x02, as 2 * 128 + 44 = 300.
        for (std::size_t length = j - i;; length >>= 7) {
            const auto low = static_cast<std::uint8_t>(length & 0x7F);
            if (length < 0x80) {
                slice.runs.push_back(low);
                break;
            }
            slice.runs.push_back(low | 0x80);
        }
        i = j;
    }
    // A noisy slice (a threshold of noise) is kept as it is when its runs would take more.
    if (slice.runs.size() > n) {
        slice.runs.assign(v, v + n);
        slice.raw = true;
    }
    slice.runs.shrink_to_fit();
    return slice;
}

// Writes the slice back at its own z. Runs are clamped to the voxels left in the slice, so the
// writing stays inside it even if the lengths add up to more.
void MaskHistory::decode(const Slice &slice, MaskImage &mask) {
    const std::size_t n = sliceVoxels(mask);
    unsigned char *out = mask.GetBufferPointer() + static_cast<std::size_t>(slice.z) * n;
    if (slice.raw) {
        std::copy(slice.runs.begin(), slice.runs.begin() + std::min(n, slice.runs.size()), out);
        return;
    }
    std::size_t at = 0;
    for (std::size_t k = 0; k < slice.runs.size() && at < n;) {
        const std::uint8_t value = slice.runs[k++];
        std::size_t length = 0;
        for (int shift = 0; k < slice.runs.size(); shift += 7) {
            const std::uint8_t b = slice.runs[k++];
            length |= static_cast<std::size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                break;
            }
        }
        length = std::min(length, n - at);
        std::fill(out + at, out + at + length, value);
        at += length;
    }
}

bool MaskHistory::fits(const Step &step, const MaskImage &mask) {
    const auto size = mask.GetBufferedRegion().GetSize();
    return mask.GetBufferPointer() && step.size[0] == size[0] && step.size[1] == size[1] &&
           step.size[2] == size[2];
}

void MaskHistory::begin(const MaskImage &mask) {
    if (open_) {
        commit(mask);
    }
    open_ = true;
    pending_ = Step{};
    const auto size = mask.GetBufferedRegion().GetSize();
    for (int d = 0; d < 3; ++d) {
        pending_.size[d] = size[d];
    }
    // Indexed by z while the change is open, unlike the slices of a finished step, which are
    // packed and found by their z field.
    pending_.slices.assign(size[2], Slice{});
    kept_.assign(size[2], 0);
}

void MaskHistory::touch(const MaskImage &mask, int z0, int z1) {
    if (!open_ || !fits(pending_, mask)) {
        return;
    }
    for (int z = std::max(z0, 0); z <= std::min(z1, sliceCount(mask) - 1); ++z) {
        // Only the first touch counts: a later one would replace the state before the change with
        // a half-edited one.
        if (!kept_[static_cast<std::size_t>(z)]) {
            pending_.slices[static_cast<std::size_t>(z)] = encode(mask, z);
            kept_[static_cast<std::size_t>(z)] = 1;
        }
    }
}

void MaskHistory::touchAll(const MaskImage &mask) {
    if (!open_ || !fits(pending_, mask)) {
        return;
    }
    // The slabs write distinct elements without a lock. kept_ holds char because neighbouring
    // elements of a vector<bool> share a word.
    forEachSlab(sliceCount(mask), 0, [&](int z0, int z1, int) {
        for (int z = z0; z < z1; ++z) {
            if (!kept_[static_cast<std::size_t>(z)]) {
                pending_.slices[static_cast<std::size_t>(z)] = encode(mask, z);
                kept_[static_cast<std::size_t>(z)] = 1;
            }
        }
    });
}

bool MaskHistory::commit(const MaskImage &mask) {
    if (!open_) {
        return false;
    }
    open_ = false;
    if (!fits(pending_, mask)) {
        cancel();
        return false;
    }
    // A kept slice the change left as it was is no part of the step.
    std::vector<char> changed(kept_.size(), 0);
    forEachSlab(sliceCount(mask), 0, [&](int z0, int z1, int) {
        for (int z = z0; z < z1; ++z) {
            const auto k = static_cast<std::size_t>(z);
            if (kept_[k]) {
                // Equal voxels encode to equal bytes, so comparing encodings tells whether the
                // slice changed without decoding the old one. The raw flag is compared too, as the
                // same bytes mean different voxels in the two forms.
                const Slice now = encode(mask, z);
                changed[k] = now.raw != pending_.slices[k].raw || now.runs != pending_.slices[k].runs;
            }
        }
    });
    Step step;
    std::copy(pending_.size, pending_.size + 3, step.size);
    for (std::size_t z = 0; z < changed.size(); ++z) {
        if (changed[z]) {
            step.slices.push_back(std::move(pending_.slices[z]));
        }
    }
    pending_ = Step{};
    kept_.clear();
    if (step.slices.empty()) {
        return false;
    }
    // Redo steps were taken from a mask state that this change has replaced. They go before
    // trim(), so their memory no longer counts against the budget.
    redo_.clear();
    undo_.push_back(std::move(step));
    trim();
    return true;
}

// Drops the saved slices without writing them back, so the mask keeps whatever it holds now.
void MaskHistory::cancel() {
    open_ = false;
    pending_ = Step{};
    kept_.clear();
}

MaskHistory::Step MaskHistory::swap(const Step &step, MaskImage &mask) {
    Step back;
    std::copy(step.size, step.size + 3, back.size);
    back.slices.resize(step.slices.size());
    forEachSlab(static_cast<int>(step.slices.size()), 0, [&](int i0, int i1, int) {
        for (int i = i0; i < i1; ++i) {
            const Slice &s = step.slices[static_cast<std::size_t>(i)];
            // The current slice must be encoded before decode() overwrites it. The slices of a
            // step have distinct z, so the slabs never write the same voxels.
            back.slices[static_cast<std::size_t>(i)] = encode(mask, s.z);
            decode(s, mask);
        }
    });
    return back;
}

bool MaskHistory::undo(MaskImage &mask) {
    if (open_) {
        // An open change becomes a step first, so it is what gets undone; if it altered nothing,
        // the step before it is undone.
        commit(mask);
    }
    if (undo_.empty() || !fits(undo_.back(), mask)) {
        return false;
    }
    // swap() reads the step in place, so it is popped only afterwards.
    redo_.push_back(swap(undo_.back(), mask));
    undo_.pop_back();
    return true;
}

bool MaskHistory::redo(MaskImage &mask) {
    if (redo_.empty() || !fits(redo_.back(), mask)) {
        return false;
    }
    undo_.push_back(swap(redo_.back(), mask));
    redo_.pop_back();
    trim();
    return true;
}

void MaskHistory::clear() {
    cancel();
    undo_.clear();
    redo_.clear();
}

void MaskHistory::trim() {
    while (undo_.size() > levels_) {
        undo_.pop_front();
    }
    // bytes() includes the redo steps, but only the oldest undo steps are dropped to make room,
    // and the last of them stays even when it alone exceeds the budget.
    while (undo_.size() > 1 && bytes() > budget_) {
        undo_.pop_front();
    }
}

}  // namespace orvane
