/*
 * Checks the view's state and drawing from loading a volume to segmenting it: the grey window, the
 * canvas size, the mapping from pointer to voxel, the volume texts and the mask. Most tests write
 * a small synthetic volume to a scratch directory, load it, set public fields of the view and then
 * read back its image, fields or voxels. The voxel values are simple formulas of the position, so
 * the expected results can be worked out by hand. Loading comes before anything that needs voxels,
 * and flips and orientation are set before the slice is rendered. Every test makes its own view,
 * so their order does not matter.
 */
#include <QApplication>
#include <QProgressBar>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CancelPanel.h"
#include "Canvas.h"
#include "CapturedOutput.h"
#include "GreyMapping.h"
#include "ScribbleArea.h"
#include "SeedList.h"
#include "TestVolumes.h"
#include "WindowAdjustment.h"

using orvane::test::ScratchDir;

class ScribbleAreaTest : public QObject {
    Q_OBJECT

private:
    // Writes voxels of value x + y + z and loads them. The result is returned for the caller to
    // check, because a QVERIFY in here would leave just this helper and let the test run on.
    static bool load(ScribbleArea &view, const ScratchDir &dir, int nx, int ny, int nz) {
        const auto path = orvane::test::writeAnalyze(
            dir.path("v.hdr"), nx, ny, nz, [](int x, int y, int z) { return float(x + y + z); });
        return view.loadVolume(QString::fromStdString(path));
    }

private slots:
    // The start window is the lung preset, W 1500 L -600.
    void greyLevelWithTheStartWindow_data() {
        // Worked for -950 HU: (-950 + 600.5) / 1499 + 0.5 = 0.2668, times 255 is 68.04, so grey
        // 68. The window's ends clamp: -1350 and below give 0, 149 and above give 255.
        QTest::addColumn<float>("hu");
        QTest::addColumn<int>("grey");
        QTest::newRow("-2000") << -2000.0f << 0;
        QTest::newRow("-1350") << -1350.0f << 0;
        QTest::newRow("-950") << -950.0f << 68;
        QTest::newRow("-600") << -600.0f << 128;
        QTest::newRow("149") << 149.0f << 255;
        QTest::newRow("3000") << 3000.0f << 255;
    }
    // No volume is loaded here: the grey of a value depends on the window alone.
    void greyLevelWithTheStartWindow() {
        QFETCH(float, hu);
        QFETCH(int, grey);
        ScribbleArea view;
        QCOMPARE(view.greyLevel(hu), qRgb(grey, grey, grey));
        QCOMPARE(qAlpha(view.greyLevel(hu)), 255);
    }

    // Brightness moves the level, contrast the width, from the preset.
    void greyWindowFollowsBrightnessAndContrast() {
        ScribbleArea view;
        view.windowPreset = orvane::mediastinumWindow();
        QCOMPARE(view.greyWindow().width, 400.0);
        QCOMPARE(view.greyWindow().level, 40.0);
        // Five units above the start brightness of 20 lower the level by 50 HU, from 40 to -10.
        // Twice the start contrast of 20.2 halves the width, from 400 to 200.
        view.brightness = 25.0f;
        view.contrast = 40.4f;
        QCOMPARE(view.greyWindow().level, -10.0);
        // A tolerance is needed here because the contrast is a float, and 40.4 has no exact float
        // value.
        QVERIFY(std::abs(view.greyWindow().width - 200.0) < 1e-3);
        QCOMPARE(view.greyLevel(-10.0f), orvane::greyPixel(-10.0f, view.greyWindow()));
    }

    // Each side is treated on its own: 1200 x 300 keeps its width and grows in height alone, to
    // 1200 x 1000.
    void canvasGrowsTo1000SquareOrKeepsALargerSlice_data() {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<QSize>("canvas");
        QTest::newRow("512 x 512") << 512 << 512 << QSize(1000, 1000);
        QTest::newRow("1024 x 1000") << 1024 << 1000 << QSize(1024, 1000);
        QTest::newRow("1200 x 300") << 1200 << 300 << QSize(1200, 1000);
    }
    void canvasGrowsTo1000SquareOrKeepsALargerSlice() {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(QSize, canvas);
        ScratchDir dir;
        ScribbleArea view;
        // Loading by itself sizes the canvas and draws the slice; no renderSlice call is needed
        // before the image is read.
        QVERIFY(load(view, dir, nx, ny, 1));
        QCOMPARE(view.canvasSize, canvas);
        QCOMPARE(view.image.size(), canvas);
        QCOMPARE(view.image.format(), QImage::Format_RGB32);
        // The slice sits at the top-left corner; the rest is white.
        QCOMPARE(view.image.pixel(nx - 1, ny - 1),
                 view.greyLevel(view.ctVolume()->GetPixel({{nx - 1, ny - 1, 0}})));
        // Where the slice is as wide as the canvas, column nx lies outside the image and cannot be
        // read. The same holds for row ny below.
        if (canvas.width() > nx) {
            QCOMPARE(view.image.pixel(nx, 0), qRgb(255, 255, 255));
        }
        if (canvas.height() > ny) {
            QCOMPARE(view.image.pixel(0, ny), qRgb(255, 255, 255));
        }
    }

