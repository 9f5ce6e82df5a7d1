/*
 * Turns a CT volume into the text rows of a report in two steps: the facts are first copied out of
 * the image, then formatted. The formatting needs no image, only the facts and a file name.
 */
#include "ImageReport.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvane {
namespace {

// Six significant digits, with an exponent for large values: 1234567 becomes 1.23457e+06.
QString number(double value) {
    return QString::number(value, 'g', 6);
}

// Free functions have no QObject::tr, so the translation context is named here.
QString tr(const char *text) {
    return QCoreApplication::translate("ImageReport", text);
}

}  // namespace

VolumeFacts volumeFacts(const CtImage *ct, float minimum, float maximum) {
    VolumeFacts facts;
    const auto size = ct->GetBufferedRegion().GetSize();
    for (int i = 0; i < 3; ++i) {
        facts.size[i] = static_cast<int>(size[i]);
        facts.spacing[i] = ct->GetSpacing()[i];
        facts.origin[i] = ct->GetOrigin()[i];
    }
    facts.minimum = minimum;
    facts.maximum = maximum;
    return facts;
}

QVector<ReportRow> imageReportRows(const QString &fileName, const VolumeFacts &f) {
    const QFileInfo file(fileName);
    // Voxel count, then the extent: 512 voxels of 0.7 mm give "512 (358.4)".
    const auto extent = [&f](int axis) {
        return QString("%1 (%2)").arg(f.size[axis]).arg(number(f.size[axis] * f.spacing[axis]));
    };
    return {
        {tr("Title = "), file.fileName()},
        {tr("Path = "), file.path()},
        {tr("Width = "), extent(0)},
        {tr("Height = "), extent(1)},
        {tr("Slices = "), extent(2)},
        {tr("Voxel size = "),
         number(f.spacing[0]) + "x" + number(f.spacing[1]) + "x" + number(f.spacing[2])},
        {tr("Intensity range = "), number(f.minimum) + "  --  " + number(f.maximum)},
        {tr("Coordinate origin = "),
         number(f.origin[0]) + "," + number(f.origin[1]) + "," + number(f.origin[2])},
    };
}

}  // namespace orvane
