/*
 * Drives a main window through its actions, sliders, wheel and pointer, then compares controls,
 * labels, canvas pixels and mapping values with numbers worked out by hand. Test volumes are
 * written to a scratch folder on first use and shared by the test functions, while each test
 * builds its own MainWindow, so no view state carries over. A volume has to be open before a
 * command is triggered, and it comes up on its middle slice, such as slice 4 of 9. Voxel values
 * follow a formula of x, y and z, which lets a test compute what a position must show.
 */
#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QWheelEvent>
#include <QtTest>

#include <map>

#include "MainWindow.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

// Unequal weights make swapped axes show: (5, 7, 4) gives 15 + 77 + 68 = 160, while (7, 5, 4)
// gives 144. Values are not unique over a volume: (11, 0, 0) and (0, 3, 0) both give 33.
float asymmetric(int x, int y, int z) {
    return static_cast<float>(x * 3 + y * 11 + z * 17);
}

}  // namespace

class ViewCommandsTest : public QObject {
    Q_OBJECT

    ScratchDir dir;
    std::map<QString, QString> volumes;  // "XxYxZ" -> path

    // Writes a given size once and then returns the cached path. The cache and dir belong to the
    // test object, which outlives the single test functions, so the files are shared and a test
    // must not alter them.
    QString volume(int nx, int ny, int nz) {
        const QString key = QString("%1x%2x%3").arg(nx).arg(ny).arg(nz);
        if (!volumes.count(key)) {
            volumes[key] = QString::fromStdString(orvane::test::writeAnalyze(
                dir.path(key.toStdString() + ".hdr"), nx, ny, nz, asymmetric));
        }
        return volumes[key];
    }