    void growCanvasKeepsContentAndSameSizeIsUntouched() {
        QImage canvas(4, 3, QImage::Format_RGB32);
        canvas.fill(qRgb(1, 2, 3));
        // The copy shares its pixels with the canvas until one of them is written to. Equal data
        // pointers after the first growCanvas therefore show that a call with the same size
        // neither reallocated nor wrote anything.
        const QImage original = canvas;
        orvane::growCanvas(&canvas, QSize(4, 3));
        QVERIFY(canvas.constBits() == original.constBits());
        orvane::growCanvas(&canvas, QSize(6, 5));
        QCOMPARE(canvas.size(), QSize(6, 5));
        // (3, 2) is the last pixel of the old 4 x 3 content, which stays at the top left. The two
        // pixels after it lie in the new column 4 and the new row 3.
        QCOMPARE(canvas.pixel(3, 2), qRgb(1, 2, 3));
        QCOMPARE(canvas.pixel(4, 2), qRgb(255, 255, 255));
        QCOMPARE(canvas.pixel(3, 3), qRgb(255, 255, 255));
    }

    // The voxel under a pixel of the slice image in every view of an anisotropic volume
    // (1 x 0.5 x 3 mm: coronal rows 30, sagittal rows 60), at the image's corners and centre,
    // with and without a flip; the read-out shows that voxel's value.
    void pointerLandsOnTheVoxelShown_data() {
        // The expected voxel is the index as stored in the file, whatever the flip. A flip mirrors
        // its axis: x 10 of 20 becomes 9, slice z 4 of 10 becomes 5, and coronal slice 7 with y
        // flipped shows y 22 of 30. For the coronal centre, row 15 gives floor(15.5 / 3) = 5, so z
        // is 9 - 5 = 4.
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("slice");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("flip");  // 0 none, 1 x, 2 y, 3 z
        QTest::addColumn<QVector<int>>("voxel");
        // Axial: (px, py, slice).
        QTest::newRow("axial top left") << 1 << 4 << QPoint(0, 0) << 0 << QVector<int>{0, 0, 4};
        QTest::newRow("axial bottom right")
            << 1 << 4 << QPoint(19, 29) << 0 << QVector<int>{19, 29, 4};
        QTest::newRow("axial centre, flip x")
            << 1 << 4 << QPoint(10, 15) << 1 << QVector<int>{9, 15, 4};
        QTest::newRow("axial corner, flip z")
            << 1 << 4 << QPoint(0, 29) << 3 << QVector<int>{0, 29, 5};
        // Coronal, head at the top: row j shows slice 9 - floor((j + 0.5) / 3).
        QTest::newRow("coronal top left") << 2 << 7 << QPoint(0, 0) << 0 << QVector<int>{0, 7, 9};
        QTest::newRow("coronal bottom right")
            << 2 << 7 << QPoint(19, 29) << 0 << QVector<int>{19, 7, 0};
        QTest::newRow("coronal centre") << 2 << 7 << QPoint(10, 15) << 0 << QVector<int>{10, 7, 4};
        QTest::newRow("coronal centre, flip y")
            << 2 << 7 << QPoint(10, 15) << 2 << QVector<int>{10, 22, 4};
        QTest::newRow("coronal top, flip z")
            << 2 << 7 << QPoint(3, 0) << 3 << QVector<int>{3, 7, 0};
        // Sagittal, 30 wide (y), 60 rows: 6 rows a slice.
        QTest::newRow("sagittal top left") << 3 << 3 << QPoint(0, 0) << 0 << QVector<int>{3, 0, 9};
        // Here the column is y and the slice number is x. Row 59 gives floor(59.5 / 6) = 9, so z
        // is 0, the foot end.
        QTest::newRow("sagittal bottom right")
            << 3 << 3 << QPoint(29, 59) << 0 << QVector<int>{3, 29, 0};
        QTest::newRow("sagittal centre, flip x")
            << 3 << 3 << QPoint(15, 30) << 1 << QVector<int>{16, 15, 4};
        QTest::newRow("sagittal right, flip y")
            << 3 << 3 << QPoint(29, 5) << 2 << QVector<int>{3, 0, 9};
    }
    void pointerLandsOnTheVoxelShown() {
        QFETCH(int, orientation);
        QFETCH(int, slice);
        QFETCH(QPoint, pointer);
        QFETCH(int, flip);
        QFETCH(QVector<int>, voxel);
        ScratchDir dir;
        ScribbleArea view;
        const auto value = [](int x, int y, int z) {
            // x stays below 20 and 20 * y below 600, so no two voxels share a value and a read-out
            // from a wrong voxel cannot match by chance. The largest value, 5999, fits a 16-bit
            // integer.
            return float(x + 20 * y + 600 * z);
        };  // unique, int16
        const auto path =
            orvane::test::writeAnalyze(dir.path("a.hdr"), 20, 30, 10, value, {1.0, 0.5, 3.0});
        QVERIFY(view.loadVolume(QString::fromStdString(path)));
        QVERIFY(view.headAtTop());
        view.resize(100, 100);
        view.flip(flip == 1, flip == 2, flip == 3);
        view.orientation = orientation;
        view.renderSlice(slice);
        // Rows follow the spacing so that shapes keep their proportions: 10 slices of 3 mm make 30
        // rows against 1 mm columns, and 60 rows against 0.5 mm columns.
        QCOMPARE(view.viewRows(), orientation == 1 ? 30 : orientation == 2 ? 30 : 60);
        // At the fit, through the slice pixel's widget point.
        const orvane::VoxelIndex v = view.voxelAt(view.widgetPoint(pointer));
        QCOMPARE(QVector<int>({v.x, v.y, v.z}), voxel);
        view.trackCursor(view.widgetPoint(pointer));
        QCOMPARE(view.cursorIntensity, value(voxel[0], voxel[1], voxel[2]));
    }

