// A second scan opened in the same window: it segments as in a fresh window, the previous
// scan's figures are gone, and the mask commands wait for a mask that fits.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <vector>

#include "CapturedOutput.h"
#include "MainWindow.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "SeedList.h"
#include "TestVolumes.h"

using orvane::test::CapturedOutput;
using orvane::test::ScratchDir;

namespace {

// Two chests of different sizes written once: the coarse phantom (160 x 160 x 64) and a
// smaller one (128 x 128 x 40) with the same anatomy.
struct Scans {
    ScratchDir dir;
    QString large, small;
    Scans() {
        large = QString::fromStdString(dir.path("large.hdr"));
        orvane::writeChestPhantom(orvane::test::makeCoarsePhantom(), large.toStdString());
        orvane::PhantomParams params;
        params.sizeX = params.sizeY = 128;
        params.sizeZ = 40;
        params.spacingX = params.spacingY = 0.7 * 512 / 128;
        params.spacingZ = 1.25 * 300 / 40;
        small = QString::fromStdString(dir.path("small.hdr"));
        orvane::writeChestPhantom(orvane::makeChestPhantom(params), small.toStdString());
    }
};

struct Window {
    MainWindow window;
    ScriptedDialogs *dialogs;
    Window() {
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
    }
    ScribbleArea *view() const { return window.scribbleArea; }
    void open(const QString &path) {
        window.openPath(path);
        QVERIFY(view()->fileName == path);
    }
    void segment() {
        CapturedOutput out;
        emit window.segmentButton->released();
    }
    std::vector<unsigned char> mask() const {
        const auto *m = view()->maskVolume();
        const auto *p = m->GetBufferPointer();
        return std::vector<unsigned char>(p, p + m->GetBufferedRegion().GetNumberOfPixels());
    }
    QString lastMessage() const {
        return dialogs->messages.isEmpty() ? QString() : dialogs->messages.last().text;
    }
};

// The mask and lung volume a fresh window gives for path.
struct Reference {
    std::vector<unsigned char> mask;
    float lungVolume = 0;
};

Reference freshRun(const QString &path) {
    Window w;
    w.open(path);
    w.segment();
    return {w.mask(), w.view()->lungVolume};
}

QList<QAction *> maskCommands(const MainWindow &w) {
    return {w.saveAct,   w.renderAct,   w.addSegAct,
            w.subSegAct, w.medianAct,   w.dilateAct,
            w.erodeAct,  w.gaussianAct, w.binaryHoleFillingAct,
            w.undoAct,   w.redoAct};
}

}  // namespace

class SecondScanTest : public QObject {
    Q_OBJECT

    Scans *scans = nullptr;

private slots:
    void initTestCase() { scans = new Scans; }
    void cleanupTestCase() { delete scans; }