    static void open(MainWindow &w, const QString &path) {
        w.openPath(path);
        QVERIFY(w.scribbleArea->ctVolume());
    }

private slots:
    // Each maximum is the slice count less one and each value is half the count: 400 rows give 399
    // and 200. The label is the volume's size with the sliced axis replaced by the slice number.
    void slidersAndLabelsFollowTheView_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        const QString square = volume(512, 512, 300);
        const QString oblong = volume(512, 400, 300);
        QTest::newRow("512x512x300 coronal") << square << "coronal" << 511 << 256 << "512,256,300";
        QTest::newRow("512x512x300 sagittal")
            << square << "sagittal" << 511 << 256 << "256,512,300";
        QTest::newRow("512x512x300 axial") << square << "axial" << 299 << 150 << "512,512,150";
        QTest::newRow("512x400x300 coronal") << oblong << "coronal" << 399 << 200 << "512,200,300";
        QTest::newRow("512x400x300 sagittal")
            << oblong << "sagittal" << 511 << 256 << "256,400,300";
        QTest::newRow("512x400x300 axial") << oblong << "axial" << 299 << 150 << "512,400,150";
    }
    void slidersAndLabelsFollowTheView() {
        QFETCH(QString, path);
        QFETCH(QString, view);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, label);
        MainWindow w;
        open(w, path);
        // Leave axial first so that every row switches.
        if (view == "axial") {
            w.viewSagittal();
        }
        const std::map<QString, QAction *> actions = {
            {"axial", w.axialAct}, {"coronal", w.coronalAct}, {"sagittal", w.sagittalAct}};
        actions.at(view)->trigger();
        QCOMPARE(w.sliceSlider->minimum(), 0);
        QCOMPARE(w.sliceSlider->maximum(), maximum);
        QCOMPARE(w.sliceSlider->value(), value);
        QCOMPARE(w.scribbleArea->sliceInfoLabel->text(), label);
        QCOMPARE(w.scribbleArea->currentSlice, value);
        // Checks the other two actions as well, so a view left checked after the switch fails the
        // row.
        for (const auto &[name, action] : actions) {
            QCOMPARE(action->isChecked(), name == view);
        }
    }

    // dimY == dimZ: coronal and axial start at the same slider value, so the switch back
    // does not move the slider but still draws the axial slice, and its label.
    void axialSwitchRedrawsWhenTheSliderStays() {
        MainWindow w;
        open(w, volume(30, 40, 40));
        ScribbleArea *view = w.scribbleArea;
        w.viewCoronal();
        QCOMPARE(w.sliceSlider->value(), 20);
        // Copied before the switch, because the axial text goes into the same label.
        const QString coronalLabel = view->sliceInfoLabel->text();
        w.viewAxial();
        QCOMPARE(w.sliceSlider->value(), 20);
        QCOMPARE(view->orientation, 1);
        // Axial pixel (4, 7) is voxel (4, 7, 20), 12 + 77 + 340 = 429. The coronal slice y = 20
        // holds 232 + 17z in that column, which is 429 for no whole z.
        QCOMPARE(view->image.pixel(4, 7),
                 view->greyLevel(view->ctVolume()->GetPixel({{4, 7, 20}})));
        QCOMPARE(coronalLabel, QString("30,20,40"));
        QCOMPARE(view->sliceInfoLabel->text(), QString("30,40,20"));
    }

    // Qt counts one notch of a common wheel as an angle of 120. The last row asks for 50 notches
    // from slice 4 of 9 and stops at slice 8, hence 4.
    void wheelMovesWholeNotchesOnly_data() {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("slices");
        QTest::newRow("two notches") << 240 << 2;
        QTest::newRow("half a notch") << 60 << 0;
        QTest::newRow("one back") << -120 << -1;
        QTest::newRow("beyond the end") << 120 * 50 << 4;
    }
    void wheelMovesWholeNotchesOnly() {
        QFETCH(int, delta);
        QFETCH(int, slices);
        MainWindow w;
        open(w, volume(16, 16, 9));
        QCOMPARE(w.sliceSlider->value(), 4);
        const QPointF at(20, 20);
        // The pixel delta stays null, so the angle delta alone carries the movement.
        QWheelEvent wheel(at, w.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Qt propagates only real wheel events from the view to the window: send it there.
        QApplication::sendEvent(&w, &wheel);
        QCOMPARE(w.sliceSlider->value(), 4 + slices);
        QCOMPARE(w.scribbleArea->currentSlice, 4 + slices);
    }

    // The view's brightness is the slider value plus 20, its contrast the slider value plus 20.2.
    // A slider at its end cannot follow a further step, so there the view's value has to change
    // without it.
    void brightnessAndContrastStepsAtTheEndsOfTheSliders() {
        MainWindow w;
        open(w, volume(16, 16, 9));
        ScribbleArea *view = w.scribbleArea;

        w.brightnessSlider->setValue(100);
        QCOMPARE(view->brightness, 120.0f);
        // Two steps beyond the end add 20 together, 120 to 140; the same holds downwards, -80 to
        // -100.
        w.iBrightnessAct->trigger();
        w.iBrightnessAct->trigger();
        QCOMPARE(view->brightness, 140.0f);
        w.brightnessSlider->setValue(-100);
        QCOMPARE(view->brightness, -80.0f);
        w.dBrightnessAct->trigger();
        w.dBrightnessAct->trigger();
        QCOMPARE(view->brightness, -100.0f);

        w.contrastSlider->setValue(100);
        QCOMPARE(view->contrast, 120.2f);
        // At the upper end one step takes 50 off, 120.2 to 70.2, unlike the step of 1 inside the
        // range.
        w.iContrastAct->trigger();
        QCOMPARE(view->contrast, 70.2f);
        w.contrastSlider->setValue(0);
        QCOMPARE(view->contrast, 20.2f);
        w.dContrastAct->trigger();
        // The subtraction runs in double and is rounded to float when stored, so the expected
        // value repeats that rounding after each step.
        QCOMPARE(view->contrast, static_cast<float>(20.2f - 0.2));
        w.dContrastAct->trigger();
        QCOMPARE(view->contrast, static_cast<float>(static_cast<float>(20.2f - 0.2) - 0.2));
        QCOMPARE(view->brightness, -100.0f);  // contrast moves only contrast
    }

    // Away from the ends an action moves the slider by 1 and the view's value is derived from it:
    // brightness 0 to 1 gives 21, contrast 10 to 11 gives 31.2.
    void stepsInsideTheRangeFollowTheSlider() {
        MainWindow w;
        open(w, volume(16, 16, 9));
        ScribbleArea *view = w.scribbleArea;
        w.iBrightnessAct->trigger();
        QCOMPARE(w.brightnessSlider->value(), 1);
        QCOMPARE(view->brightness, 21.0f);
        w.dBrightnessAct->trigger();
        QCOMPARE(view->brightness, 20.0f);
        w.contrastSlider->setValue(10);
        w.iContrastAct->trigger();
        QCOMPARE(w.contrastSlider->value(), 11);
        QCOMPARE(view->contrast, static_cast<float>(11 + 20.2));
        QCOMPARE(view->brightness, 20.0f);
        // The canvas follows the mapping.
        const float u = view->ctVolume()->GetPixel({{3, 3, 4}});
        QCOMPARE(view->image.pixel(3, 3), view->greyLevel(u));
    }

    void resetRedrawsTheCurrentSlice() {
        MainWindow w;
        open(w, volume(16, 16, 9));
        // Slice 2 differs from the opening slice 4, so a reset that jumped back to the middle
        // would fail.
        w.sliceSlider->setValue(2);
        // Wipes the canvas, so that a matching pixel below points to a fresh drawing and not to
        // the old picture.
        w.scribbleArea->image.fill(Qt::black);
        w.resetAct->trigger();
        QCOMPARE(w.scribbleArea->currentSlice, 2);
        QCOMPARE(w.scribbleArea->image.pixel(5, 5),
                 w.scribbleArea->greyLevel(w.scribbleArea->ctVolume()->GetPixel({{5, 5, 2}})));
    }

    void readoutShowsTheValueUnderThePointerNow() {
        MainWindow w;
        w.show();
        // The view needs its layout on screen before widgetPoint can turn an image pixel into a
        // widget position.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        open(w, volume(40, 30, 9));
        ScribbleArea *view = w.scribbleArea;
        QTest::mouseMove(view, view->widgetPoint({5, 7}));
        QCOMPARE(view->intensityLabel->text(), QString("(%1)HU").arg(asymmetric(5, 7, 4)));
        QCOMPARE(w.voxelLabel->text(), QString("(5, 7, 4)"));
        QTest::mouseMove(view, view->widgetPoint({12, 3}));
        QCOMPARE(view->intensityLabel->text(), QString("(%1)HU").arg(asymmetric(12, 3, 4)));
        // The coronal view through the voxel last hovered, y = 3; z points towards the head,
        // drawn at the volume's proportions: 9 slices of 1.25 mm over columns of 0.7 mm take
        // 16 rows, so row 10 shows z = 8 - floor(10.5 * 9 / 16).
        w.viewCoronal();
        // The coronal view opens at the hovered row 3, not at the middle row 15 of 30.
        QCOMPARE(w.sliceSlider->value(), 3);
        QCOMPARE(view->viewRows(), 16);
        QTest::mouseMove(view, view->widgetPoint({8, 10}));
        // 8 - 21 * 9 / 32 is the same formula in whole numbers: 189 / 32 gives 5, so z = 3 and the
        // value is 24 + 33 + 51 = 108.
        QCOMPARE(view->intensityLabel->text(),
                 QString("(%1)HU").arg(asymmetric(8, 3, 8 - 21 * 9 / 32)));
        QCOMPARE(w.voxelLabel->text(), QString("(8, 3, %1)").arg(8 - 21 * 9 / 32));
        // Beside the volume (in the view, off the slice) nothing is shown.
        const QRectF shown = view->shownSlice();
        // Takes a point just below the slice if the view has room there, otherwise one just to its
        // right, since the slice may fill the view's height.
        const QPoint beside = shown.bottom() + 3 < view->height()
                                  ? QPoint(int(shown.center().x()), int(shown.bottom()) + 2)
                                  : QPoint(int(shown.right()) + 2, int(shown.center().y()));
        QVERIFY(view->rect().contains(beside));
        QTest::mouseMove(view, beside);
        QVERIFY(view->intensityLabel->text().isEmpty());
        QVERIFY(w.voxelLabel->text().isEmpty());
    }

    // Scrolling with the pointer resting on the view: the value is the new slice's.
    void readoutFollowsTheSliceUnderAPointerAtRest() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        open(w, volume(40, 30, 9));
        const QPoint at = w.scribbleArea->widgetPoint({5, 7});
        // A slider change brings no mouse event, so the cursor itself is placed here besides
        // sending the move.
        QCursor::setPos(w.scribbleArea->mapToGlobal(at));
        QTest::mouseMove(w.scribbleArea, at);
        QCOMPARE(w.scribbleArea->intensityLabel->text(),
                 QString("(%1)HU").arg(asymmetric(5, 7, 4)));
        QWheelEvent wheel(at, w.scribbleArea->mapToGlobal(at), QPoint(), QPoint(0, 240),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w, &wheel);
        // An angle of 240 is two notches, slice 4 to 6: 15 + 77 + 102 = 194.
        QCOMPARE(w.scribbleArea->intensityLabel->text(),
                 QString("(%1)HU").arg(asymmetric(5, 7, 6)));
        w.sliceSlider->setValue(1);
        QCOMPARE(w.scribbleArea->intensityLabel->text(),
                 QString("(%1)HU").arg(asymmetric(5, 7, 1)));
        // A pointer elsewhere leaves the value alone.
        QCursor::setPos(w.mapToGlobal(QPoint(w.width() - 2, w.height() - 2)));
        // With the cursor away the label keeps 109 from slice 1; slice 3 would read 143.
        w.sliceSlider->setValue(3);
        QCOMPARE(w.scribbleArea->intensityLabel->text(),
                 QString("(%1)HU").arg(asymmetric(5, 7, 1)));
    }
};

// Generates a main with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ViewCommandsTest)
#include "ViewCommandsTest.moc"
