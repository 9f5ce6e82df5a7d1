/*
 * Drives a shown view with synthetic mouse events and checks what they do to the mask, the
 * volumes, the pen and the canvas. Fixture loads a small volume, renders slice 2 and can commit a
 * mask; a test then sets editMode (1 adds, 2 erases) or seedMode and clicks or drags at slice
 * pixels, which at() turns into widget points. A stroke edits slice 2 of the mask, and its effect
 * on lungVolume is measured against a figure computed before the drag. Each test, and each data
 * row, builds its own Fixture, so no state passes between them.
 */
#include <QtTest>

#include "MaskMeasurement.h"
#include "ScribbleArea.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

// A shown view of a loaded 40 x 30 x 5 volume (spacing 0.7 x 0.7 x 1.0), optionally with a
// committed mask that is 255 on x < 10.
struct Fixture {
    // Declared before the view so that it outlives it: members are destroyed in reverse order.
    ScratchDir dir;
    ScribbleArea view;

    explicit Fixture(bool withMask) {
        const auto path = orvane::test::writeAnalyze(
            dir.path("v.hdr"), 40, 30, 5, [](int x, int y, int z) { return float(x + y + z); },
            {0.7, 0.7, 1.0});
        view.loadVolume(QString::fromStdString(path));
        view.resize(200, 200);
        view.show();
        view.renderSlice(2);
        if (withMask) {
            view.commitMask(orvane::test::makeVolume(
                40, 30, 5, [](int x, int, int) { return x < 10 ? 1.f : 0.f; }));
            // The mask has to be committed before it is counted: 10 x 30 x 5 = 1500 voxels of 0.49
            // mm3 give 0.735 ml, the base that the strokes change.
            view.segmented = true;
            view.editMode = 1;
            view.lungVolume = view.computeLungVolume();
            view.renderSlice(2);
        }
    }
    int mask(int x, int y, int z) const { return view.maskVolume()->GetPixel({{x, y, z}}); }
    // The widget point over slice pixel (x, y), at the view's fit.
    QPoint at(int x, int y) const { return view.widgetPoint(QPoint(x, y)); }
    // A stroke from slice pixel `from` to `to`.
    void drag(const QPoint &from, const QPoint &to) {
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(from.x(), from.y()));
        // Built by hand so that it reports the left button as held while no button caused the
        // event, which is what a drag looks like. sendEvent delivers it at once, so the move is
        // handled before the release follows.
        QMouseEvent move(QEvent::MouseMove, at(to.x(), to.y()), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(to.x(), to.y()));
    }
};

}  // namespace

class PaintingTest : public QObject {
    Q_OBJECT

private slots:
    // A press and release with no move between them is not a stroke: the dot appears on the
    // canvas, but the mask and the volume keep their values.
    void clickWithoutMovingDrawsADotAndEditsNoVoxel() {
        Fixture f(true);
        const float before = f.view.lungVolume;
        QTest::mouseClick(&f.view, Qt::LeftButton, Qt::NoModifier, f.at(20, 15));
        QCOMPARE(f.mask(20, 15, 2), 0);
        QCOMPARE(f.view.lungVolume, before);
        QCOMPARE(f.view.image.pixel(20, 15), qRgb(0, 255, 0));
        QVERIFY(!f.view.scribbling);
    }

    void addStrokeAddsTheBrushAndItsVolume() {
        Fixture f(true);
        const float before = f.view.lungVolume;
        f.drag(QPoint(20, 15), QPoint(25, 15));
        // The brush along the line from (20, 15) to (25, 15): x 17..27, y 12..17.
        QCOMPARE(f.mask(17, 12, 2), 255);
        QCOMPARE(f.mask(27, 17, 2), 255);
        QCOMPARE(f.mask(16, 15, 2), 0);
        QCOMPARE(f.mask(28, 15, 2), 0);
        QCOMPARE(f.mask(22, 11, 2), 0);
        QCOMPARE(f.mask(25, 15, 1), 0);
        // 11 columns x 6 rows = 66 voxels, or 0.03234 ml. The float comparison allows about one
        // part in 100000, while a single voxel is 0.00049 ml of some 0.77, so a miscount by one
        // still fails.
        QCOMPARE(f.view.lungVolume, before + float(66 * 0.7 * 0.7 * 1.0) / 1000.0f);
        QVERIFY(f.view.modified);
        QCOMPARE(f.view.myPenColor, QColor(Qt::green));
    }

    // A move far from the last one (a fast hand) paints the whole line the canvas shows.
    void fastStrokeLeavesNoGapInTheMask_data() {
        QTest::addColumn<bool>("adding");
        QTest::newRow("add") << true;
        QTest::newRow("erase") << false;
    }
    void fastStrokeLeavesNoGapInTheMask() {
        QFETCH(bool, adding);
        Fixture f(true);
        if (!adding) {
            f.view.commitMask(
                orvane::test::makeVolume(40, 30, 5, [](int, int, int) { return 1.f; }));
            f.view.editMode = 2;
            f.view.lungVolume = f.view.computeLungVolume();
        }
        const float before = f.view.lungVolume;
        // One move spans 23 pixels with a brush 6 wide. Stamping just the two ends would cover x
        // 9..14 and 32..37 and leave 15..31 untouched, which the loop below would catch.
        f.drag(QPoint(12, 15), QPoint(35, 15));
        for (int x = 9; x <= 37; ++x) {
            for (int y = 12; y <= 17; ++y) {
                QCOMPARE(f.mask(x, y, 2), adding ? 255 : 0);
            }
        }
        QCOMPARE(f.mask(38, 15, 2), adding ? 0 : 255);
        QCOMPARE(f.mask(20, 11, 2), adding ? 0 : 255);
        // Counted once each: adding x 10..37 (x < 10 was lung), erasing x 9..37.
        const int changed = adding ? 28 * 6 : 29 * 6;
        const float ml = float(changed * 0.7 * 0.7 * 1.0) / 1000.0f;
        QCOMPARE(f.view.lungVolume, adding ? before + ml : before - ml);
    }