    void secondScanSegmentsAsInAFreshWindow_data() {
        QTest::addColumn<bool>("largeFirst");
        QTest::newRow("larger scan first") << true;
        QTest::newRow("smaller scan first") << false;
    }
    void secondScanSegmentsAsInAFreshWindow() {
        QFETCH(bool, largeFirst);
        const QString first = largeFirst ? scans->large : scans->small;
        const QString second = largeFirst ? scans->small : scans->large;
        const Reference firstAlone = freshRun(first);
        const Reference secondAlone = freshRun(second);

        Window w;
        w.open(first);
        w.segment();
        QCOMPARE(w.lastMessage(), QString("The image has been segmented."));
        QVERIFY(w.mask() == firstAlone.mask);
        QCOMPARE(w.view()->lungVolume, firstAlone.lungVolume);
        // Something for undo to look at, so that the gate has a command to hold back.
        w.window.undoAct->setEnabled(true);

        w.open(second);
        QCOMPARE(w.view()->lungVolume, 0.0f);
        QVERIFY(w.view()->holdsMask());
        QVERIFY(!w.view()->maskFitsVolume());
        for (QAction *a : maskCommands(w.window)) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(w.window.binaryThresholdAct->isEnabled());
        QVERIFY(w.window.openBinaryAct->isEnabled());

        w.segment();
        QCOMPARE(w.dialogs->messages.last().icon, QMessageBox::Information);
        QCOMPARE(w.lastMessage(), QString("The image has been segmented."));
        QVERIFY(w.view()->maskFitsVolume());
        QVERIFY(w.mask() == secondAlone.mask);
        QCOMPARE(w.view()->lungVolume, secondAlone.lungVolume);
        for (QAction *a : {w.window.saveAct, w.window.renderAct, w.window.addSegAct,
                           w.window.subSegAct, w.window.medianAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        // The first scan's steps do not belong to this one: undo gives the empty mask of this
        // scan, from before its segmentation, and nothing older.
        QVERIFY(w.window.undoAct->isEnabled());
        const std::vector<unsigned char> segmented = w.mask();
        w.window.undoAct->trigger();
        QVERIFY(w.view()->maskFitsVolume());
        const std::vector<unsigned char> undone = w.mask();
        QVERIFY(std::all_of(undone.begin(), undone.end(), [](int v) { return v == 0; }));
        QVERIFY(!w.window.undoAct->isEnabled());
        w.window.redoAct->trigger();
        QVERIFY(w.mask() == segmented);
        // The overlay is drawn from the new mask.
        w.view()->renderSlice(w.view()->currentSlice);
        int lungPixels = 0;
        for (int y = 0; y < w.view()->dimY; ++y) {
            for (int x = 0; x < w.view()->dimX; ++x) {
                lungPixels += w.view()->image.pixel(x, y) == 0xFF0000C8u;
            }
        }
        QVERIFY(lungPixels > 0);
    }

    // The case users met: a real 512 x 512 scan after the phantom, and the other way round.
    void realScanAndPhantomInOneWindow() {
        const QString real = QString(ORVANE_SHARED_CT_DATA) + "/lungpetctdx_a0002/ct.hdr";
        if (!QFileInfo::exists(real)) {
            QSKIP("the shared real scan is absent");
        }
        const Reference realAlone = freshRun(real);
        const Reference phantomAlone = freshRun(scans->large);
        QVERIFY(realAlone.lungVolume > 0);
        for (bool realFirst : {false, true}) {
            Window w;
            w.open(realFirst ? real : scans->large);
            w.segment();
            w.open(realFirst ? scans->large : real);
            w.segment();
            QCOMPARE(w.lastMessage(), QString("The image has been segmented."));
            const Reference &alone = realFirst ? phantomAlone : realAlone;
            QVERIFY(w.mask() == alone.mask);
            QCOMPARE(w.view()->lungVolume, alone.lungVolume);
            qInfo("%s second: %.2f ml, as in a fresh window", realFirst ? "phantom" : "real scan",
                  double(w.view()->lungVolume));
        }
    }

    void sameSizeKeepsTheMaskAndItsCommands() {
        Window w;
        w.open(scans->large);
        w.segment();
        const std::vector<unsigned char> before = w.mask();
        w.open(scans->large);
        QVERIFY(w.view()->maskFitsVolume());
        QVERIFY(w.mask() == before);
        for (QAction *a : {w.window.saveAct, w.window.renderAct, w.window.addSegAct,
                           w.window.subSegAct, w.window.medianAct, w.window.erodeAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(!w.window.undoAct->isEnabled());
        QCOMPARE(w.view()->editMode, 0);
    }

    void openingClearsThePreviousFigures() {
        Window w;
        w.open(scans->small);
        w.view()->lungVolume = 3409.77f;
        w.view()->tracheaVolume = 37.9174f;
        w.open(scans->large);
        QCOMPARE(w.view()->lungVolume, 0.0f);
        QCOMPARE(w.view()->tracheaVolume, 0.0f);
        QVERIFY(w.view()->volumeTexts().isEmpty());
    }

    // A mask filter whose output was last asked for another size used to fail the next
    // update; after an open that size is forgotten.
    void aCommitOnTheNewVolumeTakesItsWholeSize() {
        Window w;
        w.open(scans->large);
        w.segment();
        w.open(scans->small);
        const auto size = w.view()->ctVolume()->GetBufferedRegion().GetSize();
        w.view()->commitMask(
            orvane::test::makeVolume(int(size[0]), int(size[1]), int(size[2]),
                                     [](int x, int, int) { return x < 3 ? 1.f : 0.f; }));
        QVERIFY(w.view()->maskFitsVolume());
        QCOMPARE(w.view()->maskVolume()->GetPixel({{2, 5, 7}}), 255);
        QCOMPARE(w.view()->maskVolume()->GetPixel({{3, 5, 7}}), 0);
    }

    // A mask saved from a fresh window on the small scan loads onto the small scan opened after
    // the large one was segmented: the same voxels, and the mask commands come back.
    void aMaskFileLoadsOntoTheSecondScan() {
        const QString saved = QString::fromStdString(scans->dir.path("small-mask.nii.gz"));
        std::vector<unsigned char> expected;
        {
            Window fresh;
            fresh.open(scans->small);
            fresh.segment();
            expected = fresh.mask();
            QVERIFY(fresh.view()->saveMask(saved));
        }
        Window w;
        w.open(scans->large);
        w.segment();
        w.open(scans->small);
        QVERIFY(!w.window.saveAct->isEnabled());
        w.dialogs->openAnswers << saved;
        const int messages = w.dialogs->messages.size();
        w.window.openBinaryAct->trigger();
        QCOMPARE(w.dialogs->messages.size(), messages);
        QVERIFY(w.view()->maskFitsVolume());
        QVERIFY(w.mask() == expected);
        for (QAction *a : {w.window.saveAct, w.window.renderAct, w.window.addSegAct,
                           w.window.subSegAct, w.window.medianAct, w.window.dilateAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
    }

    void aFailedRunSaysWhatWentWrongAndWhatToDo() {
        Window w;
        w.open(scans->small);
        // A trachea run from a seed in soft tissue finds nothing.
        w.window.tracheaCheck->setChecked(true);
        emit w.window.tracheaCheck->released();
        w.window.manualSeedCheck->setChecked(true);
        emit w.window.manualSeedCheck->released();
        w.view()->seedCount = 0;
        orvane::appendSeed(w.view()->seeds, w.view()->seedCount,
                           orvane::linearIndex({64, 64, 20}, 128, 128));
        w.segment();
        const ScriptedDialogs::Message m = w.dialogs->messages.last();
        QCOMPARE(m.icon, QMessageBox::Critical);
        QCOMPARE(m.title, QString("Segmentation failed"));
        QVERIFY2(m.text.startsWith("The trachea of small.hdr could not be segmented."),
                 qPrintable(m.text));
        QVERIFY2(m.text.contains("inside the trachea"), qPrintable(m.text));
        QVERIFY2(m.text.contains("Details: No trachea was found"), qPrintable(m.text));
    }
};

QTEST_MAIN(SecondScanTest)
#include "SecondScanTest.moc"
