// Sequences of commands through the real window that once lost, reverted or corrupted the
// user's mask: the prompts before a command replaces it, undo and redo over every kind of
// change with the trachea label, masks of any name, and files that are no masks.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include <algorithm>
#include <filesystem>

#include "CapturedOutput.h"
#include "ChestPhantom.h"
#include "MainWindow.h"
#include "MaskFilterOracle.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WindowSteps.h"

using orvane::test::ScratchDir;
using Voxels = std::vector<unsigned char>;

namespace {

// The coarse phantom opened and segmented in a shown window.
struct Fixture {
    // Declared before the window, so the folder's object is destroyed after the window that has
    // files from it open.
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    // Not owned: the window keeps the dialogs, and the tests use this pointer to queue answers and
    // read messages.
    ScriptedDialogs *dialogs;
    // Constructed last, just before the constructor's body, and destroyed first, so output is
    // captured from the first segmentation to the end of the test.
    orvane::test::CapturedOutput quiet;

    Fixture() {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        dialogs = orvane::test::showWithScriptedDialogs(window);
        window.openPath(path("chest.hdr"));
        // Leaves a mask that is modified and one step in the undo history; tests that need a saved
        // mask call saveMask() first.
        emit window.segmentButton->released();
    }
    QString path(const std::string &name) const { return QString::fromStdString(dir.path(name)); }
    ScribbleArea *view() const { return window.scribbleArea; }
    // A copy of the voxels, so a state can be kept and compared after later commands have changed
    // the mask.
    Voxels mask() const {
        const unsigned char *p = view()->maskVolume()->GetBufferPointer();
        return Voxels(p, p + view()->maskVolume()->GetBufferedRegion().GetNumberOfPixels());
    }
    // Returns int so that it can be compared with plain numbers in QCOMPARE, which wants both
    // sides of one type. GetPixel() does not check the index, so it must lie inside the volume.
    int at(int x, int y, int z) const { return view()->maskVolume()->GetPixel({{x, y, z}}); }
    // An Add stroke along row y of slice z, from x0 to x1.
    void stroke(int z, int y, int x0, int x1) {
        // Add mode and slice are set before the press, because the press paints with the mode and
        // on the slice that are active at that moment.
        window.addSegAct->trigger();
        window.sliceSlider->setValue(z);
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint({x0, y}));
        // The move reports the left button as held, as in a real drag, and takes the stroke from
        // x0 to x1 in one step.
        QMouseEvent move(QEvent::MouseMove, view()->widgetPoint({x1, y}), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view(), &move);
        QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint({x1, y}));
    }
    void filter(QAction *action, int value) {
        // Queued first, because the action asks for the number while it runs.
        dialogs->intAnswers.append(value);
        action->trigger();
    }
    void threshold(int lower, int upper) {
        orvane::test::thresholdThroughTheDialog(window, *dialogs, lower, upper);
    }
    // Marks the trachea with a click on a slice of the neck and a run of the segment button, then
    // clears the check box so that the next run segments the lungs again.
    void trachea() {
        window.tracheaCheck->setChecked(true);
        // setChecked() alone does not emit released(), so the signal is sent by hand, here and
        // after the run.
        emit window.tracheaCheck->released();
        const int z = orvane::test::neckSlice(phantom, 5);
        const orvane::VoxelIndex v = orvane::test::tracheaSeed(phantom, z);
        window.sliceSlider->setValue(z);
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint({v.x, v.y}));
        emit window.segmentButton->released();
        window.tracheaCheck->setChecked(false);
        emit window.tracheaCheck->released();
    }
    // The unsaved-changes question, counted.
    int prompts() const {
        // The questions are told from other messages by their opening words. The list keeps
        // growing during a test, so callers compare with an earlier count and not with zero.
        return int(std::count_if(dialogs->messages.begin(), dialogs->messages.end(),
                                 [](const ScriptedDialogs::Message &m) {
                                     return m.text.startsWith("The image has been modified.");
                                 }));
    }
    // Turns a voxel count into the volume the view should show, using the spacing of the open CT.
    float ml(std::int64_t voxels) const {
        return orvane::voxelsToMillilitres(voxels, view()->ctVolume()->GetSpacing());
    }
};

