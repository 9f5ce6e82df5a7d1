#pragma once

#include <array>
#include <cstdint>

namespace orvane {

// Grey mapping of a display value u (0..255): level = 5u/32 (0..39), g = level * contrast +
// brightness truncated toward zero and clamped to 0..255; an opaque ARGB grey pixel.
inline std::uint32_t greyPixel(int u, float contrast, float brightness) {
    const int level = (5 * u) / 32;
    int g = static_cast<int>(static_cast<float>(level) * contrast + brightness);
    g = g < 0 ? 0 : (g > 255 ? 255 : g);
    const auto v = static_cast<std::uint32_t>(g);
    return 0xFF000000u | v << 16 | v << 8 | v;
}

// The grey pixel of every display value, for rendering a whole slice.
inline std::array<std::uint32_t, 256> greyTable(float contrast, float brightness) {
    std::array<std::uint32_t, 256> table{};
    for (int u = 0; u < 256; ++u) {
        table[u] = greyPixel(u, contrast, brightness);
    }
    return table;
}

}  // namespace orvane
