// Coronal and sagittal views draw the head at the top whichever way the file stores its
// slices: a volume stored feet-first and the same volume stored head-first look the same.
#include <QtTest>

#include <itkImageFileWriter.h>

#include "ScribbleArea.h"
#include "TestVolumes.h"

using orvane::CtImage;
using orvane::test::ScratchDir;

namespace {

constexpr int kX = 24, kY = 20, kZ = 10;

// Voxel value by distance from the feet (slice 0 of the feet-first file).
float fromFeet(int x, int y, int height) {
    return float(x * 3 + y * 7 + height * 40) - 1000.f;
}

// The same chest written feet-first (z towards the head) or head-first (z towards the feet).
std::string writeChest(const ScratchDir &dir, bool headFirst) {
    auto image = orvane::test::makeVolume(kX, kY, kZ, [headFirst](int x, int y, int z) {
        return fromFeet(x, y, headFirst ? kZ - 1 - z : z);
    });
    CtImage::DirectionType direction;
    direction.SetIdentity();
    CtImage::PointType origin;
    origin.Fill(0.0);
    if (headFirst) {
        direction(2, 2) = -1.0;
        origin[2] = (kZ - 1) * image->GetSpacing()[2];
    }
    image->SetDirection(direction);
    image->SetOrigin(origin);
    const std::string path = dir.path(headFirst ? "head-first.nii" : "feet-first.nii");
    auto writer = itk::ImageFileWriter<CtImage>::New();
    writer->SetInput(image);
    writer->SetFileName(path);
    writer->Update();
    return path;
}

}  // namespace

class PlaneOrientationTest : public QObject {
    Q_OBJECT

    ScratchDir dir;

private slots:
    void bothSliceOrdersShowTheSamePlanes_data() {
        QTest::addColumn<int>("orientation");
        QTest::newRow("coronal") << 2;
        QTest::newRow("sagittal") << 3;
    }
    void bothSliceOrdersShowTheSamePlanes() {
        QFETCH(int, orientation);
        ScribbleArea feet, head;
        QVERIFY(feet.loadVolume(QString::fromStdString(writeChest(dir, false))));
        QVERIFY(head.loadVolume(QString::fromStdString(writeChest(dir, true))));
        QVERIFY(feet.headAtTop());
        QVERIFY(!head.headAtTop());
        for (ScribbleArea *view : {&feet, &head}) {
            view->resize(64, 64);
            view->orientation = orientation;
            view->renderSlice(orientation == 2 ? 8 : 5);
        }
        QCOMPARE(feet.image, head.image);

        // Row 0 is the head end; the read-out under the pointer agrees.
        const int column = 4, slice = orientation == 2 ? 8 : 5;
        for (ScribbleArea *view : {&feet, &head}) {
            view->trackCursor(view->widgetPoint(QPoint(column, 0)));
            const float top = orientation == 2 ? fromFeet(column, slice, kZ - 1)
                                               : fromFeet(slice, column, kZ - 1);
            QCOMPARE(view->cursorIntensity, top);
            view->trackCursor(view->widgetPoint(QPoint(column, view->viewRows() - 1)));
            const float bottom =
                orientation == 2 ? fromFeet(column, slice, 0) : fromFeet(slice, column, 0);
            QCOMPARE(view->cursorIntensity, bottom);
        }
    }

    void axialSlicesKeepTheirIndex() {
        ScribbleArea feet;
        QVERIFY(feet.loadVolume(QString::fromStdString(writeChest(dir, false))));
        feet.resize(64, 64);
        feet.renderSlice(2);
        feet.trackCursor(feet.widgetPoint(QPoint(3, 4)));
        QCOMPARE(feet.cursorIntensity, fromFeet(3, 4, 2));
    }
};

QTEST_MAIN(PlaneOrientationTest)
#include "PlaneOrientationTest.moc"
