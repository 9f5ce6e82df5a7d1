// "Image > Overlay Opacity": the mask's colour over the CT at 100, 70 or 40 %, remembered.
#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QtTest>

#include "MainWindow.h"
#include "ScribbleArea.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

// Drives the overlay opacity menu through real main windows and compares single image pixels with
// a blend worked out here. The setup redirects the settings into a scratch directory and writes a
// small volume there, which the test then opens. Three windows live one after another and share
// only those stored settings, so each later one shows what its predecessor saved.
class OverlayOpacityTest : public QObject {
    Q_OBJECT

    ScratchDir dir;
    QString path;

    // The pixel of a lung voxel (x < 4) at grey g under opacity percent.
    static QRgb lung(QRgb g, int percent) {
        // Adding 50 before the integer division rounds to the nearest value: at 40 % over grey
        // 101, blue is (8000 + 6060 + 50) / 100 = 141.
        const auto mix = [percent](int c, int b) {
            return (c * percent + b * (100 - percent) + 50) / 100;
        };
        return qRgb(mix(0, qRed(g)), mix(0, qGreen(g)), mix(200, qBlue(g)));
    }

private slots:
    void initTestCase() {
        // Must run before the first MainWindow is built, so that the opacity is neither read from
        // nor saved to the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.path("settings")));
        path = QString::fromStdString(orvane::test::writeAnalyze(
            dir.path("v.hdr"), 16, 12, 5,
            [](int x, int y, int) { return float(x * 40 + y) - 800.f; }));
    }

    void opacityBlendsTheOverlayAndIsRemembered() {
        {
            MainWindow w;
            QStringList steps;
            for (QAction *a : w.overlayOpacityMenu->actions()) {
                steps << a->text();
            }
            QCOMPARE(steps, QStringList({"100 %", "70 %", "40 %"}));
            QVERIFY(w.overlayOpacityActs[0]->isChecked());
            QCOMPARE(w.scribbleArea->overlayOpacity, 100);

            w.openPath(path);
            ScribbleArea *view = w.scribbleArea;
            view->commitMask(orvane::test::makeVolume(
                16, 12, 5, [](int x, int, int) { return x < 4 ? 1.f : 0.f; }));
            view->segmented = true;
            view->editMode = 1;
            view->renderSlice(view->currentSlice);
            // At 100 % the grey drops out, leaving pure blue 200 (0xC8).
            QCOMPARE(view->image.pixel(2, 3), 0xFF0000C8u);
            const QRgb grey = view->greyLevel(view->ctVolume()->GetPixel({{2, 3, 2}}));

            // No renderSlice call follows, so the action itself has to redraw the image.
            w.overlayOpacityActs[2]->trigger();
            QCOMPARE(view->overlayOpacity, 40);
            QVERIFY(w.overlayOpacityActs[2]->isChecked());
            QVERIFY(!w.overlayOpacityActs[0]->isChecked());
            QCOMPARE(view->image.pixel(2, 3), lung(grey, 40));
            // Voxels outside the mask keep their grey.
            QCOMPARE(view->image.pixel(9, 3),
                     view->greyLevel(view->ctVolume()->GetPixel({{9, 3, 2}})));
        }
        {
            MainWindow again;
            QCOMPARE(again.scribbleArea->overlayOpacity, 40);
            QVERIFY(again.overlayOpacityActs[2]->isChecked());
            // Going back to 100 checks that the first step is stored too, replacing the saved 40.
            again.overlayOpacityActs[0]->trigger();
        }
        MainWindow last;
        QCOMPARE(last.scribbleArea->overlayOpacity, 100);
    }
};

QTEST_MAIN(OverlayOpacityTest)
#include "OverlayOpacityTest.moc"
