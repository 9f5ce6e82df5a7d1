// The window's layout at the default font: no control over the view, a 512 x 512 slice shown
// whole, the volume texts inside the canvas and readable.
#include <QGroupBox>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include "MainWindow.h"
#include "ScribbleArea.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

QRect inWindow(const MainWindow &w, const QWidget *child) {
    return QRect(child->mapTo(&w, QPoint(0, 0)), child->size());
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

    ScratchDir dir;

    QString volume(int n, int nz) {
        return QString::fromStdString(orvane::test::writeAnalyze(
            dir.path(std::to_string(n) + ".hdr"), n, n, nz,
            [](int x, int y, int z) { return float(x - y + z) * 10.f - 900.f; }));
    }

private slots:
    void nothingCoversTheView_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("before any volume") << 0;
        QTest::newRow("64 x 64") << 64;
        QTest::newRow("512 x 512") << 512;
    }
    void nothingCoversTheView() {
        QFETCH(int, size);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (size) {
            w.openPath(volume(size, 6));
            QVERIFY(w.scribbleArea->ctVolume());
        }
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), QSize(550, 770));
        const QRect view = inWindow(w, w.scribbleArea);
        QVERIFY2(view.width() >= 512 && view.height() >= 512,
                 qPrintable(QString("%1 x %2").arg(view.width()).arg(view.height())));
        for (const QWidget *other : std::initializer_list<const QWidget *>{
                 w.segmentationGroup, w.sliceSlider, w.mainStatusBar, w.menuBar()}) {
            const QRect r = inWindow(w, other);
            QVERIFY2(!r.intersects(view), qPrintable(other->metaObject()->className()));
            QVERIFY2(QRect(QPoint(0, 0), w.size()).contains(r),
                     qPrintable(other->metaObject()->className()));
        }
        // The panel's controls get at least the room they ask for: no text is cut.
        for (const QWidget *child : w.segmentationGroup->findChildren<QWidget *>()) {
            if (child->isVisible()) {
                QVERIFY2(child->width() >= child->minimumSizeHint().width() &&
                             child->height() >= child->minimumSizeHint().height(),
                         qPrintable(child->metaObject()->className()));
            }
        }
    }

    void volumeTextsLieInsideTheCanvas_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("64 wide") << 64;
        QTest::newRow("512 wide") << 512;
    }
    void volumeTextsLieInsideTheCanvas() {
        QFETCH(int, size);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.openPath(volume(size, 6));
        ScribbleArea *view = w.scribbleArea;
        view->lungVolume = 3409.77f;
        view->tracheaVolume = 37.9174f;
        const auto texts = view->volumeTexts();
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0].text, QString("Lung field volume = 3409.77 ml"));
        QCOMPARE(texts[1].text, QString("Trachea volume = 37.9174 ml"));
        const QRect canvas = QRect(QPoint(0, 0), view->image.size()) & view->rect();
        QFont font = view->font();
        font.setPointSize(8);
        const QFontMetrics metrics(font);
        for (const auto &t : texts) {
            QVERIFY2(canvas.contains(t.box), qPrintable(t.text));
            QVERIFY(t.box.width() > metrics.horizontalAdvance(t.text));
            QVERIFY(t.box.height() >= metrics.height());
        }
        QVERIFY(!texts[0].box.intersects(texts[1].box));
        if (size == 512) {
            // Over the slice, at its right edge.
            QVERIFY(texts[0].box.right() < 512);
            QVERIFY(texts[0].box.right() > 480);
        } else {
            // Too wide for the slice: below it, covering none of it.
            QVERIFY(texts[0].box.top() >= size);
        }
        // Drawn on a dark box: readable over a white slice.
        view->image.fill(Qt::white);
        const QImage shown = view->grab().toImage();
        const QPoint corner = texts[0].box.topLeft() + QPoint(1, 1);
        QVERIFY(qGray(shown.pixel(corner)) < 80);
        int green = 0;
        for (int y = texts[0].box.top(); y <= texts[0].box.bottom(); ++y) {
            for (int x = texts[0].box.left(); x <= texts[0].box.right(); ++x) {
                const QRgb p = shown.pixel(x, y);
                green += qGreen(p) > 150 && qRed(p) < 100;
            }
        }
        QVERIFY(green > 20);
    }
};

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
