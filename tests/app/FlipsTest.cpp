// Flips: the image shows the volume as loaded flipped along one axis; the overlay, the HU
// read-out and painting follow what is shown; the check marks show the flip on display.
#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QtTest>

#include <vector>

#include "MainWindow.h"
#include "PointerMapping.h"
#include "ScribbleArea.h"
#include "SeedList.h"
#include "TestVolumes.h"

using orvane::VoxelIndex;
using orvane::test::ScratchDir;

namespace {

constexpr int kX = 12, kY = 10, kZ = 6;

float asymmetric(int x, int y, int z) {
    return static_cast<float>(x * 3 + y * 11 + z * 17);
}

// A shown window on a 12 x 10 x 6 volume at its middle axial slice (z = 3), with a mask that
// is 255 at (1, 2) of slices 2 and 3, overlay on.
struct Fixture {
    ScratchDir dir;
    MainWindow window;

    Fixture() {
        const auto path = orvane::test::writeAnalyze(dir.path("v.hdr"), kX, kY, kZ, asymmetric);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not exposed");
        }
        window.openPath(QString::fromStdString(path));
        view()->commitMask(orvane::test::makeVolume(kX, kY, kZ, [](int x, int y, int z) {
            return x == 1 && y == 2 && (z == 2 || z == 3) ? 1.f : 0.f;
        }));
        view()->segmented = true;
        view()->editMode = 1;
        view()->renderSlice(view()->currentSlice);
    }
    ScribbleArea *view() const { return window.scribbleArea; }
    int mask(const VoxelIndex &v) const {
        return view()->maskVolume()->GetPixel({{v.x, v.y, v.z}});
    }
    QAction *command(QChar c) const {
        return c == 'H'   ? window.flipHorizontalAct
               : c == 'V' ? window.flipVerticleAct
               : c == 'Z' ? window.flipZAct
                          : window.resetAct;
    }
    // The voxel of the volume as loaded that the flip shows at pixel p of an axial slice.
    static VoxelIndex shownAt(const QPoint &p, int slice, const bool flip[3]) {
        return orvane::unflipVoxel({p.x(), p.y(), slice}, flip, kX, kY, kZ);
    }
    // The status bar's value after a move over slice pixel p (sent even when the pointer is
    // there already).
    QString readout(const QPoint &p) const {
        QMouseEvent move(QEvent::MouseMove, view()->widgetPoint(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view(), &move);
        return view()->intensityLabel->text();
    }
};

QString hu(const VoxelIndex &v) {
    return QString("(%1)HU").arg(asymmetric(v.x, v.y, v.z));
}

}  // namespace

