/*
 * Runs lung and trachea segmentation through a real main window on generated chest scans and
 * checks the mask, volumes, messages and enabled commands afterwards. Fixture writes a phantom to
 * a scratch folder, opens it and installs scripted dialogs, which record messages and hand out
 * queued answers. A test then ticks boxes, clicks seeds, emits the segment button's released
 * signal and reads the result back from the ScribbleArea. In the mask 255 marks lung and 128 marks
 * trachea. Seeds outlive a run, so tests that need a known seed list empty it first or count from
 * what is already there.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <filesystem>

#include "AutomaticSeed.h"
#include "CapturedOutput.h"
#include "ChestPhantom.h"
#include "LumenSeeds.h"
#include "MainWindow.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"
#include "WindowSteps.h"

using orvane::test::ScratchDir;

namespace {

// The lines written to std::cout while alive.
class CapturedOutput : public orvane::test::CapturedOutput {
public:
    QStringList lines() const {
        // Empty parts are dropped, so the newline ending the last line adds no entry: "a\nb\n"
        // gives two lines, and no output gives an empty list.
        return QString::fromStdString(text()).split('\n', Qt::SkipEmptyParts);
    }
};

// A shown window with a phantom opened and its ground truth at hand; the working directory
// is a scratch folder, which trachea runs leave empty of files of theirs.
struct Fixture {
    // Declared first and so destroyed last: the window goes before the folder its scan was opened
    // from.
    ScratchDir dir;
    // Read while the members are initialised, before the constructor body changes the working
    // directory; the destructor needs the old value.
    QString previousDir = QDir::currentPath();
    orvane::Phantom phantom;
    MainWindow window;
    // Plain pointer for queueing answers and reading messages; Fixture does not delete it.
    ScriptedDialogs *dialogs;

    // The phantom made here is a temporary; the constructor it delegates to copies it into the
    // member, so it may be used for the whole life of the fixture.
    explicit Fixture(float lungHU = -870.0f, bool leftBronchusBlocked = false)
        : Fixture(orvane::test::makeCoarsePhantom(lungHU, leftBronchusBlocked)) {}
    // The steps depend on each other: the scan has to be on disk before it is opened, and the
    // working directory has to be the scratch folder before any run starts. The window is shown
    // because isVisible() is true only for widgets of a shown window, and some tests ask for it.
    explicit Fixture(const orvane::Phantom &made) : phantom(made) {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        QDir::setCurrent(QString::fromStdString(dir.root()));
        dialogs = orvane::test::showWithScriptedDialogs(window);
        window.openPath(QString::fromStdString(dir.path("chest.hdr")));
    }
    // The body of a destructor runs before the members are destroyed, so the process has left the
    // scratch folder by the time dir goes.
    ~Fixture() { QDir::setCurrent(previousDir); }

    ScribbleArea *view() const { return window.scribbleArea; }
    // Asks the view for its mask on each call, so it also reads the right volume if a run has put
    // a new one in place. GetPixel() does no range check: x, y and z must lie inside the volume.
    int mask(int x, int y, int z) const { return view()->maskVolume()->GetPixel({{x, y, z}}); }
    // Slice k from the neck end.
    int neck(int k) const { return orvane::test::neckSlice(phantom, k); }
    // Keeps only the column and row of the seed, so the caller has to click on the same slice z
    // for the point to lie in the trachea.
    QPoint tracheaPoint(int z) const {
        const orvane::VoxelIndex v = orvane::test::tracheaSeed(phantom, z);
        return QPoint(v.x, v.y);
    }
    // A click over slice pixel p of axial slice z.
    void clickSeed(int z, const QPoint &p) {
        // The slice is brought up first, because a click carries only a position in the view and
        // its depth comes from the slice on display. This holds for the axial view, where the
        // slider counts z.
        window.sliceSlider->setValue(z);
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint(p));
    }
    // A stroke over slice pixels from `from` to `to`.
    void stroke(const QPoint &from, const QPoint &to) {
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint(from));
        // The move is built by hand so that it reports the left button as held; NoButton is what
        // Qt expects as the changed button of a move. sendEvent() delivers it at once, so it
        // arrives between the press and the release.
        QMouseEvent move(QEvent::MouseMove, view()->widgetPoint(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view(), &move);
        QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint(to));
    }
    // Checks a box as a user would: the click toggles it and its release runs seedFlag().
    void check(QCheckBox *box) {
        // setChecked() emits toggled() but not released(), so the handler tied to the release
        // would not run without the second line.
        box->setChecked(true);
        emit box->released();
    }
    // Both boxes are ticked before the click, so that it is taken as a seed rather than as a brush
    // stroke. They stay ticked and the seed stays listed, so a further release of the segment
    // button repeats the trachea run.
    void trachea(const QPoint &at, int z) {
        check(window.tracheaCheck);
        check(window.manualSeedCheck);
        clickSeed(z, at);
        emit window.segmentButton->released();
    }
    // With no message yet this is an empty string, so a comparison fails in the ordinary way
    // instead of reading the end of an empty list.
    QString lastMessage() const {
        return dialogs->messages.isEmpty() ? QString() : dialogs->messages.last().text;
    }
};

}  // namespace

// Qt Test calls each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the test it is named after. The class has no fields: each test builds its own window,
// so the tests may run alone or in any order.
class SegmentationTest : public QObject {
    Q_OBJECT

private slots:
    void automaticLungRunSegmentsTheLungs() {
        Fixture f;
        // A copy of all 160 x 160 x 64 = 1638400 voxels as loaded. It serves twice: for the
        // intensities expected in the printed lines and to show that the run did not alter the
        // scan.
        const std::vector<float> before(f.view()->ctVolume()->GetBufferPointer(),
                                        f.view()->ctVolume()->GetBufferPointer() + 160 * 160 * 64);
        // Capturing begins after the scan is open, so what opening may print is not counted as
        // seed lines.
        CapturedOutput out;
        emit f.window.segmentButton->released();

        QCOMPARE(f.lastMessage(), QString("The image has been segmented."));
        QCOMPARE(f.dialogs->messages.last().title, QString("Finished"));
        // One line per seed, in the order used: the darkest voxel in the rib cage first, then
        // one in each other lung region of the middle slice.
        const QStringList lines = out.lines();
        // One seed for each lung is the least that can be expected; more are allowed, since the
        // airways can form a region of their own in the slice.
        QVERIFY(f.view()->seedCount >= 2);
        QCOMPARE(lines.size(), f.view()->seedCount);
        // The search is repeated on the volume as it is after the run. Equal results need both the
        // same search and an unchanged scan.
        QCOMPARE(f.view()->seeds[0], orvane::findAutomaticSeed(f.view()->ctVolume()).linearIndex);
        for (int i = 0; i < f.view()->seedCount; ++i) {
            // A seed is stored as the single number x + 160 * (y + 160 * z) and has to be split
            // with the width and height of this scan. Other sizes would give another voxel without
            // any error.
            const auto seed = orvane::decodeSeed(f.view()->seeds[i], 160, 160);
            QCOMPARE(lines[i], QString("%1 %2 %3: %4")
                                   .arg(seed.x)
                                   .arg(seed.y)
                                   .arg(seed.z)
                                   .arg(int(before[f.view()->seeds[i]])));
            // The scan has 64 slices, so the middle one is 64 / 2 = 32.
            QCOMPARE(seed.z, 32);
            // The trachea is accepted too: it is air inside the rib cage, and the darkest voxel
            // may well lie there.
            QVERIFY(f.phantom.lungs->GetPixel({{seed.x, seed.y, seed.z}}) ||
                    f.phantom.trachea->GetPixel({{seed.x, seed.y, seed.z}}));
        }

        // The automatic seed step leaves the CT volume as loaded.
        QVERIFY(std::equal(before.begin(), before.end(), f.view()->ctVolume()->GetBufferPointer()));

        const double lungDice = orvane::test::dice(f.view()->maskVolume(), 255, f.phantom.lungs);
        // Logged for comparison only; the check below applies to the figure that counts the
        // vessels as lung.
        const double parenchymaDice =
            orvane::test::dice(f.view()->maskVolume(), 255, f.phantom.lungsWithoutVessels);
        qInfo("lung Dice %.4f (vessels included), %.4f (without vessels)", lungDice,
              parenchymaDice);
        QVERIFY(lungDice > 0.9);

        ScribbleArea *view = f.view();
        QVERIFY(view->segmented);
        QCOMPARE(view->editMode, 1);
        QVERIFY(view->modified);
        QVERIFY(view->lungVolume > 0);
        // The stored figure has to match one computed afresh from the mask, so a volume left over
        // from before the last change of the mask would show up here.
        QCOMPARE(view->lungVolume, view->computeLungVolume());
        for (QAction *a : {f.window.saveAct, f.window.renderAct, f.window.addSegAct,
                           f.window.subSegAct, f.window.clearAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(f.window.tracheaCheck->isVisible());
        // A run disables the window and sets an override cursor. Both have to be undone at its
        // end, or the user is left with a window that takes no input.
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // A run appends its automatic seeds to the list without emptying it, so the second one doubles
    // the count: 2 seeds become 4, printed as the same pair twice. The mask, in contrast, is built
    // anew, which is why the painted voxel is gone.
    void secondRunPrintsTheSeedTwiceAndDropsPaintedEdits() {
        Fixture f;
        emit f.window.segmentButton->released();
        // Paint outside the lungs, then segment again.
        f.view()->editMode = 1;
        f.window.sliceSlider->setValue(32);
        f.stroke(QPoint(80, 10), QPoint(82, 10));
        // Shows that the stroke did reach the mask; without this the final check for 0 would pass
        // even if nothing had been painted.
        QCOMPARE(f.mask(82, 10, 32), 255);

        const int first = f.view()->seedCount;
        CapturedOutput out;
        emit f.window.segmentButton->released();
        QCOMPARE(f.view()->seedCount, 2 * first);
        QCOMPARE(out.lines().size(), 2 * first);
        // Splits the output in halves: the lines before index first and those from it on have to
        // be equal, in the same order.
        QCOMPARE(out.lines().mid(0, first), out.lines().mid(first));
        QCOMPARE(f.mask(82, 10, 32), 0);
    }

    // Phantoms whose airways reach both lungs, and one whose left bronchus ends blind.
    void bothLungsFromTheAutomaticSeeds_data() {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("bronchi open into both lungs") << false;
        QTest::newRow("left bronchus blocked") << true;
    }
    void bothLungsFromTheAutomaticSeeds() {
        QFETCH(bool, blocked);
        Fixture f(-870.0f, blocked);
        emit f.window.segmentButton->released();
        QCOMPARE(f.lastMessage(), QString("The image has been segmented."));
        const double dice = orvane::test::dice(f.view()->maskVolume(), 255, f.phantom.lungs);
        qInfo("%d seeds, %.1f ml, lung Dice %.4f", f.view()->seedCount, f.view()->lungVolume, dice);
        // The bound is high enough to notice a missing lung. With two lungs of equal size and only
        // one found, Dice is 2 * 0.5 / (0.5 + 1) = 0.67, far below 0.95.
        QVERIFY(dice > 0.95);
    }

    void noSeedFoundIsSaidWithItsReason() {
        ScratchDir dir;
        // Each voxel is soft tissue at 30 HU, so there is no air to find. With 8 slices the middle
        // one is 8 / 2 = 4, the number the message has to name.
        const auto path = orvane::test::writeAnalyze(dir.path("tissue.hdr"), 64, 64, 8,
                                                     [](int, int, int) { return 30.f; });
        MainWindow window;
        auto scripted = std::make_unique<ScriptedDialogs>();
        // The pointer is taken before the move, which leaves the unique_ptr null. The window owns
        // the dialogs from then on, so the pointer is good only while the window lives.
        ScriptedDialogs *dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.openPath(QString::fromStdString(path));
        CapturedOutput out;
        emit window.segmentButton->released();
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].icon, QMessageBox::Critical);
        QCOMPARE(dialogs->messages[0].title, QString("No Seed Found"));
        QVERIFY2(dialogs->messages[0].text.contains(
                     "slice 4, the middle one, holds no air inside the body"),
                 qPrintable(dialogs->messages[0].text));
        QVERIFY(dialogs->messages[0].text.contains("Manual Seed Select."));
        // A run that stops for want of a seed leaves no trace: nothing printed, no seed listed,
        // and saving still disabled because there is no mask worth saving.
        QVERIFY(out.lines().isEmpty());
        QVERIFY(!window.scribbleArea->segmented);
        QCOMPARE(window.scribbleArea->seedCount, 0);
        QVERIFY(!window.saveAct->isEnabled());
        QVERIFY(window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // A seed clicked beside the body grows the air around it: the user's choice, so the run
    // goes ahead and its message warns of it. An automatic run whose mask would be that air is
    // refused and leaves the mask and the seeds.
    void aMaskInTheAirAroundTheBodyIsWarnedOfOrRefused() {
        Fixture f;
        emit f.window.segmentButton->released();
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Information);
        const orvane::MaskImage *mask = f.view()->maskVolume();
        const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
        // The values are copied, because the mask itself may be written to or replaced by the runs
        // that follow.
        const std::vector<unsigned char> lungs(mask->GetBufferPointer(),
                                               mask->GetBufferPointer() + n);
        const int seedCount = f.view()->seedCount;
        // Segment's range keeps automatic seeds in the lungs; a wide one grows them out.
        bool refused = false;
        // doFC() is called directly, not through the button, so that the exception itself reaches
        // the test and its type can be checked. An exception of another type is not caught here
        // and fails the test.
        try {
            f.view()->doFC(-600, 300);
        } catch (const orvane::LungMaskOutsideBody &) {
            refused = true;
        }
        QVERIFY(refused);
        // The refusal has to come before anything is kept: the lungs of the first run are still
        // there, and the seeds tried for this run are not in the list.
        QVERIFY(std::equal(lungs.begin(), lungs.end(), f.view()->maskVolume()->GetBufferPointer()));
        QCOMPARE(f.view()->seedCount, seedCount);

        f.check(f.window.manualSeedCheck);
        // Forgets the automatic seeds of the first run. Only the first seedCount entries of the
        // array are in use, so setting the count is enough, and the click below becomes the sole
        // seed.
        f.view()->seedCount = 0;
        // Column 3 of 160 lies in the air beside the body, halfway down the slice.
        f.clickSeed(32, QPoint(3, 80));
        QCOMPARE(f.view()->seedCount, 1);
        emit f.window.segmentButton->released();
        const auto &message = f.dialogs->messages.last();
        QCOMPARE(message.icon, QMessageBox::Warning);
        QCOMPARE(message.title, QString("Finished"));
        QVERIFY2(message.text.startsWith("The image has been segmented.\n\nWarning: the lung "
                                         "mask reaches the edge of the image"),
                 qPrintable(message.text));
        // The clicked voxel is part of the mask, so the warning came with a result and not in
        // place of one.
        QCOMPARE(f.mask(3, 80, 32), 255);
        QVERIFY(f.window.saveAct->isEnabled());
    }

    void manualRunsWithoutSeedsAreRefused() {
        Fixture f;
        f.check(f.window.manualSeedCheck);
        CapturedOutput out;
        emit f.window.segmentButton->released();
        // One message also means that opening the scan raised none; the checks on index 0 rely on
        // that.
        QCOMPARE(f.dialogs->messages.size(), 1);
        QCOMPARE(f.dialogs->messages[0].icon, QMessageBox::Critical);
        QCOMPARE(f.dialogs->messages[0].title, QString("No Input Seed!!"));
        QVERIFY(out.lines().isEmpty());
        QVERIFY(!f.view()->segmented);

        // The trachea box alone: without a click the run is refused with the way to place
        // seeds; a click then places a trachea seed and the run finds the trachea.
        f.window.manualSeedCheck->setChecked(false);
        // Emitted by hand, since setChecked() alone does not run the handler of the release. With
        // this box off, only the trachea box decides what the button does.
        emit f.window.manualSeedCheck->released();
        f.window.tracheaCheck->setChecked(true);
        emit f.window.tracheaCheck->released();
        QCOMPARE(f.window.segmentButton->text(), QString("Segment Trachea"));
        emit f.window.segmentButton->released();
        QCOMPARE(f.dialogs->messages.last().title, QString("No Input Seed!!"));
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Critical);
        const QString advice = f.dialogs->messages.last().text;
        // A trachea run has no automatic seed to fall back on, so advice that mentions one would
        // lead the user nowhere.
        QVERIFY2(!advice.contains("automatic"), qPrintable(advice));
        QVERIFY2(advice.contains("Click one or more seeds"), qPrintable(advice));
        QVERIFY2(advice.contains("trachea"), qPrintable(advice));
        QVERIFY(!f.view()->tracheaVolume);
        // The manual box is off by now: with the trachea box ticked, a click places a seed by
        // itself.
        f.clickSeed(f.neck(5), f.tracheaPoint(f.neck(5)));
        QCOMPARE(f.view()->seedCount, 1);
        emit f.window.segmentButton->released();
        QCOMPARE(f.lastMessage(), QString("Trachea has been segmented."));
        QVERIFY(f.view()->tracheaVolume > 0);
        // The mask is on display: Clear Segmentation is not checked.
        QVERIFY(!f.window.clearAct->isChecked());
        QVERIFY(f.view()->segmented);
    }

    // A lung mask saved earlier and opened again takes the trachea too.
    void tracheaRunOnALoadedLungMask() {
        Fixture f;
        emit f.window.segmentButton->released();
        const std::string saved = f.dir.path("lungs.hdr");
        QVERIFY(f.view()->saveMask(QString::fromStdString(saved)));
        // Opening the scan again takes it back to the state without a segmentation, which hides
        // the trachea box. Only then does its return below prove that loading the mask brought it
        // back.
        f.window.openPath(QString::fromStdString(f.dir.path("chest.hdr")));
        QVERIFY(f.window.tracheaCheck->isHidden());
        // The answer has to be queued before the action is triggered, because the file dialog asks
        // for it during the trigger.
        f.dialogs->openAnswers << QString::fromStdString(saved);
        f.window.openBinaryAct->trigger();
        QVERIFY(!f.window.tracheaCheck->isHidden());
        f.trachea(f.tracheaPoint(f.neck(5)), f.neck(5));
        QCOMPARE(f.lastMessage(), QString("Trachea has been segmented."));
        QVERIFY(f.view()->tracheaVolume > 0);
        // Both labels are counted, since the trachea run has to add its 128 marks without wiping
        // the 255 of the loaded lungs.
        int lungs = 0, trachea = 0;
        for (int z = 0; z < 64; ++z) {
            for (int y = 0; y < 160; ++y) {
                for (int x = 0; x < 160; ++x) {
                    lungs += f.mask(x, y, z) == 255;
                    trachea += f.mask(x, y, z) == 128;
                }
            }
        }
        QVERIFY(lungs > 0);
        QVERIFY(trachea > 0);
    }

    // A long run pumps events: they arrive while the window refuses input.
    void windowIsDisabledWhileTheRunPumpsEvents() {
        ScratchDir dir;
        // Lung all through but a frame of tissue, the body the seed step looks inside.
        const auto path =
            orvane::test::writeAnalyze(dir.path("flat.hdr"), 256, 256, 128, [](int x, int y, int) {
                // The tissue frame is 8 voxels wide: columns 0 to 7 and 248 to 255, and the same
                // rows. The remaining 240 x 240 voxels of each slice are lung, which gives the run
                // enough work to pump events.
                return x < 8 || y < 8 || x >= 248 || y >= 248 ? 40.f : -870.f;
            });
        MainWindow window;
        auto scripted = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs *dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.openPath(QString::fromStdString(path));
        int pumped = 0;
        // Starts as true and is only ever combined with "and", so one tick that finds the window
        // disabled makes it false for good. Without any tick it stays true and the check below
        // fails.
        bool enabledDuringRun = true;
        QSignalSpy progress(window.scribbleArea->progressBar, &QProgressBar::valueChanged);
        QTimer probe;
        // A timer with interval 0 fires whenever events are processed, so it ticks each time the
        // run pumps them.
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The override cursor serves as the sign that a run is going on. Ticks before or after
            // it would find the window enabled and must not count.
            if (!QApplication::overrideCursor()) {
                return;  // not inside the run
            }
            ++pumped;
            enabledDuringRun = enabledDuringRun && window.isEnabled();
        });
        probe.start();
        CapturedOutput out;
        // The signal is handled before emit returns, so the ticks counted meanwhile can only come
        // from events processed inside that call.
        emit window.segmentButton->released();
        probe.stop();
        QVERIFY(pumped > 0);
        QVERIFY(!enabledDuringRun);
        QVERIFY(window.isEnabled());
        QCOMPARE(dialogs->messages.last().text, QString("The image has been segmented."));
        QVERIFY(progress.count() > 0);
    }

    void fullSeedListTakesNoAutomaticSeed() {
        Fixture f;
        // The list holds at most 100 seeds. With all of them taken, the automatic search has no
        // room to append, so the count stays at 100 and just these are printed.
        f.view()->seedCount = 100;
        for (int &s : f.view()->seeds) {
            // Voxel (80, 80, 32) as a single number: 80 + 160 * (80 + 160 * 32) = 832080. The same
            // voxel a hundred times is allowed; the list does not look for duplicates.
            s = 80 + 160 * (80 + 160 * 32);
        }
        CapturedOutput out;
        emit f.window.segmentButton->released();
        QCOMPARE(f.view()->seedCount, 100);
        QCOMPARE(out.lines().size(), 100);
    }

    void tracheaRunMarksTheTrachea_data() {
        QTest::addColumn<float>("lungHU");
        QTest::newRow("dark parenchyma, the drop rule fires") << -950.0f;
        QTest::newRow("inspiration, the fallback takes over") << -870.0f;
    }
    void tracheaRunMarksTheTrachea() {
        QFETCH(float, lungHU);
        Fixture f(lungHU);
        emit f.window.segmentButton->released();
        // Kept for the comparison further down, because the trachea run updates the lung volume in
        // the view.
        const float lungVolume = f.view()->lungVolume;
        const QPoint at = f.tracheaPoint(f.neck(5));
        // A negative column would mean that there is no trachea voxel to click on this slice, so
        // the test stops here and not with a puzzling message from the run.
        QVERIFY(at.x() >= 0);
        f.trachea(at, f.neck(5));

        QCOMPARE(f.lastMessage(), QString("Trachea has been segmented."));
        QVERIFY(!f.window.clearAct->isChecked());  // the mask is on display
        for (QAction *a :
             {f.window.saveAct, f.window.renderAct, f.window.addSegAct, f.window.subSegAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(f.window.tracheaCheck->isVisible());
        QCOMPARE(f.window.segmentButton->text(), QString("Segment Trachea"));
        QCOMPARE(f.view()->editMode, 1);
        QVERIFY(f.view()->segmented);
        QVERIFY(f.view()->modified);
        QVERIFY(f.view()->tracheaVolume > 1);
        // The marks lie in the airways (or the lungs they open into), nowhere else.
        std::size_t marked = 0, inAir = 0;
        for (int z = 0; z < 64; ++z) {
            for (int y = 0; y < 160; ++y) {
                for (int x = 0; x < 160; ++x) {
                    if (f.mask(x, y, z) == 128) {
                        ++marked;
                        // A mark in a lung counts as correct here, since the bronchi open into the
                        // lungs and have no wall at that point.
                        inAir += f.phantom.trachea->GetPixel({{x, y, z}}) ||
                                 f.phantom.lungs->GetPixel({{x, y, z}});
                    }
                }
            }
        }
        QVERIFY(marked > 0);
        // Leaves 5 percent for voxels at the airway walls: of 1000 marks, 50 may lie outside the
        // air.
        QVERIFY(inAir >= 0.95 * marked);
        // The object stays in memory: the working folder holds only the phantom.
        QCOMPARE(QDir(QString::fromStdString(f.dir.root()))
                     .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                     .size(),
                 6);
        const double tracheaDice =
            orvane::test::dice(f.view()->maskVolume(), 128, f.phantom.trachea);
        qInfo("lung HU %.0f: trachea Dice %.4f, %.2f ml", lungHU, tracheaDice,
              f.view()->tracheaVolume);
        // Marks that run on into the lungs passed the check above but lower this figure, which
        // compares with the airways alone. That is why the bound is so much looser than the one
        // for the lungs.
        QVERIFY(tracheaDice > 0.2);
        // Lungs outside the trachea keep 255 and the lung volume counts only them.
        QVERIFY(f.view()->lungVolume <= lungVolume);
        // Voxels that change from 255 to 128 leave the lung volume, so it may shrink, but by less
        // than a tenth: from 3000 ml it has to stay above 2700.
        QVERIFY(f.view()->lungVolume > 0.9f * lungVolume);

        // The same seeds again give the same volume.
        const float first = f.view()->tracheaVolume;
        // The boxes are still ticked and the seed is still listed, so this repeats the run without
        // another click.
        emit f.window.segmentButton->released();
        QCOMPARE(f.view()->tracheaVolume, first);
        // The volume is that of every trachea mark drawn, also of marks an earlier run left.
        f.view()->maskVolume()->SetPixel({{2, 2, 2}}, 128);
        // The voxel set to 128 by hand lies in a corner outside the body, where the run itself
        // puts no mark. The run leaves it in place, so it has to appear in the volume.
        emit f.window.segmentButton->released();
        // Computed from the mask as number of marks times voxel volume, with 1000 cubic
        // millimetres to the millilitre: 1000 voxels of 2 x 2 x 5 mm would be 20 ml.
        QCOMPARE(f.view()->tracheaVolume,
                 orvane::voxelsToMillilitres(orvane::countLabel(f.view()->maskVolume(), 128),
                                             f.view()->ctVolume()->GetSpacing()));
        QVERIFY(f.view()->tracheaVolume > first);
    }

    // Clicks anywhere in a noisy lumen (spread 50 HU, streaks near the neck) find one trachea,
    // after a lung run and on a lung mask opened from a file.
    void clickedSeedsOfANoisyLumenGiveOneTrachea_data() {
        QTest::addColumn<bool>("maskFromFile");
        QTest::newRow("after Segment") << false;
        QTest::newRow("after Open Binary") << true;
    }
    void clickedSeedsOfANoisyLumenGiveOneTrachea() {
        QFETCH(bool, maskFromFile);
        orvane::PhantomParams noisy;
        noisy.lumenNoiseHU = 50.0f;
        noisy.tracheaStreaks = true;
        Fixture f(orvane::test::makeCoarsePhantom(noisy));
        emit f.window.segmentButton->released();
        // Saving, reopening the scan and loading the file replaces the mask in memory by one from
        // disk. Apart from that, both rows go through the same steps.
        if (maskFromFile) {
            const std::string saved = f.dir.path("lungs.hdr");
            QVERIFY(f.view()->saveMask(QString::fromStdString(saved)));
            f.window.openPath(QString::fromStdString(f.dir.path("chest.hdr")));
            f.dialogs->openAnswers << QString::fromStdString(saved);
            f.window.openBinaryAct->trigger();
        }
        const std::vector<orvane::test::LumenSeed> seeds =
            orvane::test::lumenSeeds(f.view()->ctVolume(), 4);
        // Makes sure that there are enough clicks to compare. It also keeps the list of volumes
        // from being empty, in which case there would be no smallest or largest value to read
        // below.
        QVERIFY(seeds.size() >= 8);
        std::vector<float> volumes;
        for (const orvane::test::LumenSeed &s : seeds) {
            // Ticking the box afresh forgets the last run's seeds.
            f.window.tracheaCheck->setChecked(false);
            emit f.window.tracheaCheck->released();
            f.check(f.window.tracheaCheck);
            f.clickSeed(s.at.z, QPoint(s.at.x, s.at.y));
            // Confirms that the seed of the previous round is gone, so each run starts from this
            // click alone.
            QCOMPARE(f.view()->seedCount, 1);
            emit f.window.segmentButton->released();
            QVERIFY2(f.lastMessage() == "Trachea has been segmented.",
                     qPrintable(QString("%1 at %2,%3,%4: %5")
                                    .arg(s.kind)
                                    .arg(s.at.x)
                                    .arg(s.at.y)
                                    .arg(s.at.z)
                                    .arg(f.lastMessage())));
            volumes.push_back(f.view()->tracheaVolume);
            bool shown = false;
            for (const auto &t : f.view()->volumeTexts()) {
                // One matching text is enough, since the lung volume may be listed next to it. The
                // number has six significant digits, so 12.34567 is expected as "12.3457".
                shown |=
                    t.text ==
                    "Trachea volume = " + QString::number(f.view()->tracheaVolume, 'g', 6) + " ml";
            }
            QVERIFY(shown);
        }
        const auto [lo, hi] = std::minmax_element(volumes.begin(), volumes.end());
        qInfo("%zu seeds: %.2f..%.2f ml, Dice %.3f", volumes.size(), *lo, *hi,
              orvane::test::dice(f.view()->maskVolume(), 128, f.phantom.trachea));
        // The largest volume may exceed the smallest by 1 percent: with 30 ml as the smallest, up
        // to 30.3 ml passes.
        QVERIFY(*hi <= *lo * 1.01f);
    }

    // Each seed is marked on its slice in every view, through the flips, until cleared.
    void seedMarkersFollowTheirSlicesAndAreCleared() {
        Fixture f;
        f.check(f.window.manualSeedCheck);
        const int z = f.neck(5);
        const QPoint at = f.tracheaPoint(z);
        f.clickSeed(z, at);
        // Compares the whole list, so a second marker would fail the test as surely as a misplaced
        // one.
        QCOMPARE(f.view()->seedMarkers(), QVector<QPoint>{f.view()->widgetPoint(at)});
        // The ring is drawn in the view's own pixels, off the seed by its radius.
        const QImage shot = f.view()->grab().toImage();
        // Four pixels to the right of the seed is a point on the ring. The scan is drawn in grey,
        // where red equals blue, so no grey pixel can have blue above 150 and red below 100 at
        // once.
        const QColor ring = shot.pixelColor(f.view()->widgetPoint(at) + QPoint(4, 0));
        QVERIFY2(ring.blue() > 150 && ring.red() < 100, qPrintable(ring.name()));

        f.window.sliceSlider->setValue(z + 1);
        QVERIFY(f.view()->seedMarkers().isEmpty());
        f.window.sliceSlider->setValue(z);
        QCOMPARE(f.view()->seedMarkers().size(), 1);

        // Coronal: on slice y, in the seed's column and z's row.
        f.window.coronalAct->trigger();
        // The slider is set after the change of view, because from then on it counts y and no
        // longer z.
        f.window.sliceSlider->setValue(at.y());
        const QVector<QPoint> coronal = f.view()->seedMarkers();
        QCOMPARE(coronal.size(), 1);
        // The marker is turned back into a voxel with voxelAt(), so the test need not know how the
        // view scales z or which end of the scan it draws at the top.
        QCOMPARE(f.view()->voxelAt(coronal[0]).x, at.x());
        QCOMPARE(f.view()->voxelAt(coronal[0]).z, z);
        // Sagittal: on slice x, in the seed's row y as its column.
        f.window.sagittalAct->trigger();
        f.window.sliceSlider->setValue(at.x());
        const QVector<QPoint> sagittal = f.view()->seedMarkers();
        QCOMPARE(sagittal.size(), 1);
        QCOMPARE(f.view()->voxelAt(sagittal[0]).y, at.y());
        QCOMPARE(f.view()->voxelAt(sagittal[0]).z, z);

        f.window.axialAct->trigger();
        f.window.sliceSlider->setValue(z);
        f.window.flipHorizontalAct->trigger();
        // A horizontal flip sends column x to 159 - x: a seed in column 70 is drawn in column 89,
        // on the same row.
        QCOMPARE(f.view()->seedMarkers(),
                 QVector<QPoint>{f.view()->widgetPoint(QPoint(160 - 1 - at.x(), at.y()))});
        // Only the drawing is mirrored. The voxel under the moved marker is still the one that was
        // clicked, so a run after a flip grows from the right place.
        const orvane::VoxelIndex under = f.view()->voxelAt(f.view()->seedMarkers()[0]);
        QCOMPARE(QPoint(under.x, under.y), at);

        f.window.clearSeedsAct->trigger();
        QCOMPARE(f.view()->seedCount, 0);
        QVERIFY(f.view()->seedMarkers().isEmpty());
        // The manual box is still ticked, so an empty list leads to the refusal and not to an
        // automatic seed.
        emit f.window.segmentButton->released();
        QCOMPARE(f.dialogs->messages.last().title, QString("No Input Seed!!"));
    }

    // A mask that no longer holds the trachea label says no trachea volume.
    void tracheaVolumeGoesWithTheLabel_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("lung run") << "lung run";
        QTest::newRow("median") << "median";
        QTest::newRow("gaussian") << "gaussian";
        QTest::newRow("threshold") << "threshold";
        QTest::newRow("undo") << "undo";
    }
    void tracheaVolumeGoesWithTheLabel() {
        QFETCH(QString, step);
        Fixture f;
        emit f.window.segmentButton->released();
        if (step == "undo") {
            // The filter is applied while the mask holds no trachea mark yet, so the steps undo
            // can go back to are free of label 128.
            f.dialogs->intAnswers << 0;
            f.window.medianAct->trigger();
        }
        f.trachea(f.tracheaPoint(f.neck(5)), f.neck(5));
        QVERIFY(f.view()->tracheaVolume > 1);

        if (step == "lung run") {
            // Both boxes have to go: with the trachea box ticked the button would start another
            // trachea run, and with the manual box ticked it would use the listed seeds or ask for
            // some.
            f.window.tracheaCheck->setChecked(false);
            emit f.window.tracheaCheck->released();
            f.window.manualSeedCheck->setChecked(false);
            emit f.window.manualSeedCheck->released();
            CapturedOutput quiet;
            emit f.window.segmentButton->released();
        } else if (step == "median" || step == "gaussian") {
            f.dialogs->intAnswers << 1;
            (step == "median" ? f.window.medianAct : f.window.gaussianAct)->trigger();
        } else if (step == "threshold") {
            orvane::test::thresholdThroughTheDialog(f.window, *f.dialogs, -1100, -900);
        } else {
            f.window.undoAct->trigger();
        }
        // The cast is needed because QCOMPARE wants both sides to have the same type, and
        // countLabel() returns a 64-bit count.
        QCOMPARE(orvane::countLabel(f.view()->maskVolume(), 128), std::int64_t(0));
        // QCOMPARE allows floats a small relative difference, but against 0 that margin is 0 too,
        // so only an exact zero passes.
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
        // Other texts, such as the lung volume, may remain; only the trachea line has to be gone.
        for (const auto &t : f.view()->volumeTexts()) {
            QVERIFY2(!t.text.startsWith("Trachea"), qPrintable(t.text));
        }
    }

    void uncheckingExtractTracheaGoesBackToLungs() {
        Fixture f;
        emit f.window.segmentButton->released();
        f.check(f.window.tracheaCheck);
        QVERIFY(f.view()->tracheaMode);
        f.window.tracheaCheck->setChecked(false);
        emit f.window.tracheaCheck->released();
        QVERIFY(!f.view()->tracheaMode);
        QCOMPARE(f.window.segmentButton->text(), QString("Segment"));

        // The second way out of the trachea mode: the box is still ticked when the scan is opened,
        // and opening has to reset the mode, the box and the button text together.
        f.check(f.window.tracheaCheck);
        f.window.openPath(QString::fromStdString(f.dir.path("chest.hdr")));
        QVERIFY(!f.view()->tracheaMode);
        QVERIFY(!f.window.tracheaCheck->isChecked());
        QCOMPARE(f.window.segmentButton->text(), QString("Segment"));
    }

    // What the working folder holds does not matter: a folder named as the object file of old
    // stands in the way of nothing.
    void tracheaRunWritesNothingIntoTheWorkingFolder() {
        Fixture f;
        emit f.window.segmentButton->released();
        // With a folder of this name in place no file can be written under it. A run that tried
        // would fail or leave something behind, and the checks below look for both.
        std::filesystem::create_directory(f.dir.path("outhis.hdr"));
        f.trachea(f.tracheaPoint(f.neck(5)), f.neck(5));
        QCOMPARE(f.lastMessage(), QString("Trachea has been segmented."));
        QVERIFY(std::filesystem::is_empty(f.dir.path("outhis.hdr")));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(f.dir.path("outhis.img"))));
    }

    void failedTracheaRunKeepsTheMaskAndRestoresTheWindow() {
        Fixture f;
        emit f.window.segmentButton->released();
        const unsigned char *m = f.view()->maskVolume()->GetBufferPointer();
        // A copy of the lung mask before the failing run, to be compared voxel by voxel
        // afterwards.
        const std::vector<unsigned char> before(m, m + 160 * 160 * 64);
        f.trachea(QPoint(80, 80), 32);  // mediastinum: no trachea there
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Critical);
        QVERIFY2(f.lastMessage().contains("No trachea"), qPrintable(f.lastMessage()));
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(
            std::equal(before.begin(), before.end(), f.view()->maskVolume()->GetBufferPointer()));
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
        // The view is given back: overlay shown, painting on, the mark and the bar cleared.
        QVERIFY(f.view()->progressBar->isHidden());
        QVERIFY(!f.window.clearAct->isChecked());
        QCOMPARE(f.view()->editMode, 1);
        QVERIFY(f.view()->segmented);
        QVERIFY(f.view()->seedMode);  // the manual box is still checked
        const int z = f.view()->currentSlice;
        bool overlaid = false;
        for (int y = 0; y < 160 && !overlaid; ++y) {
            for (int x = 0; x < 160 && !overlaid; ++x) {
                if (f.mask(x, y, z) == 255) {
                    const QRgb p = f.view()->image.pixel(x, y);
                    // The scan is drawn in grey with red equal to blue, so a difference between
                    // the two at a lung voxel can only come from the overlay. One such pixel is
                    // enough and ends both loops.
                    overlaid = qRed(p) != qBlue(p);
                }
            }
        }
        QVERIFY(overlaid);
        // A stroke edits the mask again.
        f.window.addSegAct->trigger();
        f.stroke(QPoint(80, 4), QPoint(82, 4));
        // Row 4 lies well away from the lungs, so the 255 at the end of the stroke comes from the
        // brush. It shows that the click mode of the failed run no longer takes the mouse.
        QCOMPARE(f.mask(82, 4, z), 255);
    }

    void aSeedInTheAirAroundTheBodyFindsNoTrachea() {
        Fixture f;
        emit f.window.segmentButton->released();
        const unsigned char *m = f.view()->maskVolume()->GetBufferPointer();
        const std::vector<unsigned char> before(m, m + 160 * 160 * 64);
        const int z = orvane::test::neckSlice(f.phantom, 5);
        // The corner voxel is as dark as the inside of the trachea, so intensity alone cannot rule
        // it out; the run has to notice that this air lies around the body.
        f.trachea(QPoint(3, 3), z);
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Critical);
        QVERIFY2(f.lastMessage().contains("No trachea"), qPrintable(f.lastMessage()));
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
        QVERIFY(
            std::equal(before.begin(), before.end(), f.view()->maskVolume()->GetBufferPointer()));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(f.dir.path("outhis.hdr"))));
    }

    // The counterpart to the seed in outside air: here growth cannot even begin, yet the user gets
    // the same message and the trachea volume stays at 0.
    void aSeedInSoftTissueFindsNoTrachea() {
        Fixture f;
        emit f.window.segmentButton->released();
        f.trachea(QPoint(80, 80), 32);  // mediastinum: no neighbour is like air
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Critical);
        QVERIFY(f.lastMessage().contains("No trachea"));
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots. The include
// after it brings in the meta-object code, needed here because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(SegmentationTest)
#include "SegmentationTest.moc"
