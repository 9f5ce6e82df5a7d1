/*
 * Builds the line in one pass over the bytes, then cuts it to length.
 */
#include "MessageText.h"

#include <cstdio>

namespace orvane {

std::string messageLine(const std::string &text, std::size_t longest) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == '\v' || c == '\f') {
            // A blank is only noted here and written before the next visible character, so white
            // space at either end leaves nothing.
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        if (u < 0x20 || u == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (out.empty()) {
        return "unknown failure";
    }
    if (out.size() > longest) {
        // Not inside a UTF-8 sequence.
        std::size_t cut = longest;
        // With longest = 4 and a three-byte character at bytes 3 to 5, cut moves back to 3 and
        // drops that character whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out = out.substr(0, cut) + " [...]";
    }
    return out;
}

}  // namespace orvane
