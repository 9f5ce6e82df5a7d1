/*
 * Drives saving, loading and closing of a segmentation mask through a real main window whose
 * dialogs take their answers from queues. A test queues an answer, triggers the command that will
 * ask for it, then reads the requests and messages the dialogs recorded. The fixture writes a
 * chest phantom to a scratch folder and makes that folder the working directory, while a small
 * wrapper opens a volume and offers the open, save and close steps. Masks are compared voxel by
 * voxel, often between a window that saved one and a second window that loads it.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "CapturedOutput.h"
#include "ChestPhantom.h"
#include "MainWindow.h"
#include "MaskFile.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WindowSteps.h"

using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Compared as one exact string with what both the open and the save dialog receive, so adding or
// reordering a format in the window means changing it here too.
const QString kFilters =
    "Analyze files (*.hdr);;NIfTI (*.nii *.nii.gz);;MetaImage (*.mha *.mhd);;NRRD (*.nrrd *.nhdr)";

// Uses the bytes Qt itself uses for file names, so that std::filesystem looks for the very file
// the window wrote, also when the name is not ASCII.
fs::path fsPath(const QString &path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Copies the whole buffer, so the result keeps its values when the window later edits or replaces
// the mask. The mask must exist: the pointer is used without a check.
std::vector<unsigned char> voxels(const orvane::MaskImage *mask) {
    const unsigned char *p = mask->GetBufferPointer();
    return std::vector<unsigned char>(p, p + mask->GetBufferedRegion().GetNumberOfPixels());
}

// A window with scripted dialogs that has opened `volume`.
struct Window {
    MainWindow window;
    // Not owned here. The window holds its dialogs through setDialogs(), so this pointer is of use
    // only until the window is given others.
    ScriptedDialogs *dialogs;

    explicit Window(const QString &volume) {
        dialogs = orvane::test::showWithScriptedDialogs(window);
        window.openPath(volume);
    }
    ScribbleArea *view() const { return window.scribbleArea; }
    // Success means that the load added no message. A question counts as a message too, so a load
    // that first has to ask about unsaved changes returns false even if it then goes through.
    bool openMask(const QString &path) {
        // Queued before the trigger, because the file dialog is answered while the action runs.
        dialogs->openAnswers << path;
        const int before = dialogs->messages.size();
        window.openBinaryAct->trigger();
        return dialogs->messages.size() == before;
    }
    // Queues the path for the save dialog and hands back what save() reports. An empty path plays
    // the cancelled dialog.
    bool saveAs(const QString &path) {
        dialogs->saveAnswers << path;
        return window.save();
    }
    // Closes the window as its close button would; true when it closed.
    bool close() { return window.close(); }
};

// The coarse phantom in a scratch folder, which is the working directory.
struct Fixture {
    // Members are destroyed after the destructor's body has run, so the working directory has
    // already moved away from this folder when the folder's object goes.
    ScratchDir dir;
    // Read by the member initialiser, hence before the constructor's body changes the working
    // directory.
    QString previousDir = QDir::currentPath();
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    QString volume;

    Fixture() {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        volume = QString::fromStdString(dir.path("chest.hdr"));
        // Lets the tests expect "." or QDir::currentPath() as the folder a dialog starts in, and
        // have it be the scratch folder.
        QDir::setCurrent(QString::fromStdString(dir.root()));
    }
    ~Fixture() { QDir::setCurrent(previousDir); }
    QString path(const QString &name) const {
        return QString::fromStdString(dir.root()) + "/" + name;
    }
    // A window on the phantom whose lungs were segmented.
    std::unique_ptr<Window> segmented() const {
        // Returned through a pointer, so the window stays at one address while the raw dialogs
        // pointer and the test refer to it. The mask it leaves counts as modified, which several
        // tests build on.
        auto w = std::make_unique<Window>(volume);
        // Output is captured just for the segmentation; the capture ends when this function
        // returns.
        orvane::test::CapturedOutput quiet;
        emit w->window.segmentButton->released();
        return w;
    }
    // Paints a short add stroke at slice pixel p of the current slice.
    static void stroke(ScribbleArea *view, const QPoint &p) {
        // Positions are given in slice pixels and turned into widget positions by the view, so the
        // stroke does not depend on the zoom. From p = (3, 3) it runs to (5, 3).
        const QPoint end = view->widgetPoint(p + QPoint(2, 0));
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, view->widgetPoint(p));
        // Built by hand to look like a drag: no button changed during the move, but the left one
        // is listed as held down.
        QMouseEvent move(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, end);
    }
};

}  // namespace

// Qt Test runs the private slots as tests. One whose name ends in _data is no test itself but
// fills the table of rows for the test of the same name, which then runs once per row.
class MaskFilesTest : public QObject {
    Q_OBJECT

private slots:
    // Full round trip: segment, save, close, then load into a second window and expect the same
    // voxels, volume, picture and enabled actions.
    void savedMaskOpensOnAFreshWindowAsItWas() {
        Fixture f;
        auto first = f.segmented();
        QVERIFY(first->view()->modified);
        QVERIFY(first->saveAs(f.path("lungs")));  // no extension: the Analyze filter's
        QCOMPARE(first->dialogs->saveRequests.size(), 1);
        QCOMPARE(first->dialogs->saveRequests[0].caption, QString("Save Binary"));
        QCOMPARE(first->dialogs->saveRequests[0].dir, QString("."));
        QCOMPARE(first->dialogs->saveRequests[0].filter, kFilters);
        QCOMPARE(first->dialogs->saveRequests[0].selectedFilter, QString("Analyze files (*.hdr)"));
        // An Analyze image is a pair, a header and a data file, so one save must leave both.
        QVERIFY(QFileInfo::exists(f.path("lungs.hdr")));
        QVERIFY(QFileInfo::exists(f.path("lungs.img")));
        QVERIFY(!first->view()->modified);
        QVERIFY(first->close());  // saved: no prompt
        // This title comes from the segmentation run. Being still the last one, it shows that
        // closing asked nothing.
        QCOMPARE(first->dialogs->messages.last().title, QString("Finished"));

        // The first window is closed but not destroyed, so its view can still be read for the
        // comparisons below.
        Window second(f.volume);
        // With a volume but no mask there is nothing to save, so the action must start disabled;
        // otherwise the check after loading would prove little.
        QVERIFY(!second.window.saveAct->isEnabled());
        QVERIFY(second.openMask(f.path("lungs.hdr")));
        QCOMPARE(second.dialogs->openRequests.last().caption, QString("Open Segmentation"));
        QCOMPARE(second.dialogs->openRequests.last().dir, QDir::currentPath());
        QCOMPARE(second.dialogs->openRequests.last().filter, kFilters);
        QCOMPARE(second.window.curFile, f.path("lungs.hdr"));
        QVERIFY(voxels(second.view()->maskVolume()) == voxels(first->view()->maskVolume()));
        // The volumes are compared as text with six significant digits, so a difference in the
        // last bits of a float does not fail the test.
        QCOMPARE(QString::number(second.view()->lungVolume, 'g', 6),
                 QString::number(first->view()->lungVolume, 'g', 6));
        QCOMPARE(second.view()->image, first->view()->image);  // the same overlay
        for (QAction *a : {second.window.saveAct, second.window.renderAct, second.window.addSegAct,
                           second.window.subSegAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        // Loading a mask switches editing on; a refused load in a window without a mask leaves the
        // mode at 0, as a later test checks.
        QCOMPARE(second.view()->editMode, 1);
        QVERIFY(second.view()->segmented);
        QVERIFY(!second.view()->modified);
        // The mask lies on the CT grid.
        QVERIFY(orvane::test::sameGrid(second.view()->maskVolume(), second.view()->ctVolume()));
    }

    // Checks that label 128 reaches the file unchanged, and that loading turns it into 255 and
    // counts it as lung.
    void tracheaLabelIsSavedAndLoadsAsLung() {
        Fixture f;
        auto first = f.segmented();
        first->window.tracheaCheck->setChecked(true);
        // setChecked() does not emit released(), which comes from a real click, so the signal is
        // sent by hand to run what is connected to it.
        emit first->window.tracheaCheck->released();
        first->window.manualSeedCheck->setChecked(true);
        emit first->window.manualSeedCheck->released();
        const int z = orvane::test::neckSlice(f.phantom, 5);
        const orvane::VoxelIndex seed = orvane::test::tracheaSeed(f.phantom, z);
        // The slice must be on display before the click: the click gives x and y, and the slice
        // shown gives z.
        first->window.sliceSlider->setValue(z);
        QTest::mouseClick(first->view(), Qt::LeftButton, Qt::NoModifier,
                          first->view()->widgetPoint({seed.x, seed.y}));
        {
            orvane::test::CapturedOutput quiet;
            emit first->window.segmentButton->released();
        }
        QCOMPARE(first->dialogs->messages.last().text, QString("Trachea has been segmented."));
        QVERIFY(first->view()->tracheaVolume > 1);

        // The format follows the extension, whatever filter is selected.
        QVERIFY(first->saveAs(f.path("airways.nii.gz")));
        // Read straight from disk and not through a window, because loading in the window changes
        // 128 to 255 and would hide what was written.
        const auto written =
            orvane::test::readImage<orvane::MaskImage>(fsPath(f.path("airways.nii.gz")).string());
        std::vector<unsigned char> expected = voxels(first->view()->maskVolume());
        QVERIFY(voxels(written) == expected);
        // Makes sure there is trachea in the mask. Without it the replacement below would change
        // nothing and the test would pass for the wrong reason.
        QVERIFY(std::count(expected.begin(), expected.end(), 128) > 0);

        Window second(f.volume);
        QVERIFY(second.openMask(f.path("airways.nii.gz")));
        std::replace(expected.begin(), expected.end(), 128, 255);
        QVERIFY(voxels(second.view()->maskVolume()) == expected);
        const auto spacing = second.view()->ctVolume()->GetSpacing();
        // The expected volume is the voxel count times the voxel size in cubic millimetres,
        // divided by 1000 for millilitres. With a spacing of 2 x 2 x 5, for example, 1000 voxels
        // would make 20 ml.
        QCOMPARE(second.view()->lungVolume,
                 float(std::count(expected.begin(), expected.end(), 255) * spacing[0] * spacing[1] *
                       spacing[2]) /
                     1000.0f);
        // Nothing carries label 128 after the load, so the trachea volume must be zero although
        // the file held a trachea.
        QCOMPARE(second.view()->tracheaVolume, 0.0f);
    }

    void maskOfAnotherSizeIsRefusedAndChangesNothing() {
        Fixture f;
        auto w = f.segmented();
        // The voxels, the volume and the picture are kept as values before the attempt, so that
        // any partial change by the refused load shows up.
        const auto before = voxels(w->view()->maskVolume());
        const float volume = w->view()->lungVolume;
        const QImage shown = w->view()->image;
        // One slice fewer than the phantom's 64. Every voxel is 255, a valid mask value, so the
        // size alone can be the reason for the refusal.
        orvane::test::writeAnalyze(f.dir.path("thin.hdr"), 160, 160, 63,
                                   [](int, int, int) { return 255.f; });
        QVERIFY(!w->openMask(f.path("thin.hdr")));
        const ScriptedDialogs::Message box = w->dialogs->messages.last();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("Invalid Segmentation!!"));
        QCOMPARE(box.text, QString("The segmentation does not appear to be valid.\n"));
        // The text must give both sizes, so the user can see which dimension differs.
        QVERIFY2(box.informativeText.contains("160 x 160 x 63") &&
                     box.informativeText.contains("160 x 160 x 64"),
                 qPrintable(box.informativeText));
        QVERIFY(voxels(w->view()->maskVolume()) == before);
        QCOMPARE(w->view()->lungVolume, volume);
        QCOMPARE(w->view()->image, shown);
        // The segmentation was never saved, and a refused load must not make it look saved.
        QVERIFY(w->view()->modified);
    }

    // The full-size case, with files whose voxels take no disk space.
    void maskOneSliceShortOfA512VolumeIsRefused() {
        ScratchDir dir;
        // Writes a MetaImage header and a raw file of the matching length. The raw file is
        // stretched, not filled: 512 x 512 x 300 voxels of one byte are 78,643,200 bytes that read
        // as zero.
        const auto sparse = [&](const std::string &name, int slices) {
            std::ofstream(dir.path(name + ".mhd"))
                << "ObjectType = Image\nNDims = 3\nDimSize = 512 512 " << slices
                << "\nElementSpacing = 0.7 0.7 1.25\nElementType = MET_UCHAR\nElementDataFile = "
                << name << ".raw\n";
            // The temporary stream creates an empty file and closes it at the end of the
            // statement; resize_file() needs a file that exists.
            std::ofstream(dir.path(name + ".raw"));
            fs::resize_file(dir.path(name + ".raw"), std::uintmax_t(512) * 512 * slices);
            return QString::fromStdString(dir.path(name + ".mhd"));
        };
        Window w(sparse("ct", 300));
        QCOMPARE(w.view()->dimZ, 300);
        QVERIFY(!w.openMask(sparse("mask", 299)));
        QCOMPARE(w.dialogs->messages.last().title, QString("Invalid Segmentation!!"));
        QVERIFY(w.dialogs->messages.last().informativeText.contains(
            "the mask has 512 x 512 x 299 voxels, the volume 512 x 512 x 300"));
        // No mask was there before, so after the refusal the window must be in the state of one
        // that has just opened a volume: no reader kept, no edit mode and the mask actions
        // disabled.
        QVERIFY(!w.view()->segmented);
        QCOMPARE(w.view()->editMode, 0);
        QVERIFY(!w.view()->maskReader);
        for (QAction *a :
             {w.window.saveAct, w.window.renderAct, w.window.addSegAct, w.window.subSegAct}) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        }
    }

    // Each reason is a piece of the message, not the whole of it, so the wording around it may
    // change.
    void unusableFilesAreRefusedWithTheReason_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "gone.hdr"
                                 << "does not exist";
        QTest::newRow("unknown format") << "notes.txt"
                                        << "not a volume in a known format";
        QTest::newRow("truncated image file") << "cut.hdr"
                                              << "truncated";
    }
    void unusableFilesAreRefusedWithTheReason() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        ScratchDir dir;
        const auto flat = [](int, int, int) { return 0.f; };
        // The volume that is opened and the file to be cut have the same size, so a wrong size
        // cannot be what gets the cut one refused.
        orvane::test::writeAnalyze(dir.path("ct.hdr"), 8, 6, 4, flat);
        orvane::test::writeAnalyze(dir.path("cut.hdr"), 8, 6, 4, flat);
        // The header still promises 8 x 6 x 4 = 192 voxels, which 20 bytes cannot hold.
        fs::resize_file(dir.path("cut.img"), 20);
        std::ofstream(dir.path("notes.txt")) << "not a volume";
        Window w(QString::fromStdString(dir.path("ct.hdr")));
        // No file is made for the "missing" row, so its path leads nowhere.
        QVERIFY(!w.openMask(QString::fromStdString(dir.path(file.toStdString()))));
        QCOMPARE(w.dialogs->messages.last().title, QString("Invalid Segmentation!!"));
        QVERIFY2(w.dialogs->messages.last().informativeText.contains(reason),
                 qPrintable(w.dialogs->messages.last().informativeText));
        QVERIFY(!w.view()->segmented);
    }

    // A file of other values than a mask's is refused, naming some of them; the labels 0, 128
    // and 255 load with 128 as lung.
    void onlyMaskValuesLoad() {
        ScratchDir dir;
        orvane::test::writeAnalyze(dir.path("ct.hdr"), 9, 1, 1, [](int, int, int) { return 0.f; });
        // One value per voxel along x, so the list needs as many entries as the volume is wide,
        // nine. Valid labels stand among the others: a single good value must not be enough to
        // accept the file.
        const std::vector<float> values = {-1, 0, 0.5f, 1, 128, 255, 10000, 10000.5f, 1e6f};
        const auto other = orvane::test::makeVolume(
            9, 1, 1, [&](int x, int, int) { return values[x]; }, {2, 2, 2});
        orvane::test::writeImage(other.GetPointer(), dir.path("float.nii"));
        const std::vector<float> labels = {0, 128, 255, 0, 255, 128, 0, 0, 255};
        const auto mask = orvane::test::makeVolume(
            9, 1, 1, [&](int x, int, int) { return labels[x]; }, {2, 2, 2});
        orvane::test::writeImage(mask.GetPointer(), dir.path("labels.nii"));
        Window w(QString::fromStdString(dir.path("ct.hdr")));
        QVERIFY(!w.openMask(QString::fromStdString(dir.path("float.nii"))));
        const QString why = w.dialogs->messages.last().informativeText;
        QVERIFY2(why.contains("float.nii") && why.contains("no mask") && why.contains("-1") &&
                     why.contains("0.5"),
                 qPrintable(why));
        QVERIFY(w.openMask(QString::fromStdString(dir.path("labels.nii"))));
        // The two voxels of 128, at x = 1 and x = 5, become 255; the rest keep their values.
        const std::vector<unsigned char> expected = {0, 255, 255, 0, 255, 255, 0, 0, 255};
        QVERIFY(voxels(w.view()->maskVolume()) == expected);
    }

    void failedSavesSayWhyAndKeepTheChanges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cause");
        // Relies on Linux, where /proc is made by the kernel and takes no new files, whatever
        // rights the user running the test has.
        QTest::newRow("unwritable place") << "/proc/orvane-mask.hdr"
                                          << "cannot be written in /proc";
        QTest::newRow("under a regular file") << "plain.txt/mask.hdr"
                                              << "is not a folder";
        QTest::newRow("folder missing") << "no/such/mask.hdr"
                                        << "does not exist";
    }
    void failedSavesSayWhyAndKeepTheChanges() {
        QFETCH(QString, name);
        QFETCH(QString, cause);
        Fixture f;
        // Gives the "under a regular file" row a plain file in the place where its path needs a
        // folder.
        std::ofstream(f.dir.path("plain.txt")) << "text";
        auto w = f.segmented();
        const QDir root(QString::fromStdString(f.dir.root()));
        // Hidden entries are listed too, so a temporary file left behind by a failed save would be
        // noticed.
        const auto entries = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        const QStringList before = root.entryList(entries);
        // An absolute name is used as it stands; the others go into the scratch folder.
        const QString path = name.startsWith('/') ? name : f.path(name);
        QVERIFY(!w->saveAs(path));
        const ScriptedDialogs::Message box = w->dialogs->messages.last();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("Save Binary"));
        QVERIFY2(box.text.contains(path), qPrintable(box.text));
        QVERIFY2(box.informativeText.contains(cause), qPrintable(box.informativeText));
        // The changes are still unsaved after a failure, so closing has to ask about them later.
        QVERIFY(w->view()->modified);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(root.entryList(entries), before);
    }

    // The saveAs column answers the save dialog, and an empty text means that dialog was
    // cancelled. The window may close after Discard or a save that worked, not after a save that
    // failed.
    void closePromptFollowsTheAnswer_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("saveAs");
        QTest::addColumn<bool>("closes");
        QTest::newRow("save") << int(QMessageBox::Save) << "kept.hdr" << true;
        QTest::newRow("save, the write fails") << int(QMessageBox::Save) << "/proc/m.hdr" << false;
        QTest::newRow("save, the dialog cancelled") << int(QMessageBox::Save) << "" << false;
        QTest::newRow("discard") << int(QMessageBox::Discard) << "" << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "" << false;
    }
    void closePromptFollowsTheAnswer() {
        QFETCH(int, answer);
        QFETCH(QString, saveAs);
        QFETCH(bool, closes);
        Fixture f;
        auto w = f.segmented();
        w->dialogs->messageAnswers << QMessageBox::StandardButton(answer);
        // The save dialog comes up after the answer Save alone, so a path is queued just for those
        // rows.
        if (answer == QMessageBox::Save) {
            w->dialogs->saveAnswers
                << (saveAs.isEmpty() || saveAs.startsWith('/') ? saveAs : f.path(saveAs));
        }
        // The prompt is looked up by this index and not as the last message, because a failed save
        // adds its own message after it.
        const int before = w->dialogs->messages.size();
        QCOMPARE(w->close(), closes);
        QCOMPARE(w->window.isVisible(), !closes);
        const ScriptedDialogs::Message prompt = w->dialogs->messages.at(before);
        QCOMPARE(prompt.icon, QMessageBox::Warning);
        QCOMPARE(prompt.title, QString("Scribble"));
        QCOMPARE(prompt.text,
                 QString("The image has been modified.\nDo you want to save your changes?"));
        QCOMPARE(prompt.defaultButton, QMessageBox::NoButton);
        QCOMPARE(QFileInfo::exists(f.path("kept.hdr")), saveAs == "kept.hdr");
        // Discard closes the window but leaves the flag set; just the row that really writes the
        // file clears it.
        QCOMPARE(w->view()->modified, saveAs != "kept.hdr");
        QCOMPARE(w->dialogs->unexpected, 0);
    }

    // Escape in the real box is its Cancel button.
    void escapeInThePromptKeepsTheWindowOpen() {
        Fixture f;
        auto w = f.segmented();
        // Swaps the scripted dialogs for the real ones, so a true message box appears. The pointer
        // w->dialogs belongs to the old ones and must not be used from here on.
        w->window.setDialogs(std::make_unique<QtDialogs>());
        QString title;
        QMessageBox::StandardButtons buttons;
        // Starts as true so that the check at the end fails if the timer never met a box.
        bool hadDefault = true;
        QTimer escape;
        // The box runs its own event loop inside close(), so no later line of this test can run
        // until it is gone. The timer fires within that loop, reads the box and presses Escape.
        QObject::connect(&escape, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A tick may come before the box is up; it does nothing, and the next one, 10 ms
            // later, tries again.
            if (!box) {
                return;
            }
            title = box->windowTitle();
            buttons = box->standardButtons();
            hadDefault = box->defaultButton() != nullptr;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        escape.start(10);
        QVERIFY(!w->close());
        escape.stop();
        QVERIFY(w->window.isVisible());
        QCOMPARE(title, QString("Scribble"));
        QCOMPARE(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        QVERIFY(!hadDefault);
    }

    void unmodifiedWindowClosesAtOnce() {
        Fixture f;
        Window w(f.volume);
        QVERIFY(w.close());
        // No message at all: opening a volume is no change, so there was neither a question nor a
        // report.
        QVERIFY(w.dialogs->messages.isEmpty());
    }

    // Every unsaved change of the mask is asked about on closing.
    void unsavedChangesAreTracked() {
        Fixture f;
        auto w = f.segmented();
        QVERIFY(w->view()->modified);  // a run
        QVERIFY(w->saveAs(f.path("lungs.hdr")));
        QVERIFY(!w->view()->modified);

        Window loaded(f.volume);
        QVERIFY(loaded.openMask(f.path("lungs.hdr")));
        // A mask just loaded equals its file, so it counts as saved until the first edit.
        QVERIFY(!loaded.view()->modified);
        loaded.window.sliceSlider->setValue(10);
        // Paints where there is no lung, so the stroke itself has to set the flag.
        Fixture::stroke(loaded.view(), QPoint(3, 3));  // outside the body
        QVERIFY(loaded.view()->modified);
        // Another slice, another view: still unsaved.
        loaded.window.sliceSlider->setValue(20);
        // Changing the slice and the view redraws the picture, and the flag must not be reset
        // along with it.
        loaded.window.coronalAct->trigger();
        QVERIFY(loaded.view()->modified);
        loaded.dialogs->messageAnswers << QMessageBox::Cancel;
        QVERIFY(!loaded.close());
        QCOMPARE(loaded.dialogs->messages.last().title, QString("Scribble"));
    }

    void namesOutsideLatin1RoundTrip() {
        const QString folderName = QString::fromUtf8("Μάσκες 掩膜");
        const QString fileName = QString::fromUtf8("λοβοί-肺");
        // Encodes and decodes the names once. If letters are lost on the way, as under a plain C
        // locale they may be, the files could not be found again and the test is skipped.
        if (QFile::decodeName(QFile::encodeName(folderName + fileName)) != folderName + fileName) {
            QSKIP("the file system's encoding cannot name these files");
        }
        Fixture f;
        const QString folder = f.path(folderName);
        QVERIFY(QDir().mkdir(folder));
        auto w = f.segmented();
        QVERIFY(w->saveAs(folder + "/" + fileName));
        QVERIFY(fs::exists(fsPath(folder + "/" + fileName + ".hdr")));
        QVERIFY(fs::exists(fsPath(folder + "/" + fileName + ".img")));
        // Exactly the pair and nothing else, so no temporary file stays in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

        Window second(f.volume);
        QVERIFY(second.openMask(folder + "/" + fileName + ".hdr"));
        QVERIFY(voxels(second.view()->maskVolume()) == voxels(w->view()->maskVolume()));

        // A volume in such a folder opens too, and the report names it.
        QVERIFY(QFile::copy(f.volume, folder + "/" + fileName + "-ct.hdr"));
        // The data file must get the same base name as the header, since an Analyze header is
        // matched to its data by name.
        QVERIFY(QFile::copy(f.path("chest.img"), folder + "/" + fileName + "-ct.img"));
        Window third(folder + "/" + fileName + "-ct.hdr");
        QVERIFY(third.view()->ctVolume());
        third.window.imageInfoAct->trigger();
        QCOMPARE(third.dialogs->shown.size(), 1);
        QVERIFY(third.dialogs->shown[0].labels.contains(fileName + "-ct.hdr"));
        QVERIFY(third.dialogs->shown[0].labels.contains(folder));
    }
};

// Supplies main() with an application object and runs the class. The moc include after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MaskFilesTest)
#include "MaskFilesTest.moc"
