#pragma once

#include <array>
#include <string>
#include <vector>

#include "LungDensity.h"

namespace orvane {

// One row of figures a lung report gives, as the window's table, the command line's CSV and
// its JSON name them.
struct LungFigureColumn {
    const char *key;    // e.g. "volume_ml"
    const char *title;  // e.g. "Volume (mL)"
    double (*value)(const LungFigures &);
    int decimals;  // shown with this many decimals
};

// Volume (mL), mean lung density (HU), PD15 (HU), LAA-950 (%), LAA-910 (%), voxels.
const std::vector<LungFigureColumn> &lungFigureColumns();

// The report's rows: right lung, left lung, both, with their keys ("right") and titles.
struct LungPart {
    const char *key;
    const char *title;
    const LungFigures *figures;
};
std::array<LungPart, 3> lungParts(const LungDensityReport &r);

// A figure as the report shows it: fixed decimals, "C" locale.
std::string figureText(double value, int decimals);

// The CSV header and row of one scan: the input path, the sides found, each figure of the
// right lung, the left lung and both (e.g. right_volume_ml), and the trachea volume. Fields
// with commas, quotes or line breaks are quoted as RFC 4180 says.
std::string lungCsvHeader();
std::string lungCsvRow(const std::string &input, int sides, const LungDensityReport &r,
                       double tracheaMl);

// The table as tab-separated text (a header line, then Right, Left, Both), for the clipboard.
std::string lungReportText(const LungDensityReport &r);

}  // namespace orvane