class FlipsTest : public QObject {
    Q_OBJECT

private slots:
    void overlayReadoutAndPaintFollowTheFlip_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("x");
        QTest::addColumn<bool>("y");
        QTest::addColumn<bool>("z");
        QTest::newRow("unflipped") << "" << false << false << false;
        QTest::newRow("Flip Horizontal") << "H" << true << false << false;
        QTest::newRow("Flip Verticle") << "V" << false << true << false;
        QTest::newRow("Flip Z") << "Z" << false << false << true;
    }
    void overlayReadoutAndPaintFollowTheFlip() {
        QFETCH(QString, command);
        QFETCH(bool, x);
        QFETCH(bool, y);
        QFETCH(bool, z);
        const bool flip[3] = {x, y, z};
        Fixture f;
        ScribbleArea *view = f.view();
        const int slice = view->currentSlice;
        QCOMPARE(slice, 3);
        const float *ct = view->ctVolume()->GetBufferPointer();
        const std::vector<float> ctBefore(ct, ct + kX * kY * kZ);
        const unsigned char *m = view->maskVolume()->GetBufferPointer();
        const std::vector<unsigned char> maskBefore(m, m + kX * kY * kZ);
        if (!command.isEmpty()) {
            f.command(command[0])->trigger();
        }

        // Every pixel: the overlay where the voxel shown there is 255, its grey elsewhere.
        int lungPixels = 0;
        for (int py = 0; py < kY; ++py) {
            for (int px = 0; px < kX; ++px) {
                const VoxelIndex v = Fixture::shownAt({px, py}, slice, flip);
                const QRgb expected =
                    f.mask(v) == 255
                        ? 0xFF0000C8u
                        : view->greyLevel(view->ctVolume()->GetPixel({{v.x, v.y, v.z}}));
                QCOMPARE(view->image.pixel(px, py), expected);
                lungPixels += f.mask(v) == 255;
            }
        }
        QCOMPARE(lungPixels, 1);
        // The read-out names the voxel under the pointer: in the unflipped view, the one at
        // the mirrored pixel (or slice).
        const QPoint probe(2, 3);
        const VoxelIndex under = Fixture::shownAt(probe, slice, flip);
        QCOMPARE(f.readout(probe), hu(under));
        const VoxelIndex mirrored{x ? kX - 1 - probe.x() : probe.x(),
                                  y ? kY - 1 - probe.y() : probe.y(), z ? kZ - 1 - slice : slice};
        QCOMPARE(f.readout(probe), hu(mirrored));

        // Flips change neither the CT volume nor the mask.
        QVERIFY(std::equal(ctBefore.begin(), ctBefore.end(), view->ctVolume()->GetBufferPointer()));
        QVERIFY(std::equal(maskBefore.begin(), maskBefore.end(),
                           view->maskVolume()->GetBufferPointer()));

        // A stroke paints the voxel under the pointer, not its mirror image.
        const QPoint at(2, 1);
        const VoxelIndex target = Fixture::shownAt(at, slice, flip);
        const QPoint over = view->widgetPoint(at);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, over);
        QMouseEvent move(QEvent::MouseMove, over, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, over);
        QCOMPARE(f.mask(target), 255);
        if (x || y || z) {
            QCOMPARE(f.mask({at.x(), at.y(), slice}), 0);
        }
        view->renderSlice(slice);
        QCOMPARE(view->image.pixel(at), 0xFF0000C8u);
    }

    // Coronal: row 0 shows the head end (z = 5 here); Flip Z shows the other end there.
    void coronalReadoutFollowsFlipZ() {
        Fixture f;
        f.window.viewCoronal();
        const int y = f.view()->currentSlice;
        QCOMPARE(f.readout(QPoint(2, 0)), hu({2, y, kZ - 1}));
        f.window.flipZAct->trigger();
        QCOMPARE(f.readout(QPoint(2, 0)), hu({2, y, 0}));
        f.window.flipHorizontalAct->trigger();
        QCOMPARE(f.readout(QPoint(2, 0)), hu({kX - 1 - 2, y, kZ - 1}));
    }

    void marksShowTheFlipOnDisplay_data() {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("checked");  // the flip on display, "" for none
        QTest::newRow("H") << "H"
                           << "H";
        QTest::newRow("H twice") << "HH"
                                 << "H";
        QTest::newRow("H then V") << "HV"
                                  << "V";
        QTest::newRow("H, V, V again") << "HVV"
                                       << "V";
        QTest::newRow("H, V, Z") << "HVZ"
                                 << "Z";
        QTest::newRow("Z, H") << "ZH"
                              << "H";
        QTest::newRow("H, Reset") << "HR"
                                  << "";
        QTest::newRow("H, V, Reset") << "HVR"
                                     << "";
        QTest::newRow("Reset alone") << "R"
                                     << "";
        QTest::newRow("Reset, Z") << "RZ"
                                  << "Z";
    }
    void marksShowTheFlipOnDisplay() {
        QFETCH(QString, commands);
        QFETCH(QString, checked);
        Fixture f;
        for (QChar c : commands) {
            f.command(c)->trigger();
        }
        QCOMPARE(f.window.flipHorizontalAct->isChecked(), checked == "H");
        QCOMPARE(f.window.flipVerticleAct->isChecked(), checked == "V");
        QCOMPARE(f.window.flipZAct->isChecked(), checked == "Z");
        const bool flip[3] = {checked == "H", checked == "V", checked == "Z"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(f.view()->displayFlip[i], flip[i]);
        }
        // The image is the volume as loaded under that flip.
        const int slice = f.view()->currentSlice;
        const VoxelIndex v = Fixture::shownAt({4, 7}, slice, flip);
        f.view()->editMode = 0;
        f.view()->renderSlice(slice);
        QCOMPARE(f.view()->image.pixel(4, 7), f.view()->greyLevel(asymmetric(v.x, v.y, v.z)));
    }

    // A seed clicked on the flipped view is the voxel shown under the pointer.
    void seedsFollowTheFlip() {
        Fixture f;
        f.window.flipHorizontalAct->trigger();
        f.view()->seedMode = true;
        f.view()->seedCount = 0;
        QTest::mouseClick(f.view(), Qt::LeftButton, Qt::NoModifier, f.view()->widgetPoint({2, 1}));
        QCOMPARE(f.view()->seedCount, 1);
        QCOMPARE(f.view()->seeds[0], orvane::linearIndex({kX - 1 - 2, 1, 3}, kX, kY));
    }

    void openingShowsTheNewVolumeUnflipped() {
        Fixture f;
        f.window.flipVerticleAct->trigger();
        f.window.openPath(f.view()->fileName);
        QVERIFY(!f.window.flipVerticleAct->isChecked());
        QVERIFY(!f.view()->displayFlip[1]);
        QCOMPARE(f.readout(QPoint(2, 1)), hu({2, 1, 3}));
    }
};

QTEST_MAIN(FlipsTest)
#include "FlipsTest.moc"
