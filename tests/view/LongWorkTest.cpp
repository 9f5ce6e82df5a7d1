// The busy window of a long command: the work on its own thread, the window given back, Cancel.
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CancelPanel.h"
#include "LongWork.h"
#include "OperationCancelled.h"

namespace {

// Waits on the work's thread until `done` is set (at most a minute, so that a broken test ends).
void waitFor(const std::atomic<bool> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A shown window with its panel and bar, as the main window has them.
struct Window {
    QWidget top;
    CancelPanel *panel = new CancelPanel(&top);
    QProgressBar *bar = new QProgressBar(&top);

    Window() {
        bar->setRange(0, 99);
        bar->hide();
        top.show();
    }
    void verifyGivenBack(bool enabled) const {
        QCOMPARE(top.isEnabled(), enabled);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!panel->isVisible());
        QVERIFY(bar->isHidden());
        QVERIFY(!panel->requested());
    }
};

}  // namespace

class LongWorkTest : public QObject {
    Q_OBJECT

private slots:
    // While the work runs the window is busy and the bar follows the work; then its result.
    void runGivesTheResultAndTheWindowBack() {
        Window w;
        std::atomic<bool> seen{false};
        bool busy = false;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (w.bar->value() != 50) {
                return;
            }
            busy = !w.top.isEnabled() && QApplication::overrideCursor() &&
                   QApplication::overrideCursor()->shape() == Qt::WaitCursor &&
                   w.panel->isVisible() && w.bar->isVisible();
            seen = true;
        });
        probe.start();
        LongWork::Watch watch;
        watch.fraction = [] { return 0.5f; };
        int result = 0;
        {
            LongWork work(&w.top, w.panel, "Working hard", w.bar);
            result = work.run(
                [&seen] {
                    waitFor(seen);
                    return 42;
                },
                watch);
        }
        probe.stop();
        QVERIFY(seen);
        QVERIFY(busy);
        QCOMPARE(result, 42);
        w.verifyGivenBack(true);
    }

    // The work's own exception comes back; a window that was disabled before stays so.
    void aFailureIsRethrownAndTheWindowGivenBack() {
        Window w;
        w.top.setEnabled(false);
        QString what;
        try {
            LongWork work(&w.top, w.panel, "Failing", w.bar);
            work.run([]() -> int { throw std::runtime_error("no memory left"); });
        } catch (const std::runtime_error &e) {
            what = e.what();
        }
        QCOMPARE(what, QString("no memory left"));
        w.verifyGivenBack(false);
    }

    // Cancel: the work is told to stop and waited for, or left to finish on its own once it
    // allows it; either way its result is not used.
    void cancelStopsTheWorkAndDropsItsResult_data() {
        QTest::addColumn<bool>("leave");
        QTest::newRow("waits for the work") << false;
        QTest::newRow("leaves the work") << true;
    }
    void cancelStopsTheWorkAndDropsItsResult() {
        QFETCH(bool, leave);
        Window w;
        QTimer presser;
        presser.setInterval(0);
        QObject::connect(&presser, &QTimer::timeout, [&] {
            if (w.panel->isVisible() && w.panel->cancelButton()->isEnabled()) {
                presser.stop();
                QTest::mouseClick(w.panel->cancelButton(), Qt::LeftButton);
            }
        });
        presser.start();
        std::atomic<bool> stop{false}, release{false}, finished{false};
        int stops = 0;
        std::vector<std::thread> left;
        LongWork::Watch watch;
        watch.stop = [&] {
            ++stops;
            stop = true;
        };
        if (leave) {
            watch.mayLeave = [] { return true; };
            watch.leftThreads = &left;
        }
        bool cancelled = false;
        try {
            LongWork work(&w.top, w.panel, "Stoppable", w.bar);
            work.run(
                [&, leave] {
                    // Left, the work goes on past its stop until the test lets it end.
                    waitFor(leave ? release : stop);
                    finished = true;
                    return 7;
                },
                watch);
        } catch (const orvane::OperationCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QCOMPARE(stops, 1);
        w.verifyGivenBack(true);
        if (leave) {
            QCOMPARE(left.size(), std::size_t(1));
            QVERIFY(!finished);  // run() came back while the work still ran
            release = true;
            left.front().join();
        }
        QVERIFY(finished);
    }
};

QTEST_MAIN(LongWorkTest)
#include "LongWorkTest.moc"
