// The display window in the real window: presets, sliders and menu steps, Reset, a right-drag,
// the scan's own window from its DICOM tags, and the status bar's width and level.
#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QtTest>

#include <filesystem>

#include "GreyMapping.h"
#include "MainWindow.h"
#include "ScribbleArea.h"
#include "TestVolumes.h"
#include "WindowAdjustment.h"
#include "WriteDicomSeries.h"

using orvane::test::ScratchDir;

namespace {

constexpr int kX = 64, kY = 8, kZ = 4;

// -1000 HU at x = 0 up to 1016 HU at x = 63.
float hu(int x, int, int) {
    return static_cast<float>(-1000 + 32 * x);
}

void sendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

}  // namespace

class GreyWindowTest : public QObject {
    Q_OBJECT

    ScratchDir dir;
    QString ct;

    // Every pixel of the axial row y = 2 is the grey of its CT value under `window`.
    static bool showsWindow(const MainWindow &w, const orvane::GreyWindow &window) {
        for (int x = 0; x < kX; ++x) {
            if (w.scribbleArea->image.pixel(x, 2) != orvane::greyPixel(hu(x, 2, 0), window)) {
                qWarning("pixel %d: %08x, expected %08x", x, w.scribbleArea->image.pixel(x, 2),
                         orvane::greyPixel(hu(x, 2, 0), window));
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase() {
        ct = QString::fromStdString(orvane::test::writeAnalyze(dir.path("ct.hdr"), kX, kY, kZ, hu));
    }

    void startsInTheLungWindow() {
        MainWindow w;
        QVERIFY(w.windowLabel->text().isEmpty());
        w.openPath(ct);
        QVERIFY(w.lungWindowAct->isChecked());
        QCOMPARE(w.windowLabel->text(), QString("W 1500 L -600"));
        QVERIFY(showsWindow(w, orvane::lungWindow()));
        // Every 32 HU step from -1000 to 149 HU (the window's top) has a grey of its own,
        // the rest is white: 37 greys, where the 8-bit display showed 13 in all.
        QSet<QRgb> greys;
        for (int x = 0; x < kX; ++x) {
            greys.insert(w.scribbleArea->image.pixel(x, 2));
        }
        QCOMPARE(greys.size(), 37);
    }

    void presetsShowTheirWindow_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("label");
        QTest::newRow("mediastinum") << "mediastinum" << 400.0 << 40.0 << "W 400 L 40";
        QTest::newRow("bone") << "bone" << 1800.0 << 400.0 << "W 1800 L 400";
        QTest::newRow("lung") << "lung" << 1500.0 << -600.0 << "W 1500 L -600";
        // The lowest value black, the highest white.
        QTest::newRow("full range") << "full" << 2017.0 << 8.5 << "W 2017 L 9";
    }
    void presetsShowTheirWindow() {
        QFETCH(QString, preset);
        QFETCH(double, width);
        QFETCH(double, level);
        QFETCH(QString, label);
        MainWindow w;
        w.openPath(ct);
        w.brightnessSlider->setValue(7);
        w.contrastSlider->setValue(9);
        QAction *action = preset == "mediastinum" ? w.mediastinumWindowAct
                          : preset == "bone"      ? w.boneWindowAct
                          : preset == "lung"      ? w.lungWindowAct
                                                  : w.fullRangeWindowAct;
        action->trigger();
        QVERIFY(action->isChecked());
        // The preset as it is: brightness and contrast and their sliders back at the start.
        QCOMPARE(w.brightnessSlider->value(), 0);
        QCOMPARE(w.contrastSlider->value(), 0);
        QCOMPARE(w.scribbleArea->brightness, orvane::kStartBrightness);
        QCOMPARE(w.scribbleArea->contrast, orvane::kStartContrast);
        QCOMPARE(w.windowLabel->text(), label);
        QVERIFY(showsWindow(w, {width, level}));
        if (preset == "full") {
            QCOMPARE(w.scribbleArea->image.pixel(0, 2), qRgb(0, 0, 0));
            QCOMPARE(w.scribbleArea->image.pixel(kX - 1, 2), qRgb(255, 255, 255));
        }
    }

    // Brightness steps of 10 HU on the level, contrast as a gain on the width, Reset back to
    // the preset.
    void slidersStepsAndResetMoveLevelAndWidth() {
        MainWindow w;
        w.openPath(ct);
        w.mediastinumWindowAct->trigger();
        w.brightnessSlider->setValue(10);
        QCOMPARE(w.windowLabel->text(), QString("W 400 L -60"));
        w.iBrightnessAct->trigger();
        QCOMPARE(w.windowLabel->text(), QString("W 400 L -70"));
        w.dBrightnessAct->trigger();
        w.dBrightnessAct->trigger();
        QCOMPARE(w.windowLabel->text(), QString("W 400 L -50"));
        w.contrastSlider->setValue(20);  // contrast 40.2: the width times 20.2 / 40.2
        QCOMPARE(w.windowLabel->text(), QString("W 201 L -50"));
        QVERIFY(showsWindow(w, w.scribbleArea->greyWindow()));
        w.iContrastAct->trigger();
        QCOMPARE(w.contrastSlider->value(), 21);
        QCOMPARE(w.windowLabel->text(), QString("W 196 L -50"));

        w.flipHorizontalAct->trigger();
        w.zoomInAct->trigger();
        w.resetAct->trigger();
        QVERIFY(w.scribbleArea->viewZoom.fitted);
        QCOMPARE(w.windowLabel->text(), QString("W 400 L 40"));
        QCOMPARE(w.brightnessSlider->value(), 0);
        QCOMPARE(w.contrastSlider->value(), 0);
        QVERIFY(!w.flipHorizontalAct->isChecked());
        QVERIFY(w.mediastinumWindowAct->isChecked());
        QVERIFY(showsWindow(w, orvane::mediastinumWindow()));
    }

    // A right-drag: left narrows the window, down raises the level; the sliders follow it and
    // a move without the button changes nothing.
    void rightDragAdjustsWidthAndLevel() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.openPath(ct);
        ScribbleArea *view = w.scribbleArea;
        const QPoint start(30, 4);
        sendMouse(view, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
        sendMouse(view, QEvent::MouseMove, start + QPoint(-64, 32), Qt::NoButton, Qt::RightButton);
        sendMouse(view, QEvent::MouseMove, start + QPoint(-128, 64), Qt::NoButton, Qt::RightButton);
        QCOMPARE(w.windowLabel->text(), QString("W 750 L -225"));
        QCOMPARE(w.contrastSlider->value(), 20);     // contrast 40.4
        QCOMPARE(w.brightnessSlider->value(), -38);  // brightness -17.5
        QVERIFY(showsWindow(w, {750.0, -225.0}));
        sendMouse(view, QEvent::MouseButtonRelease, start + QPoint(-128, 64), Qt::RightButton,
                  Qt::NoButton);
        sendMouse(view, QEvent::MouseMove, start + QPoint(40, 40), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w.windowLabel->text(), QString("W 750 L -225"));
        // No right-drag paints or places a seed.
        QCOMPARE(view->seedCount, 0);
        QVERIFY(!view->modified);
    }

    // A DICOM series offers its own window; a scan without one falls back to lung.
    void theScansOwnWindowFromItsTags() {
        const std::string folder = dir.path("series");
        std::filesystem::create_directories(folder);
        auto shortCt = orvane::test::ShortVolume::New();
        orvane::test::ShortVolume::RegionType region;
        region.SetSize({kX, kY, kZ});
        shortCt->SetRegions(region);
        shortCt->Allocate();
        for (int z = 0; z < kZ; ++z) {
            for (int y = 0; y < kY; ++y) {
                for (int x = 0; x < kX; ++x) {
                    shortCt->SetPixel({{x, y, z}}, static_cast<short>(hu(x, y, z)));
                }
            }
        }
        orvane::test::DicomSeriesOptions options;
        options.windowCentre = "-500\\40";
        options.windowWidth = "1200\\400";
        orvane::test::writeDicomSeries(shortCt, folder, options);

        MainWindow w;
        w.openPath(ct);
        QVERIFY(!w.scanWindowAct->isEnabled());
        w.openPath(QString::fromStdString(folder));
        QVERIFY(w.scribbleArea->scanWindow.has_value());
        QVERIFY(w.scanWindowAct->isEnabled());
        QVERIFY(w.lungWindowAct->isChecked());
        w.scanWindowAct->trigger();
        QCOMPARE(w.windowLabel->text(), QString("W 1200 L -500"));
        QVERIFY(showsWindow(w, {1200.0, -500.0}));

        w.openPath(ct);
        QVERIFY(!w.scanWindowAct->isEnabled());
        QVERIFY(w.lungWindowAct->isChecked());
        QCOMPARE(w.windowLabel->text(), QString("W 1500 L -600"));
        QVERIFY(showsWindow(w, orvane::lungWindow()));
    }
};

QTEST_MAIN(GreyWindowTest)
#include "GreyWindowTest.moc"
