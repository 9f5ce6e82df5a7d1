// Finding one's way in the real window: the fit, zoom and pan, the voxel under the pointer at
// every zoom, slice keys and the wheel, the status bar, the orientation letters and the title.
#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest>

#include <filesystem>

#include "MainWindow.h"
#include "OrientationLetters.h"
#include "PointerMapping.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WriteDicomSeries.h"

using orvane::VoxelIndex;
using orvane::test::ScratchDir;

namespace {

constexpr int kX = 40, kY = 30, kZ = 10;

// Unique in int16.
float value(int x, int y, int z) {
    return static_cast<float>(x + 40 * y + 1200 * z - 3000);
}

}  // namespace

class NavigationTest : public QObject {
    Q_OBJECT

    ScratchDir dir;
    QString ct;

    void open(MainWindow &w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.openPath(ct);
        QVERIFY(w.scribbleArea->ctVolume());
    }

private slots:
    void initTestCase() {
        ct = QString::fromStdString(
            orvane::test::writeAnalyze(dir.path("ct.hdr"), kX, kY, kZ, value, {1.0, 1.0, 3.0}));
    }

    // The voxel under a widget point of a 400 x 300 view at zoom 1, 3.5 and 8, panned, flipped,
    // in all three views: the read-out, a seed click and a stroke all land on it.
    void theVoxelUnderThePointerAtEveryZoom_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<int>("flip");  // 0 none, 1 x, 2 y, 3 z
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QVector<int>>("voxel");  // empty: off the volume
        // Axial slice 5. Zoom 1: the 40 x 30 image from (180, 135).
        QTest::newRow("axial 1, first")
            << 1 << 1.0 << QPointF() << 0 << QPoint(180, 135) << QVector<int>{0, 0, 5};
        QTest::newRow("axial 1, last")
            << 1 << 1.0 << QPointF() << 0 << QPoint(219, 164) << QVector<int>{39, 29, 5};
        QTest::newRow("axial 1, beside")
            << 1 << 1.0 << QPointF() << 0 << QPoint(179, 140) << QVector<int>{};
        // Zoom 3.5: from (130, 97.5).
        QTest::newRow("axial 3.5, first")
            << 1 << 3.5 << QPointF() << 0 << QPoint(130, 98) << QVector<int>{0, 0, 5};
        QTest::newRow("axial 3.5, last")
            << 1 << 3.5 << QPointF() << 0 << QPoint(269, 201) << QVector<int>{39, 29, 5};
        QTest::newRow("axial 3.5, centre")
            << 1 << 3.5 << QPointF() << 0 << QPoint(200, 150) << QVector<int>{20, 15, 5};
        QTest::newRow("axial 3.5, flip x")
            << 1 << 3.5 << QPointF() << 1 << QPoint(200, 150) << QVector<int>{19, 15, 5};
        QTest::newRow("axial 3.5, flip z")
            << 1 << 3.5 << QPointF() << 3 << QPoint(200, 150) << QVector<int>{20, 15, 4};
        // Zoom 8 panned by (-100, 40): from (-60, 70).
        QTest::newRow("axial 8 panned, edge")
            << 1 << 8.0 << QPointF(-100, 40) << 0 << QPoint(0, 70) << QVector<int>{7, 0, 5};
        QTest::newRow("axial 8 panned, inside")
            << 1 << 8.0 << QPointF(-100, 40) << 0 << QPoint(100, 200) << QVector<int>{20, 16, 5};
        QTest::newRow("axial 8 panned, beyond")
            << 1 << 8.0 << QPointF(-100, 40) << 0 << QPoint(399, 299) << QVector<int>{};
        QTest::newRow("axial 8 panned, flip y")
            << 1 << 8.0 << QPointF(-100, 40) << 2 << QPoint(100, 200) << QVector<int>{20, 13, 5};
        // Coronal slice 5 (y), 30 rows, the head at the top: row j shows z = 9 - j / 3.
        QTest::newRow("coronal 3.5, centre")
            << 2 << 3.5 << QPointF() << 0 << QPoint(200, 150) << QVector<int>{20, 5, 4};
        QTest::newRow("coronal 3.5, flip z")
            << 2 << 3.5 << QPointF() << 3 << QPoint(200, 150) << QVector<int>{20, 5, 5};
        QTest::newRow("coronal 8 panned")
            << 2 << 8.0 << QPointF(-100, 40) << 0 << QPoint(100, 200) << QVector<int>{20, 5, 4};
        QTest::newRow("coronal 1, top")
            << 2 << 1.0 << QPointF() << 0 << QPoint(181, 135) << QVector<int>{1, 5, 9};
        // Sagittal slice 5 (x), 30 wide (y) and 30 rows. Zoom 8 panned: from (-20, 70).
        QTest::newRow("sagittal 8 panned")
            << 3 << 8.0 << QPointF(-100, 40) << 0 << QPoint(100, 200) << QVector<int>{5, 15, 4};
        QTest::newRow("sagittal 8 panned, flip y")
            << 3 << 8.0 << QPointF(-100, 40) << 2 << QPoint(100, 200) << QVector<int>{5, 14, 4};
        QTest::newRow("sagittal 3.5, flip x")
            << 3 << 3.5 << QPointF() << 1 << QPoint(200, 150) << QVector<int>{34, 15, 4};
    }
    void theVoxelUnderThePointerAtEveryZoom() {
        QFETCH(int, orientation);
        QFETCH(double, zoom);
        QFETCH(QPointF, pan);
        QFETCH(int, flip);
        QFETCH(QPoint, at);
        QFETCH(QVector<int>, voxel);
        ScribbleArea view;
        QVERIFY(view.loadVolume(ct));
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.flip(flip == 1, flip == 2, flip == 3);
        view.orientation = orientation;
        view.renderSlice(5);
        view.viewZoom.fitted = false;
        view.viewZoom.scale = zoom;
        view.viewZoom.pan = pan;

        const VoxelIndex v = view.voxelAt(at);
        const bool inside = orvane::insideVolume(v, kX, kY, kZ);
        QCOMPARE(inside, !voxel.isEmpty());
        // The read-out (a move sent even where the pointer already is).
        QMouseEvent hover(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &hover);
        QCOMPARE(view.cursorInside, inside);
        if (!inside) {
            return;
        }
        QCOMPARE(QVector<int>({v.x, v.y, v.z}), voxel);
        QCOMPARE(view.cursorIntensity, value(v.x, v.y, v.z));
        // A seed click.
        view.seedMode = true;
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(view.seedCount, 1);
        QCOMPARE(view.seeds[0], v.x + kX * (v.y + kY * v.z));
        // Its marker is drawn over its voxel.
        QCOMPARE(view.seedMarkers().size(), 1);
        const VoxelIndex marked = view.voxelAt(view.seedMarkers()[0]);
        QCOMPARE(QVector<int>({marked.x, marked.y, marked.z}), voxel);
        // A stroke paints the brush around it.
        view.seedMode = false;
        view.commitMask(orvane::test::makeVolume(kX, kY, kZ, [](int, int, int) { return 0.f; }));
        view.segmented = true;
        view.editMode = 1;
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(int(view.maskVolume()->GetPixel({{v.x, v.y, v.z}})), 255);
    }

    void zoomCommandsFromTheFitAndBack() {
        MainWindow w;
        QVERIFY(!w.zoomInAct->isEnabled());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.openPath(QString::fromStdString(orvane::test::writeAnalyze(
            dir.path("large.hdr"), 400, 300, 4, value, {1.0, 1.0, 3.0})));
        ScribbleArea *view = w.scribbleArea;
        QVERIFY(w.zoomInAct->isEnabled() && w.zoomOutAct->isEnabled() && w.fitAct->isEnabled());
        QVERIFY(view->viewZoom.fitted);
        const double fit = view->viewTransform().scale;
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Equal, Qt::ControlModifier);
        QVERIFY(!view->viewZoom.fitted);
        QCOMPARE(view->viewTransform().scale, fit * std::sqrt(2.0));
        QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->viewTransform().scale, fit * 2.0);
        QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->viewTransform().scale, fit * std::sqrt(2.0));
        QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(view->viewZoom.fitted);
        // No zoom out below the fit; zoom in up to 16 widget pixels a voxel.
        w.zoomOutAct->trigger();
        QVERIFY(view->viewZoom.fitted);
        for (int i = 0; i < 20; ++i) {
            w.zoomInAct->trigger();
        }
        QCOMPARE(view->viewTransform().scale, 16.0);
        // Kept while the slices scroll and across views, until Fit.
        w.sliceSlider->setValue(1);
        w.coronalAct->trigger();
        QCOMPARE(view->viewTransform().scale, 16.0);
        w.fitAct->trigger();
        QVERIFY(view->viewZoom.fitted);
        QVERIFY(std::abs(view->shownSlice().width() - view->width()) < 1 ||
                std::abs(view->shownSlice().height() - view->height()) < 1);
    }

    // Up and Down step one slice, Page Up and Down ten, Home and End go to the ends, in every
    // view; the wheel steps one a notch; neither goes past the ends.
    void keysAndWheelStepSlices_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("last");
        QTest::newRow("axial") << "axial" << kZ - 1;
        QTest::newRow("coronal") << "coronal" << kY - 1;
        QTest::newRow("sagittal") << "sagittal" << kX - 1;
    }
    void keysAndWheelStepSlices() {
        QFETCH(QString, view);
        QFETCH(int, last);
        MainWindow w;
        open(w);
        (view == "axial"     ? w.axialAct
         : view == "coronal" ? w.coronalAct
                             : w.sagittalAct)
            ->trigger();
        ScribbleArea *area = w.scribbleArea;
        const int start = w.sliceSlider->value();
        QCOMPARE(start, (last + 1) / 2);
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(area, k);
            return area->currentSlice == w.sliceSlider->value() ? w.sliceSlider->value() : -1;
        };
        QCOMPARE(key(Qt::Key_Up), start + 1);
        QCOMPARE(key(Qt::Key_Down), start);
        QCOMPARE(key(Qt::Key_PageDown), std::max(0, start - 10));
        QCOMPARE(key(Qt::Key_End), last);
        QCOMPARE(key(Qt::Key_Up), last);
        QCOMPARE(key(Qt::Key_PageUp), last);
        QCOMPARE(key(Qt::Key_Home), 0);
        QCOMPARE(key(Qt::Key_Down), 0);
        QCOMPARE(key(Qt::Key_PageUp), std::min(10, last));
        // Qt propagates only real wheel events from the view to the window: send it there.
        const QPoint middle = area->rect().center();
        QWheelEvent wheel(middle, area->mapToGlobal(middle), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w, &wheel);
        QCOMPARE(w.sliceSlider->value(), std::min(10, last) - 1);
        // Ctrl+wheel zooms about the pointer instead: the voxel under it stays.
        const VoxelIndex before = area->voxelAt(middle + QPoint(30, 10));
        QWheelEvent zoom(QPointF(middle + QPoint(30, 10)), area->mapToGlobal(middle), QPoint(),
                         QPoint(0, 240), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                         false);
        QApplication::sendEvent(area, &zoom);
        QCOMPARE(w.sliceSlider->value(), std::min(10, last) - 1);
        QVERIFY(!area->viewZoom.fitted);
        const VoxelIndex after = area->voxelAt(middle + QPoint(30, 10));
        QCOMPARE(QVector<int>({after.x, after.y, after.z}),
                 QVector<int>({before.x, before.y, before.z}));
    }

    // The status bar: the slice's number of the total and its place in mm, the voxel under the
    // pointer and its value, nothing off the volume; a view switched to shows the slice through
    // the voxel last hovered.
    void theStatusBarSaysWhereYouAre() {
        MainWindow w;
        open(w);
        ScribbleArea *view = w.scribbleArea;
        QVERIFY(view->intensityLabel->text().isEmpty());  // not "loading..."
        QCOMPARE(w.slicePositionLabel->text(), QString("Axial 6/10, z 15.0 mm"));
        w.sliceSlider->setValue(2);
        QCOMPARE(w.slicePositionLabel->text(), QString("Axial 3/10, z 6.0 mm"));
        const QPoint over = view->widgetPoint({7, 12});
        QMouseEvent hover(QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &hover);
        QCOMPARE(w.voxelLabel->text(), QString("(7, 12, 2)"));
        QCOMPARE(view->intensityLabel->text(), QString("(%1)HU").arg(value(7, 12, 2)));
        w.coronalAct->trigger();
        QCOMPARE(w.sliceSlider->value(), 12);
        QCOMPARE(w.slicePositionLabel->text(), QString("Coronal 13/30, y 12.0 mm"));
        QCOMPARE(view->sliceInfoLabel->text(), QString("40,12,10"));
        w.sagittalAct->trigger();
        QCOMPARE(w.sliceSlider->value(), 7);
        QCOMPARE(w.slicePositionLabel->text(), QString("Sagittal 8/40, x 7.0 mm"));
        QCOMPARE(view->sliceInfoLabel->text(), QString("7,30,10"));
        // Flipped along x, the sagittal slice 7 shows x = 32.
        w.flipHorizontalAct->trigger();
        QCOMPARE(w.slicePositionLabel->text(), QString("Sagittal 8/40, x 32.0 mm"));
        // Off the volume: nothing.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view, &leave);
        QMouseEvent elsewhere(QEvent::MouseMove, QPoint(2, 2), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
        QApplication::sendEvent(w.brightnessSlider, &elsewhere);
        QVERIFY(view->intensityLabel->text().isEmpty());
        QVERIFY(w.voxelLabel->text().isEmpty());
    }

    // The patient's directions at the view's edges, from the volume's direction, following the
    // flips: for LPS axes, radiological views.
    void orientationLettersAtTheEdges_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("headAtTop");
        QTest::addColumn<int>("flip");
        QTest::addColumn<QString>("letters");  // left, right, top, bottom
        QTest::newRow("axial") << 1 << true << 0 << "RLAP";
        QTest::newRow("axial, flip x") << 1 << true << 1 << "LRAP";
        QTest::newRow("axial, flip y") << 1 << true << 2 << "RLPA";
        QTest::newRow("coronal") << 2 << true << 0 << "RLSI";
        QTest::newRow("coronal, feet at top") << 2 << false << 0 << "RLIS";
        QTest::newRow("coronal, flip z") << 2 << true << 3 << "RLIS";
        QTest::newRow("sagittal") << 3 << true << 0 << "APSI";
        QTest::newRow("sagittal, flip y") << 3 << true << 2 << "PASI";
    }
    void orientationLettersAtTheEdges() {
        QFETCH(int, orientation);
        QFETCH(bool, headAtTop);
        QFETCH(int, flip);
        QFETCH(QString, letters);
        itk::Matrix<double, 3, 3> identity;
        identity.SetIdentity();
        const bool flips[3] = {flip == 1, flip == 2, flip == 3};
        const orvane::EdgeLetters e = orvane::edgeLetters(identity, orientation, headAtTop, flips);
        QCOMPARE(e.left + e.right + e.top + e.bottom, letters);
        // A volume stored feet first along -z (its slices from the head): the letters of the
        // plane views stay those of the patient.
        itk::Matrix<double, 3, 3> headFirst = identity;
        headFirst(2, 2) = -1;
        if (orientation == 2 && flip == 0 && headAtTop) {
            const orvane::EdgeLetters h = orvane::edgeLetters(headFirst, 2, false, flips);
            QCOMPARE(h.top + h.bottom, QString("SI"));
        }
    }

    // The letters are drawn in the real window, over the slice.
    void orientationLettersAreDrawn() {
        MainWindow w;
        open(w);
        const QImage shot = w.scribbleArea->grab().toImage();
        const QRect slice = w.scribbleArea->shownSlice().toAlignedRect();
        int yellow = 0;
        for (int y = slice.center().y() - 8; y <= slice.center().y() + 8; ++y) {
            for (int x = slice.left(); x < slice.left() + 20; ++x) {
                const QColor c = shot.pixelColor(x, y);
                yellow += c.red() > 200 && c.green() > 150 && c.blue() < 80;
            }
        }
        QVERIFY(yellow > 5);  // the "R" at the left edge
    }

    // The title names the file and, for DICOM, the series description.
    void theTitleNamesTheScan() {
        const std::string folder = dir.path("series");
        std::filesystem::create_directories(folder);
        auto shortCt = orvane::test::ShortVolume::New();
        orvane::test::ShortVolume::RegionType region;
        region.SetSize({8, 6, 3});
        shortCt->SetRegions(region);
        shortCt->Allocate();
        shortCt->FillBuffer(-500);
        orvane::test::DicomSeriesOptions options;
        options.seriesDescription = "CHEST 1.25 mm";
        orvane::test::writeDicomSeries(shortCt, folder, options);
        MainWindow w;
        open(w);
        QCOMPARE(w.windowTitle(), QString("Orvane - ct.hdr"));
        w.openPath(QString::fromStdString(folder));
        QCOMPARE(w.windowTitle(), QString("Orvane - series - CHEST 1.25 mm"));
    }

    // In a paint mode the outline shows the 6 x 6 voxels a stroke changes, at any zoom.
    void theBrushOutlineCoversTheVoxelsAStrokeChanges() {
        ScribbleArea view;
        QVERIFY(view.loadVolume(ct));
        view.resize(400, 300);
        view.renderSlice(5);
        view.viewZoom.fitted = false;
        view.viewZoom.scale = 4.0;  // from (120, 90)
        const QPoint at = view.widgetPoint({20, 15});
        QCOMPARE(view.brushOutline(at), QRectF(120 + 17 * 4, 90 + 12 * 4, 6 * 4, 6 * 4));
        // Clipped at the volume's edge; nothing beside it.
        QCOMPARE(view.brushOutline(view.widgetPoint({0, 0})), QRectF(120, 90, 3 * 4, 3 * 4));
        QVERIFY(view.brushOutline(QPoint(5, 5)).isEmpty());
        // Coronal: 6 slices of 3 rows; slice z shown at rows from (9 - z) * 3.
        view.orientation = 2;
        view.renderSlice(5);
        const QRectF coronal = view.brushOutline(view.widgetPoint({20, 15}));  // z = 4
        QCOMPARE(coronal, QRectF(120 + 17 * 4, 90 + (9 - 6) * 3 * 4, 6 * 4, 6 * 3 * 4));
    }
};

QTEST_MAIN(NavigationTest)
#include "NavigationTest.moc"