// The result has a fixed 64-bit type, which is why expected counts are written as std::int64_t(0)
// and the like: QCOMPARE does not mix types.
std::int64_t count(const Voxels &v, unsigned char label) {
    return std::count(v.begin(), v.end(), label);
}

}  // namespace

class MaskSafetyTest : public QObject {
    Q_OBJECT

private slots:
    // A command that replaces an edited mask asks first; Cancel changes nothing, Discard goes
    // on (and undo brings the strokes back), Save writes them and goes on.
    void commandsThatReplaceTheMaskAskFirst_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("answer");
        // Three commands with three answers each make nine rows.
        for (const char *command : {"segment", "open", "open binary"}) {
            QTest::newRow(qPrintable(QString("%1, cancel").arg(command)))
                << command << int(QMessageBox::Cancel);
            QTest::newRow(qPrintable(QString("%1, discard").arg(command)))
                << command << int(QMessageBox::Discard);
            QTest::newRow(qPrintable(QString("%1, save").arg(command)))
                << command << int(QMessageBox::Save);
        }
    }
    void commandsThatReplaceTheMaskAskFirst() {
        QFETCH(QString, command);
        QFETCH(int, answer);
        Fixture f;
        const Voxels segmented = f.mask();
        // Saving gives the "open binary" rows a file to load and clears the modified flag, so the
        // flag checked below comes from the stroke.
        QVERIFY(f.view()->saveMask(f.path("segmented.hdr")));
        f.stroke(32, 20, 10, 40);
        const Voxels painted = f.mask();
        // Without a real difference between the two masks the comparisons at the end could not
        // tell a kept mask from a replaced one.
        QVERIFY(painted != segmented);
        QVERIFY(f.view()->modified);
        const int before = f.prompts();

        // All answers are queued before the command starts, since it asks and goes on within a
        // single call.
        f.dialogs->messageAnswers << QMessageBox::StandardButton(answer);
        if (answer == QMessageBox::Save) {
            f.dialogs->saveAnswers << f.path("edited.hdr");
        }
        if (command == "segment") {
            emit f.window.segmentButton->released();
        } else if (command == "open") {
            f.window.openPath(f.path("chest.hdr"));  // the same size: the mask stays
        } else {
            f.dialogs->openAnswers << f.path("segmented.hdr");
            f.window.openBinaryAct->trigger();
        }
        // One question per command: a second one would mean that two steps of the same command
        // both ask.
        QCOMPARE(f.prompts(), before + 1);

        if (answer == QMessageBox::Cancel) {
            // After Cancel both the voxels and the flag are as before, so the strokes can still be
            // saved.
            QVERIFY(f.mask() == painted);
            QVERIFY(f.view()->modified);
            return;
        }
        if (answer == QMessageBox::Save) {
            const auto saved = orvane::test::readImage<orvane::MaskImage>(f.dir.path("edited.hdr"));
            // The file must hold the strokes, which proves that the mask was written before the
            // command replaced it.
            QVERIFY(std::equal(painted.begin(), painted.end(), saved->GetBufferPointer()));
        }
        if (command == "open") {
            // Kept, and still unsaved unless it was just saved.
            QVERIFY(f.mask() == painted);
            // After Discard the strokes stay on display but are in no file, so they still count as
            // unsaved.
            QCOMPARE(f.view()->modified, answer == QMessageBox::Discard);
        } else {
            // Both commands end at the same mask: segmenting the same CT again gives the first
            // result, and the loaded file was saved from it.
            QVERIFY(f.mask() == segmented);
            f.window.undoAct->trigger();  // the strokes come back
            QVERIFY(f.mask() == painted);
        }
    }

    // Nothing asks while nothing is unsaved.
    void aSavedMaskIsReplacedWithoutAQuestion() {
        Fixture f;
        QVERIFY(f.view()->saveMask(f.path("lungs.hdr")));
        const int before = f.prompts();
        emit f.window.segmentButton->released();
        // The run just made is itself an unsaved change, so it is saved again before the next
        // command; otherwise that command would rightly ask.
        QVERIFY(f.view()->saveMask(f.path("lungs.hdr")));
        f.window.openPath(f.path("chest.hdr"));
        f.dialogs->openAnswers << f.path("lungs.hdr");
        f.window.openBinaryAct->trigger();
        // Three commands have run, a segmentation, an open and a mask load, and the count has not
        // moved.
        QCOMPARE(f.prompts(), before);
    }

    // A threshold, then a volume of the same size, then a dilation: the dilation of the mask on
    // display, not of a threshold redone on the new volume.
    void filtersActOnTheMaskShownAfterAThresholdAndAnOpen() {
        ScratchDir dir;
        const auto first =
            orvane::test::writeAnalyze(dir.path("first.hdr"), 40, 30, 6, [](int x, int y, int) {
                // A block of 20 x 10 voxels in each of 6 slices has the low value, so the
                // threshold from -1000 to -800 picks 1200 voxels.
                return x >= 10 && x < 30 && y >= 10 && y < 20 ? -900.f : 40.f;
            });
        // The same size as the first, but low everywhere: a threshold redone on this volume would
        // fill all 7200 voxels, which cannot be mistaken for a dilated block.
        const auto second = orvane::test::writeAnalyze(dir.path("second.hdr"), 40, 30, 6,
                                                       [](int, int, int) { return -900.f; });
        MainWindow window;
        ScriptedDialogs *dialogs = orvane::test::showWithScriptedDialogs(window);
        window.openPath(QString::fromStdString(first));
        ScribbleArea *view = window.scribbleArea;
        orvane::test::thresholdThroughTheDialog(window, *dialogs, -1000, -800);
        const std::size_t n = 40 * 30 * 6;
        // Copied before the second volume is opened, because the oracle needs the mask as it was
        // then.
        const Voxels thresholded(view->maskVolume()->GetBufferPointer(),
                                 view->maskVolume()->GetBufferPointer() + n);
        QCOMPARE(count(thresholded, 255), std::int64_t(20 * 10 * 6));
        window.openPath(QString::fromStdString(second));
        // The same value goes to the filter's dialog and to the oracle below, so the two results
        // can be compared voxel by voxel.
        dialogs->intAnswers.append(1);
        window.dilateAct->trigger();
        auto image = orvane::MaskImage::New();
        // CopyInformation() brings over spacing, origin and direction but no voxels; the regions
        // and the memory have to be set up before the copy.
        image->CopyInformation(view->maskVolume());
        image->SetRegions(view->maskVolume()->GetBufferedRegion());
        image->Allocate();
        std::copy(thresholded.begin(), thresholded.end(), image->GetBufferPointer());
        const auto want = orvane::test::oracleMaskFilter(image, orvane::MaskFilterKind::Dilate, 1);
        QVERIFY(std::equal(want->GetBufferPointer(), want->GetBufferPointer() + n,
                           view->maskVolume()->GetBufferPointer()));
        // The dilation must have grown the block, or a filter that did nothing would pass as well.
        QVERIFY(count(Voxels(want->GetBufferPointer(), want->GetBufferPointer() + n), 255) >
                20 * 10 * 6);
    }

    // Erode, Undo, then any new change: Redo is gone and brings nothing older back.
    void everyNewChangeDropsRedo_data() {
        QTest::addColumn<QString>("change");
        for (const char *c :
             {"gaussian", "threshold", "segment", "mask load", "stroke", "trachea"}) {
            QTest::newRow(c) << c;
        }
    }
    void everyNewChangeDropsRedo() {
        QFETCH(QString, change);
        Fixture f;
        // Needed as the file for the "mask load" row, and done before the erosion so that it holds
        // the plain segmentation.
        QVERIFY(f.view()->saveMask(f.path("lungs.hdr")));
        f.filter(f.window.erodeAct, 2);
        f.window.undoAct->trigger();
        // Confirms there is a step to lose; without it the check for a disabled Redo would mean
        // nothing.
        QVERIFY(f.window.redoAct->isEnabled());
        if (change == "gaussian") {
            f.filter(f.window.gaussianAct, 2);
        } else if (change == "threshold") {
            f.threshold(-1100, -900);
        } else if (change == "segment") {
            f.stroke(32, 20, 10, 40);  // a change the segmentation then replaces
            f.dialogs->messageAnswers << QMessageBox::Discard;
            emit f.window.segmentButton->released();
        } else if (change == "mask load") {
            f.stroke(32, 20, 10, 40);
            // The stroke is unsaved, so the load asks first, and the answer has to be waiting for
            // it.
            f.dialogs->messageAnswers << QMessageBox::Discard;
            f.dialogs->openAnswers << f.path("lungs.hdr");
            f.window.openBinaryAct->trigger();
        } else if (change == "stroke") {
            f.stroke(32, 20, 10, 40);
        } else {
            f.trachea();
            QVERIFY(f.view()->tracheaVolume > 1);
        }
        const Voxels after = f.mask();
        QVERIFY(!f.window.redoAct->isEnabled());
        // Called directly, because triggering a disabled action does nothing and would not reach
        // the code behind it.
        f.view()->redoFilter();  // even if asked: nothing
        QVERIFY(f.mask() == after);
        // The change itself must be a step that can be undone, not just the end of the old
        // history.
        QVERIFY(f.window.undoAct->isEnabled());
    }

    // The trachea the user made survives a filter and its undo: labels and both volumes.
    void undoGivesBackTheTracheaAfterAFilter_data() {
        QTest::addColumn<QString>("filter");
        for (const char *c : {"median", "gaussian", "dilate", "threshold"}) {
            QTest::newRow(c) << c;
        }
    }
    void undoGivesBackTheTracheaAfterAFilter() {
        QFETCH(QString, filter);
        Fixture f;
        f.trachea();
        const Voxels marked = f.mask();
        // Both volumes are kept, because undo has to restore the numbers along with the labels.
        const float lungs = f.view()->lungVolume, trachea = f.view()->tracheaVolume;
        // A trachea must be there at the start, or its return after the undo would show nothing.
        QVERIFY(count(marked, 128) > 0);
        if (filter == "threshold") {
            f.threshold(-1100, -900);
        } else {
            f.filter(filter == "median"     ? f.window.medianAct
                     : filter == "gaussian" ? f.window.gaussianAct
                                            : f.window.dilateAct,
                     1);
        }
        // The filters and the threshold give a mask without label 128, so the trachea volume has
        // to fall to zero with it.
        QCOMPARE(count(f.mask(), 128), std::int64_t(0));
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == marked);
        QCOMPARE(f.view()->lungVolume, lungs);
        QCOMPARE(f.view()->tracheaVolume, trachea);
        f.window.redoAct->trigger();
        // Redo gives the filtered mask again, and the undo after it returns to the marked one, so
        // both states survive going back and forth.
        QCOMPARE(count(f.mask(), 128), std::int64_t(0));
        f.window.undoAct->trigger();
        // Back through the trachea run and the segmentation to no mask at all.
        f.window.undoAct->trigger();
        // The history holds three steps: segmentation, trachea run and filter. With the filter and
        // the trachea run undone, lungs alone are left.
        QCOMPARE(count(f.mask(), 128), std::int64_t(0));
        QVERIFY(count(f.mask(), 255) > 0);
        f.window.undoAct->trigger();
        // The mask still exists after the last undo and can be read, but it holds no lung, and
        // with no step left Undo is disabled.
        QCOMPARE(count(f.mask(), 255), std::int64_t(0));
        QVERIFY(!f.window.undoAct->isEnabled());
    }

    // Each stroke is one step, undone and redone with its volume.
    void strokesAreUndoneOneByOne() {
        Fixture f;
        const Voxels m0 = f.mask();
        f.stroke(32, 20, 10, 40);
        const Voxels m1 = f.mask();
        // On another slice than the first stroke, so it is sure to change voxels the first one
        // left alone.
        f.stroke(33, 24, 10, 40);
        const Voxels m2 = f.mask();
        QVERIFY(m1 != m0 && m2 != m1);
        QVERIFY(f.window.undoAct->isEnabled());
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == m1);
        // The volume is worked out anew from the voxels that undo left, so a number kept from the
        // later mask would be caught.
        QCOMPARE(f.view()->lungVolume, f.ml(count(m1, 255)));
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == m0);
        f.window.redoAct->trigger();
        f.window.redoAct->trigger();
        // Two redos lead back to the state after both strokes, in the order they were painted.
        QVERIFY(f.mask() == m2);
        QCOMPARE(f.view()->lungVolume, f.ml(count(m2, 255)));
        QVERIFY(!f.window.redoAct->isEnabled());
    }

    // Names in any case, and a pair named by its .img, save and load back.
    void masksOfAnyNameSaveAndLoad_data() {
        QTest::addColumn<QString>("name");
        // The files expected on disk; the first of them is the one opened again. The partner of a
        // pair follows the case of the name given, so L.IMG goes with L.HDR.
        QTest::addColumn<QStringList>("files");
        QTest::newRow("upper-case pair") << "LUNGS.HDR" << QStringList{"LUNGS.HDR", "LUNGS.IMG"};
        QTest::newRow("pair by its .img") << "lungs.img" << QStringList{"lungs.hdr", "lungs.img"};
        QTest::newRow("upper-case .IMG") << "L.IMG" << QStringList{"L.HDR", "L.IMG"};
        QTest::newRow("upper-case NIfTI") << "LUNGS.NII.GZ" << QStringList{"LUNGS.NII.GZ"};
        QTest::newRow("upper-case MetaImage") << "LUNGS.MHA" << QStringList{"LUNGS.MHA"};
    }
    void masksOfAnyNameSaveAndLoad() {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        Fixture f;
        // Makes the mask differ from a fresh segmentation, so loading it back cannot be confused
        // with running the segmentation again.
        f.stroke(32, 20, 10, 40);
        const Voxels painted = f.mask();
        f.dialogs->saveAnswers << f.path(name.toStdString());
        QVERIFY(f.window.save());
        QVERIFY(!f.view()->modified);
        QStringList present = QDir(f.path("")).entryList(QDir::Files);
        for (const QString &file : files) {
            // The comparison heeds case, so LUNGS.HDR is not satisfied by a file named lungs.hdr.
            QVERIFY2(present.contains(file), qPrintable(present.join(" ")));
        }
        // A second stroke takes the mask on display away from the saved one. Without it, a load
        // that did nothing would pass.
        f.stroke(40, 30, 10, 40);
        f.dialogs->messageAnswers << QMessageBox::Discard;
        f.dialogs->openAnswers << f.path(files.first().toStdString());
        f.window.openBinaryAct->trigger();
        QVERIFY2(f.mask() == painted, qPrintable(f.dialogs->messages.last().informativeText));
    }

    // Save Binary under a name of the open scan's files is refused, and the scan stays.
    void aMaskIsNeverSavedOverTheScan_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("its header") << "chest.hdr";
        QTest::newRow("its data, by the pair's .img") << "chest.img";
        // On a file system that heeds case this would be a separate file, yet the name is to be
        // refused all the same.
        QTest::newRow("another case") << "CHEST.HDR";
    }
    void aMaskIsNeverSavedOverTheScan() {
        QFETCH(QString, name);
        Fixture f;
        const auto before = std::filesystem::file_size(f.dir.path("chest.img"));
        f.dialogs->saveAnswers << f.path(name.toStdString());
        QVERIFY(!f.window.save());
        QVERIFY2(f.dialogs->messages.last().informativeText.contains("a file of the open volume"),
                 qPrintable(f.dialogs->messages.last().informativeText));
        QCOMPARE(std::filesystem::file_size(f.dir.path("chest.img")), before);
        // A refused save writes nothing, so the mask stays unsaved.
        QVERIFY(f.view()->modified);
        // The size alone would miss data overwritten with the same length, so the scan is also
        // read back and compared with the phantom in memory.
        const auto ct = orvane::test::readImage<itk::Image<short, 3>>(f.dir.path("chest.hdr"));
        QVERIFY(orvane::test::differingVoxels(ct.GetPointer(), f.phantom.ct.GetPointer()) == 0);
    }

    // Open Binary of the CT volume itself (the right size): refused, naming the file and what
    // it holds; the mask stays.
    void openBinaryRefusesAVolumeThatIsNoMask() {
        Fixture f;
        // The CT has the same size as the mask, so the refusal has to come from the values in the
        // file.
        const Voxels before = f.mask();
        f.dialogs->openAnswers << f.path("chest.hdr");
        f.window.openBinaryAct->trigger();
        const auto &m = f.dialogs->messages.last();
        QCOMPARE(m.title, QString("Invalid Segmentation!!"));
        QVERIFY2(m.informativeText.contains("chest.hdr") && m.informativeText.contains("no mask"),
                 qPrintable(m.informativeText));
        QVERIFY(f.mask() == before);
        // A mask of 0 and 1 is taken, as 0 and 255.
        const auto binary =
            orvane::test::writeAnalyze(f.dir.path("binary.hdr"), 160, 160, 64,
                                       [](int x, int, int) { return x < 80 ? 1.f : 0.f; },
                                       {0.7 * 512 / 160, 0.7 * 512 / 160, 1.25 * 300 / 64});
        // The spacing given above spreads 160 x 160 x 64 voxels over the extent of 512 x 512 x 300
        // voxels of 0.7 x 0.7 x 1.25, which makes 2.24 x 2.24 x 5.859375.
        f.dialogs->openAnswers << QString::fromStdString(binary);
        // The segmentation is still unsaved, so this load asks first.
        f.dialogs->messageAnswers << QMessageBox::Discard;
        f.window.openBinaryAct->trigger();
        // x = 10 lies in the half written as 1, which loads as 255; x = 100 lies in the half
        // written as 0.
        QCOMPARE(f.at(10, 10, 10), 255);
        QCOMPARE(f.at(100, 10, 10), 0);
    }

    // A segmentation with nothing to segment says so instead of "Finished".
    void segmentWithoutAVolumeIsAFailure() {
        // Built without the fixture, since that one opens and segments a volume at once.
        MainWindow window;
        auto scripted = std::make_unique<ScriptedDialogs>();
        // Taken before the move, which leaves the unique_ptr empty; the window then owns the
        // dialogs, and this pointer just reads from them.
        ScriptedDialogs *dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.FC();
        QVERIFY(!dialogs->messages.isEmpty());
        QCOMPARE(dialogs->messages.last().icon, QMessageBox::Critical);
        QVERIFY2(dialogs->messages.last().text.contains("No volume"),
                 qPrintable(dialogs->messages.last().text));
    }
};

// Provides main() for this test program. The moc include has to follow because the class with
// Q_OBJECT is defined in this source file.
QTEST_MAIN(MaskSafetyTest)
#include "MaskSafetyTest.moc"
