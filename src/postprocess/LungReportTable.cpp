/*
 * Formats lung figures as CSV and as tab-separated text. One table of columns and one list of
 * parts drive the header, the row and the text, so their order agrees and a new column appears in
 * all three. Numbers go through figureText, whatever the locale.
 */
#include "LungReportTable.h"

#include <array>
#include <charconv>
#include <utility>

namespace orvane {
namespace {

// Text without special characters passes unchanged; otherwise it is wrapped in quotes and inner
// quotes are doubled, so a"b becomes "a""b".
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

// The parts point into r and copy nothing, so r must outlive any use of their figures.
std::array<LungPart, 3> lungParts(const LungDensityReport &r) {
    return {{{"right", "Right", &r.right}, {"left", "Left", &r.left}, {"both", "Both", &r.both}}};
}

const std::vector<LungFigureColumn> &lungFigureColumns() {
    static const std::vector<LungFigureColumn> columns = {
        {"volume_ml", "Volume (mL)", [](const LungFigures &f) { return f.millilitres; }, 2},
        {"mean_hu", "Mean (HU)", [](const LungFigures &f) { return f.meanHu; }, 1},
        {"pd15_hu", "PD15 (HU)", [](const LungFigures &f) { return double(f.pd15); }, 0},
        {"laa950_percent", "LAA-950 (%)", [](const LungFigures &f) { return f.laa950; }, 2},
        {"laa910_percent", "LAA-910 (%)", [](const LungFigures &f) { return f.laa910; }, 2},
        {"voxels", "Voxels", [](const LungFigures &f) { return double(f.voxels); }, 0}};
    return columns;
}

std::string figureText(double value, int decimals) {
    // Not printf: the window's locale may write decimal commas.
    char text[64];
    // Comparing with zero turns -0.0 into 0.0 and drops its sign. to_chars writes no terminator,
    // hence the string is built up to end.ptr.
    const auto end = std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value,
                                   std::chars_format::fixed, decimals);
    return std::string(text, end.ptr);
}

std::string lungCsvHeader() {
    std::string header = "input,sides";
    // Only the keys may be read here: the figures pointers refer to a temporary report.
    for (const LungPart &part : lungParts(LungDensityReport{})) {
        for (const LungFigureColumn &c : lungFigureColumns()) {
            header += std::string(",") + part.key + "_" + c.key;
        }
    }
    return header + ",trachea_volume_ml\n";
}

std::string lungCsvRow(const std::string &input, int sides, const LungDensityReport &r,
                       double tracheaMl) {
    std::string row = csvField(input) + "," + std::to_string(sides);
    // Parts outside, columns inside, as in the header: 3 x 6 figures between the two leading
    // fields and the trachea volume, 21 fields in all.
    for (const LungPart &part : lungParts(r)) {
        for (const LungFigureColumn &c : lungFigureColumns()) {
            row += "," + figureText(c.value(*part.figures), c.decimals);
        }
    }
    return row + "," + figureText(tracheaMl, 2) + "\n";
}

std::string lungReportText(const LungDensityReport &r) {
    std::string text = "Lung";
    for (const LungFigureColumn &c : lungFigureColumns()) {
        text += std::string("\t") + c.title;
    }
    text += "\n";
    for (const LungPart &part : lungParts(r)) {
        text += part.title;
        for (const LungFigureColumn &c : lungFigureColumns()) {
            text += "\t" + figureText(c.value(*part.figures), c.decimals);
        }
        text += "\n";
    }
    return text;
}

}  // namespace orvane