    // Painting over the trachea label moves its voxels out of the trachea volume, and into
    // the lung field when adding: the figures stay those of a fresh count.
    void strokeOverTheTracheaKeepsBothVolumesTrue_data() {
        QTest::addColumn<bool>("adding");
        QTest::newRow("add") << true;
        QTest::newRow("erase") << false;
    }
    void strokeOverTheTracheaKeepsBothVolumesTrue() {
        QFETCH(bool, adding);
        Fixture f(true);
        auto *mask = f.view.maskVolume();
        for (int y = 0; y < 30; ++y) {
            for (int x = 20; x < 30; ++x) {
                mask->SetPixel({{x, y, 2}}, 128);
            }
        }
        const auto &spacing = f.view.ctVolume()->GetSpacing();
        f.view.tracheaVolume = orvane::voxelsToMillilitres(10 * 30, spacing);
        f.view.lungVolume = f.view.computeLungVolume();
        f.view.editMode = adding ? 1 : 2;
        // The brush covers x 2..27, y 12..17. It takes 8 x 6 = 48 voxels from the trachea, leaving
        // 252 of 300. Adding also turns x 10..27 into lung, 108 voxels more; erasing removes the
        // 48 lung voxels at x 2..9.
        f.drag(QPoint(5, 15), QPoint(25, 15));

        QCOMPARE(f.view.tracheaVolume,
                 orvane::voxelsToMillilitres(orvane::countLabel(mask, 128), spacing));
        // Without this, a stroke that changed nothing would pass, since the old figure would still
        // match a fresh count.
        QVERIFY(f.view.tracheaVolume < orvane::voxelsToMillilitres(10 * 30, spacing));
        QCOMPARE(f.view.lungVolume,
                 orvane::voxelsToMillilitres(orvane::countLabel(mask, 255), spacing));
    }

    void paintingOverLungLeavesTheVolume() {
        Fixture f(true);
        const float before = f.view.lungVolume;
        f.drag(QPoint(4, 10), QPoint(5, 10));
        QCOMPARE(f.view.lungVolume, before);
    }

    void eraseStrokeRemovesLungAndCountsOnly255() {
        Fixture f(true);
        const float before = f.view.lungVolume;
        f.view.editMode = 2;
        // Unlike a plain click, this sends a move, so it edits even though the pointer stays on
        // one pixel. Columns 10 and 11 were already 0 and must not be subtracted: 4 x 6 = 24
        // voxels.
        f.drag(QPoint(9, 10), QPoint(9, 10));  // brush x 6..11: 4 columns of lung
        QCOMPARE(f.mask(6, 10, 2), 0);
        QCOMPARE(f.view.lungVolume, before - float(24 * 0.7 * 0.7 * 1.0) / 1000.0f);
        QCOMPARE(f.view.myPenColor, QColor(Qt::red));
    }

    void withoutAMaskADragDrawsAndEditsNothing() {
        Fixture f(false);
        f.view.editMode = 1;
        const QImage before = f.view.image;
        f.drag(QPoint(20, 15), QPoint(25, 15));
        QVERIFY(!f.view.hasMask());
        QCOMPARE(f.view.myPenColor, QColor(Qt::transparent));
        QCOMPARE(f.view.image.pixel(22, 15), before.pixel(22, 15));
    }

    void rightPressDoesNothing() {
        Fixture f(true);
        f.view.seedMode = true;
        QTest::mousePress(&f.view, Qt::RightButton, Qt::NoModifier, f.at(5, 5));
        QVERIFY(!f.view.scribbling);
        QCOMPARE(f.view.seedCount, 0);
    }

    void seedClicksFillTheListUpTo100AndOnlyInside() {
        Fixture f(false);
        f.view.seedMode = true;
        QTest::mouseClick(&f.view, Qt::LeftButton, Qt::NoModifier, f.at(7, 3));
        QCOMPARE(f.view.seedCount, 1);
        QCOMPARE(f.view.seeds[0], 7 + 40 * (3 + 30 * 2));
        QCOMPARE(f.view.image.pixel(7, 3), qRgb(0, 0, 255));
        QTest::mouseClick(&f.view, Qt::LeftButton, Qt::NoModifier,
                          f.at(100, 3));  // beside the volume
        QCOMPARE(f.view.seedCount, 1);
        for (int i = 1; i < 105; ++i) {
            // Seed 0 is already in the list, so click i fills entry i and the clicks from 100 to
            // 104 find it full and are dropped. Pixels repeat every 40 clicks, and a repeated one
            // still takes an entry. Entry 99 is x 19, y 1, z 2, so 19 + 40 * 61 = 2459.
            QTest::mouseClick(&f.view, Qt::LeftButton, Qt::NoModifier, f.at(i % 40, 1));
        }
        QCOMPARE(f.view.seedCount, 100);
        QCOMPARE(f.view.seeds[99], 99 % 40 + 40 * (1 + 30 * 2));
        QCOMPARE(f.view.myPenWidth, 5);
        QCOMPARE(f.view.image.pixel(7, 3), qRgb(0, 0, 255));
    }
};

QTEST_MAIN(PaintingTest)
#include "PaintingTest.moc"
