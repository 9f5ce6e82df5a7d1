#pragma once

#include <QString>
#include <QVector>

#include "ImageTypes.h"

namespace orvane {

// What the image report says about a CT volume: its size in voxels, spacing (mm), origin
// (mm) and the smallest and largest voxel values.
struct VolumeFacts {
    int size[3] = {0, 0, 0};
    double spacing[3] = {1, 1, 1};
    double origin[3] = {0, 0, 0};
    double minimum = 0;
    double maximum = 0;
};

// The facts of ct, with its value range as already found (the display's rescaling finds it).
VolumeFacts volumeFacts(const CtImage *ct, float minimum, float maximum);

struct ReportRow {
    QString caption;
    QString value;
};

// The eight rows of the report on the volume read from fileName: title, path, width, height,
// slices (each with its extent in mm), voxel size, intensity range and origin. Voxel counts are
// integers, every other number has at most six significant digits.
QVector<ReportRow> imageReportRows(const QString &fileName, const VolumeFacts &facts);

}  // namespace orvane