    void loadingFindsTheCtRange() {
        ScratchDir dir;
        ScribbleArea view;
        QVERIFY(load(view, dir, 10, 10, 5));  // voxels 0..22
        QCOMPARE(view.ctMinimum, 0.0f);
        QCOMPARE(view.ctMaximum, 22.0f);
        QVERIFY(!view.scanWindow);
        // Without tracking, Qt sends move events just while a button is held, so a read-out could
        // not follow a free pointer.
        QVERIFY(view.hasMouseTracking());
    }

    void failedLoadLeavesTheStoreAsItWas() {
        ScratchDir dir;
        ScribbleArea view;
        QVERIFY(load(view, dir, 10, 8, 6));
        // Held to compare identity: after the failed load the view must still have the very same
        // image object, not an equal copy.
        const auto *ct = view.ctVolume();
        const QImage before = view.image;
        QVERIFY(!view.loadVolume(QString::fromStdString(dir.path("absent.hdr"))));
        QVERIFY(view.lastError().contains("absent.hdr"));
        QCOMPARE(view.ctVolume(), ct);
        QCOMPARE(view.dimX, 10);
        QCOMPARE(view.image, before);
        QVERIFY(view.fileName.endsWith("v.hdr"));
    }

    void resizeGrowsTheCanvasBeyondTheWidget() {
        ScribbleArea view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The canvas is 128 pixels larger than the widget each way: 300 + 128 and 200 + 128. The
        // next size, 320 x 150, still fits inside it, so the canvas neither grows nor shrinks.
        QCOMPARE(view.image.size(), QSize(428, 328));
        view.resize(320, 150);
        QCOMPARE(view.image.size(), QSize(428, 328));
    }

