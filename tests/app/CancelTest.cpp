// Cancel while the window is busy: a slow read, a filter, a segmentation run and the 3-D view's
// surface stop, and the volume, the mask and their history stay as they were.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "CancelPanel.h"
#include "CapturedOutput.h"
#include "MainWindow.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

using Voxels = std::vector<unsigned char>;

// What the test saw of the Cancel panel while the command ran.
struct Press {
    bool pressed = false;
    bool panelEnabled = false;
    bool windowDisabled = false;
    QElapsedTimer clock;  // from the press
};

// Presses Cancel as soon as the panel shows, from the first events the command pumps.
class CancelPresser {
public:
    explicit CancelPresser(MainWindow &window) {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this, &window] {
            auto *panel = window.findChild<CancelPanel *>();
            if (!panel || !panel->isVisible()) {
                return;
            }
            timer.stop();
            press.panelEnabled = panel->isEnabled() && panel->cancelButton()->isEnabled();
            press.windowDisabled = !window.isEnabled();
            press.clock.start();
            QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
            press.pressed = panel->requested();
        });
        timer.start();
    }
    Press press;

private:
    QTimer timer;
};

// A shown window with the coarse phantom opened and segmented.
struct Fixture {
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    ScriptedDialogs *dialogs;

    Fixture() {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not exposed");
        }
        window.openPath(QString::fromStdString(dir.path("chest.hdr")));
        orvane::test::CapturedOutput quiet;
        emit window.segmentButton->released();
        dialogs->messages.clear();
    }

    ScribbleArea *view() const { return window.scribbleArea; }
    Voxels mask() const {
        const unsigned char *p = view()->maskVolume()->GetBufferPointer();
        return Voxels(p, p + view()->maskVolume()->GetBufferedRegion().GetNumberOfPixels());
    }
};

// A stand-in reader that writes its process id and then hangs.
std::string hangingReader(const ScratchDir &dir) {
    const std::string script = dir.path("hanging-reader.sh");
    std::ofstream(script) << "#!/bin/sh\necho $$ > " << dir.path("reader.pid")
                          << "\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    return script;
}

bool processGone(const ScratchDir &dir) {
    std::ifstream in(dir.path("reader.pid"));
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) {
        return false;
    }
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

class CancelTest : public QObject {
    Q_OBJECT

private slots:
    void cancelStopsTheCommandAndKeepsTheVolumeAndTheMask_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("open a volume (hanging reader)") << "open";
        QTest::newRow("open a mask (hanging reader)") << "open binary";
        QTest::newRow("median filter") << "filter";
        QTest::newRow("lung segmentation") << "segment";
        QTest::newRow("3-D view") << "render";
    }
    void cancelStopsTheCommandAndKeepsTheVolumeAndTheMask() {
        QFETCH(QString, command);
        Fixture f;
        ScribbleArea *view = f.view();
        const orvane::CtImage *ct = view->ctVolume();
        const orvane::MaskImage *maskImage = view->maskVolume();
        const Voxels mask = f.mask();
        const int seeds = view->seedCount;
        const bool undo = f.window.undoAct->isEnabled(), redo = f.window.redoAct->isEnabled();
        const QString title = f.window.windowTitle();
        view->modified = false;  // no save question before the run

        if (command.startsWith("open")) {
            setenv("ORVANE_READER", hangingReader(f.dir).c_str(), 1);
            // Another volume, or a mask of the volume's size.
            const bool volume = command == "open";
            f.dialogs->openAnswers << QString::fromStdString(orvane::test::writeAnalyze(
                f.dir.path("other.hdr"), volume ? 24 : view->dimX, volume ? 20 : view->dimY,
                volume ? 9 : view->dimZ, [](int, int, int) { return 0.f; }));
        } else if (command == "filter") {
            f.dialogs->intAnswers << 2;
        }
        CancelPresser presser(f.window);
        if (command == "open") {
            f.window.openAct->trigger();
        } else if (command == "open binary") {
            f.window.openBinaryAct->trigger();
        } else if (command == "filter") {
            f.window.medianAct->trigger();
        } else if (command == "segment") {
            orvane::test::CapturedOutput quiet;
            emit f.window.segmentButton->released();
        } else {
            f.window.renderAct->trigger();
        }
        const qint64 ms = presser.press.clock.isValid() ? presser.press.clock.elapsed() : -1;
        unsetenv("ORVANE_READER");
        qInfo("%s: back %lld ms after Cancel", qPrintable(command), qlonglong(ms));

        QVERIFY(presser.press.pressed);
        QVERIFY(presser.press.panelEnabled);
        QVERIFY(presser.press.windowDisabled);
        if (command.startsWith("open")) {
            QVERIFY(processGone(f.dir));
        }
        // Nothing said, nothing shown, nothing changed.
        QCOMPARE(f.dialogs->messages.size(), 0);
        QCOMPARE(f.dialogs->shown.size(), 0);
        QCOMPARE(f.dialogs->unexpected, 0);
        QCOMPARE(view->ctVolume(), ct);
        QCOMPARE(view->maskVolume(), maskImage);
        QVERIFY(f.mask() == mask);
        QCOMPARE(view->seedCount, seeds);
        QCOMPARE(f.window.undoAct->isEnabled(), undo);
        QCOMPARE(f.window.redoAct->isEnabled(), redo);
        QVERIFY(!view->modified);
        QCOMPARE(f.window.windowTitle(), title);
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!f.window.findChild<CancelPanel *>()->isVisible());

        // The window works on as before: the same command again runs to its end.
        if (command == "filter") {
            f.dialogs->intAnswers << 2;
            f.window.medianAct->trigger();
            QCOMPARE(f.dialogs->messages.size(), 0);
            QVERIFY(f.mask() != mask);
            QVERIFY(f.window.undoAct->isEnabled());
        } else if (command == "open") {
            f.dialogs->openAnswers << QString::fromStdString(f.dir.path("other.hdr"));
            f.window.openAct->trigger();
            QCOMPARE(f.dialogs->messages.size(), 0);
            QCOMPARE(view->dimX, 24);
        }
    }
};

QTEST_MAIN(CancelTest)
#include "CancelTest.moc"
