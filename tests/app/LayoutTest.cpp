// The window's layout at the default font and any size: no control over the view, the slice
// shown whole, the volume texts over it and readable.
#include <QGroupBox>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <cmath>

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
    // At every window size from 800 x 600 to 1920 x 1080: the slice fits the view whole and
    // fills it along one side, and no control covers it or is cut.
    void nothingCoversTheView_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("window");
        QTest::newRow("before any volume, 800 x 600") << 0 << QSize(800, 600);
        QTest::newRow("64 x 64, 800 x 600") << 64 << QSize(800, 600);
        QTest::newRow("512 x 512, 800 x 600") << 512 << QSize(800, 600);
        QTest::newRow("512 x 512, 1366 x 700") << 512 << QSize(1366, 700);
        QTest::newRow("512 x 512, 1920 x 1080") << 512 << QSize(1920, 1080);
    }
    void nothingCoversTheView() {
        QFETCH(int, size);
        QFETCH(QSize, window);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (size) {
            w.openPath(volume(size, 6));
            QVERIFY(w.scribbleArea->ctVolume());
        }
        w.resize(window);
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), window);
        const QRect view = inWindow(w, w.scribbleArea);
        // The view takes what the panel leaves: most of the window.
        QVERIFY2(view.width() >= window.width() - 40 && view.height() >= window.height() - 260,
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
        if (size) {
            // Fitted: whole in the view, as wide or as tall as it, square as the slice is.
            const QRectF slice = w.scribbleArea->shownSlice();
            const QRectF inside(QPointF(0, 0), QSizeF(w.scribbleArea->size()));
            QVERIFY(inside.adjusted(-0.5, -0.5, 0.5, 0.5).contains(slice));
            QVERIFY(std::abs(slice.width() - inside.width()) < 1 ||
                    std::abs(slice.height() - inside.height()) < 1);
            QVERIFY(std::abs(slice.width() - slice.height()) < 1);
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
        // Inside the slice as the view shows it (fitted), at its top right corner.
        const QRect canvas = view->shownSlice().toAlignedRect() & view->rect();
        QFont font = view->font();
        font.setPointSize(8);
        const QFontMetrics metrics(font);
        for (const auto &t : texts) {
            QVERIFY2(canvas.contains(t.box), qPrintable(t.text));
            QVERIFY(t.box.width() > metrics.horizontalAdvance(t.text));
            QVERIFY(t.box.height() >= metrics.height());
        }
        QVERIFY(!texts[0].box.intersects(texts[1].box));
        QVERIFY(texts[0].box.right() < canvas.right());
        QVERIFY(texts[0].box.right() > canvas.right() - 32);
        QVERIFY(texts[0].box.top() < canvas.top() + 12);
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