    // At the top right corner of the slice as the view shows it (fitted: 600 x 450 from y 75).
    void volumeTextsAreDrawnInGreenAtTheVolumeWidth() {
        ScratchDir dir;
        ScribbleArea view;
        QVERIFY(load(view, dir, 400, 300, 1));
        view.resize(600, 600);
        // Counts strongly green pixels. Grey pixels have equal channels and can never pass, so the
        // slice itself adds nothing to the count.
        const auto greenIn = [](const QImage &img, const QRect &r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb p = img.pixel(x, y);
                    n += qGreen(p) > 200 && qRed(p) < 80 && qBlue(p) < 80;
                }
            }
            return n;
        };
        const QRect slice = view.shownSlice().toRect();
        // 400 x 300 in a 600 x 600 widget is scaled by 1.5 to 600 x 450, which leaves 150 rows, 75
        // of them above the slice.
        QCOMPARE(slice, QRect(0, 75, 600, 450));
        const QRect lungLine(600 - 170, 75 + 2, 170, 15);
        const QRect tracheaLine(600 - 170, 75 + 18, 170, 15);
        view.tracheaVolume = 1.0f;  // exactly 1 is not shown
        QImage shot = view.grab().toImage();
        QCOMPARE(greenIn(shot, lungLine), 0);
        QCOMPARE(greenIn(shot, tracheaLine), 0);
        view.lungVolume = 3412.5f;
        view.tracheaVolume = 35.25f;
        shot = view.grab().toImage();
        // A lower bound instead of an exact count, because the number of pixels in the glyphs
        // depends on the font and its smoothing.
        QVERIFY(greenIn(shot, lungLine) > 20);
        QVERIFY(greenIn(shot, tracheaLine) > 20);
        QCOMPARE(greenIn(shot, QRect(0, 75, 220, 40)), 0);
        QCOMPARE(greenIn(shot, QRect(0, 0, 600, 75)), 0);
    }

    void lungVolumeCountsTheCommittedLungVoxels() {
        ScratchDir dir;
        ScribbleArea view;
        QVERIFY(load(view, dir, 20, 10, 8));  // spacing 0.7 x 0.7 x 1.25
        // Connectivity 1..10000 becomes 255: 2 x 10 x 8 voxels; 0 and above 10000 stay 0.
        view.commitMask(orvane::test::makeVolume(20, 10, 8, [](int x, int, int) {
            return x < 2 ? (x == 0 ? 1.f : 10000.f) : (x == 2 ? 0.f : 10001.f);
        }));
        QCOMPARE(int(view.maskVolume()->GetPixel({{0, 3, 3}})), 255);
        QCOMPARE(int(view.maskVolume()->GetPixel({{2, 3, 3}})), 0);
        QCOMPARE(int(view.maskVolume()->GetPixel({{5, 3, 3}})), 0);
        // 160 voxels of 0.6125 mm3 are 98 mm3, or 0.098 ml.
        const float expected = float(160 * 0.7 * 0.7 * 1.25) / 1000.0f;
        QCOMPARE(view.computeLungVolume(), expected);
        QCOMPARE(view.lungVolume, expected);
        // Counting again must give the same figure: the count starts afresh and does not add to
        // the last one.
        QCOMPARE(view.computeLungVolume(), expected);
        QVERIFY(view.progressBar->isHidden());
    }

    // A run from a clicked seed, as the window makes it: the region of the seed's value becomes
    // the mask, tissue stops it, and the view is given back as it was.
    void segmentationFromAClickedSeedMasksItsRegion() {
        ScratchDir dir;
        ScribbleArea view;
        // Lung-like air inside a frame of tissue, cut in two by a wall at x = 8.
        const auto path =
            orvane::test::writeAnalyze(dir.path("walled.hdr"), 16, 12, 6, [](int x, int y, int z) {
                const bool frame = x == 0 || y == 0 || z == 0 || x == 15 || y == 11 || z == 5;
                return frame || x == 8 ? 40.f : -870.f;
            });
        QVERIFY(view.loadVolume(QString::fromStdString(path)));
        view.seedMode = true;
        view.seedCount = 0;
        // The list holds linear indices, so the seed is 3 + 16 * (5 + 12 * 2) = 467. The view is
        // not shown, so the seed is put in directly instead of by a mouse click.
        orvane::appendSeed(view.seeds, view.seedCount,
                           orvane::linearIndex(orvane::VoxelIndex{3, 5, 2}, 16, 12));
        orvane::test::CapturedOutput out;
        QVERIFY(view.doFC(-870, 50));
        QCOMPARE(int(view.maskVolume()->GetPixel({{3, 5, 2}})), 255);
        // The corner of the seed's chamber farthest from the seed, which shows that the whole
        // chamber was filled. The voxel at x = 12 below has the same value as the seed but lies
        // behind the wall, so it stays 0: a matching value is not enough without a connection.
        QCOMPARE(int(view.maskVolume()->GetPixel({{7, 10, 4}})), 255);
        QCOMPARE(int(view.maskVolume()->GetPixel({{8, 5, 2}})), 0);
        QCOMPARE(int(view.maskVolume()->GetPixel({{12, 5, 2}})), 0);
        QCOMPARE(view.seedCount, 1);
        QVERIFY(view.segmented);
        QVERIFY(view.modified);
        QVERIFY(view.progressBar->isHidden());
        // doFC returns with the mask in place, so the busy state, the wait cursor and the Cancel
        // panel must be gone by now.
        QVERIFY(view.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!view.cancelPanel()->isVisible());
    }

    void eventFilterConsumesNothing() {
        ScribbleArea view;
        QEvent e(QEvent::MouseMove);
        // eventFilter is public and virtual in QObject, so a call through the base class reaches
        // the view's override even if that is not public. A result of false lets the event go on
        // to its target.
        QVERIFY(!static_cast<QObject &>(view).eventFilter(&view, &e));
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc include after it is
// required because a Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(ScribbleAreaTest)
#include "ScribbleAreaTest.moc"
