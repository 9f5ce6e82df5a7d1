/*
 * Drives the real main window through the ways of opening a volume: menu dialog, drag and drop, a
 * path given directly, and a folder of DICOM slices. Each test builds its own fixture, writes
 * small volumes into a scratch directory, triggers the open and then reads the window's and view's
 * fields. Dialog answers are queued beforehand, and the requests and messages the window produces
 * are recorded for checking. Successful opens must reset view and edit state; cancelled or failed
 * ones must leave the earlier volume untouched.
 */
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "ChestPhantom.h"
#include "MainWindow.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WriteDicomSeries.h"

using orvane::test::ScratchDir;

namespace {

// A volume whose grey value tells its slice, so the slice on screen can be recognised.
float bySlice(int x, int y, int z) {
    // The part from x and y is 0, 1 or 2, so neighbouring slices never share a value: slice 6
    // holds 60 to 62, slice 7 holds 70 to 72. Voxel (3, 4, 6) is 60 + 7 % 3 = 61.
    return static_cast<float>(10 * z + (x + y) % 3);
}

// One window with scripted dialogs and a directory for its files. The directory is declared before
// the window, so it is destroyed after it.
struct Fixture {
    ScratchDir dir;
    MainWindow window;
    // Borrowed: the window receives the owning pointer in the constructor, so this one must not be
    // deleted and is of use only while the window keeps these dialogs.
    ScriptedDialogs *dialogs;

    Fixture() {
        auto scripted = std::make_unique<ScriptedDialogs>();
        // Taken before the move, since the unique_ptr is null afterwards.
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
    }
    // Writes a volume of the given size filled by bySlice and returns the path to open. The voxels
    // go to an .img file beside the .hdr, which the truncation case below relies on.
    QString volume(const char *name, int nx, int ny, int nz) {
        return QString::fromStdString(
            orvane::test::writeAnalyze(dir.path(name), nx, ny, nz, bySlice));
    }
    void openByDialog(const QString &path) {
        // The answer has to be queued first: triggering the action runs the open at once, and with
        // an empty queue the dialog counts as cancelled.
        dialogs->openAnswers << path;
        window.openAct->trigger();
    }
    // A drag enters the window and drops there, as from a file manager.
    void drop(QMimeData *mime) {
        const QPoint at(100, 100);
        // Qt hands a drop to the widget that accepted the preceding drag enter, so a drop sent
        // without this event would not reach the window.
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    }
    void dropFiles(const QStringList &paths) {
        // May live on the stack because sendEvent returns only after the event is handled.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths) {
            urls << QUrl::fromLocalFile(p);
        }
        mime.setUrls(urls);
        drop(&mime);
    }
};

// The middle axial slice in grey, pixel by pixel.
void verifyShowsAxialSlice(const ScribbleArea *view, int z) {
    const auto *ct = view->ctVolume();
    // The step of 3 keeps the check short. With bySlice, x + y is then a multiple of 3 and each
    // sampled voxel is exactly 10 * z, for example 100 on slice 10.
    for (int y = 0; y < view->dimY; y += 3) {
        for (int x = 0; x < view->dimX; x += 3) {
            const float u = ct->GetPixel({{x, y, z}});
            // The expected grey comes from the view's own mapping, so this checks which slice is
            // shown under the current brightness and contrast, not the mapping itself. Image pixel
            // (x, y) is compared with voxel (x, y), which needs an unflipped axial view. A failing
            // QCOMPARE leaves only this helper; the calling test runs on but is marked failed.
            QCOMPARE(view->image.pixel(x, y), view->greyLevel(u));
        }
    }
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the test
// of the same name. No window is shared between tests, so they do not depend on their order.
class OpenVolumeTest : public QObject {
    Q_OBJECT

private slots:
    void openFromTheMenuSetsUpTheWindow() {
        Fixture f;
        const QString path = f.volume("chest.hdr", 40, 30, 21);
        f.openByDialog(path);

        QCOMPARE(f.dialogs->openRequests.size(), 1);
        QCOMPARE(f.dialogs->openRequests[0].caption, QString("Open File"));
        QCOMPARE(f.dialogs->openRequests[0].dir, QDir::currentPath());
        QCOMPARE(
            f.dialogs->openRequests[0].filter,
            QString("Analyze files (*.hdr);; DICOM (*.dcm);; NIfTI (*.nii *.nii.gz);; MetaImage "
                    "(*.mha *.mhd);; NRRD (*.nrrd *.nhdr);; All files (*)"));
        QVERIFY(f.dialogs->messages.isEmpty());

        MainWindow &w = f.window;
        ScribbleArea *view = w.scribbleArea;
        QCOMPARE(w.curFile, path);
        QCOMPARE(w.windowTitle(), QString("Orvane - chest.hdr"));
        QCOMPARE(view->fileName, path);
        QCOMPARE((QList<int>{view->dimX, view->dimY, view->dimZ}), (QList<int>{40, 30, 21}));
        QCOMPARE(w.sliceSlider->minimum(), 0);
        QCOMPARE(w.sliceSlider->maximum(), 20);
        // The middle is slices / 2 in whole numbers: 21 / 2 = 10, within 0 to 20.
        QCOMPARE(w.sliceSlider->value(), 10);
        QCOMPARE(view->currentSlice, 10);
        for (QWidget *c :
             std::initializer_list<QWidget *>{w.sliceSlider, w.brightnessSlider, w.contrastSlider,
                                              w.segmentButton, w.manualSeedCheck}) {
            QVERIFY(c->isEnabled());
        }
        QVERIFY(!w.manualSeedCheck->isChecked());
        QVERIFY(w.tracheaCheck->isHidden());
        QVERIFY(!w.clearAct->isEnabled());
        QVERIFY(w.openBinaryAct->isEnabled());
        QVERIFY(w.imageInfoAct->isEnabled());
        // A loaded volume alone does not enable these, unlike the sliders and menus.
        for (QAction *a :
             {w.saveAct, w.renderAct, w.addSegAct, w.subSegAct, w.undoAct, w.redoAct}) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        }
        for (QMenu *m : {w.filterMenu, w.imageMenu, w.optionMenu, w.viewMenu}) {
            QVERIFY(m->isEnabled());
        }
        QVERIFY(w.axialAct->isChecked());
        // For the axial view the third number is the slice shown, not the 21 slices of the volume.
        QCOMPARE(view->sliceInfoLabel->text(), QString("40,30,10"));
        QCOMPARE(view->sliceInfoLabel->font().pointSize(), 10);
        QCOMPARE(view->sliceInfoLabel->font().weight(), int(QFont::Bold));
        QCOMPARE(w.mainStatusBar->maximumHeight(), 22);
        QVERIFY(w.mainStatusBar->isAncestorOf(view->sliceInfoLabel));
        QVERIFY(w.mainStatusBar->isAncestorOf(view->progressBar));
        QVERIFY(view->progressBar->isHidden());
        QVERIFY(!view->modified);
        QCOMPARE(view->editMode, 0);
        QVERIFY(!view->segmented);
        QCOMPARE(view->seedCount, 0);
        verifyShowsAxialSlice(view, 10);
    }

    void openingAPhantomShowsItsMiddleSliceAndSpacing() {
        Fixture f;
        orvane::PhantomParams params;
        // Only the sizes are set; the spacing checked below comes from the defaults of the
        // parameters.
        params.sizeX = 96;
        params.sizeY = 80;
        params.sizeZ = 40;
        const std::string path = f.dir.path("phantom.hdr");
        orvane::writeChestPhantom(orvane::makeChestPhantom(params), path);
        f.openByDialog(QString::fromStdString(path));
        ScribbleArea *view = f.window.scribbleArea;
        QCOMPARE((QList<int>{view->dimX, view->dimY, view->dimZ}), (QList<int>{96, 80, 40}));
        QCOMPARE(f.window.windowTitle(), QString("Orvane - phantom.hdr"));
        QCOMPARE(view->sliceInfoLabel->text(), QString("96,80,20"));
        const auto spacing = view->ctVolume()->GetSpacing();
        // The Analyze header stores spacing as 32-bit floats, so 0.7 comes back as about
        // 0.69999999 and needs a tolerance.
        QVERIFY(qAbs(spacing[0] - 0.7) < 1e-6 && qAbs(spacing[2] - 1.25) < 1e-6);
        // Air outside the body at the corner, HU as written.
        QVERIFY(view->ctVolume()->GetPixel({{0, 0, 20}}) < -900.0f);
        verifyShowsAxialSlice(view, 20);
    }

    // The first image is the middle slice also when the slider already stands there.
    void firstImageIsTheMiddleSlice_data() {
        QTest::addColumn<int>("slices");
        QTest::addColumn<int>("middle");
        QTest::newRow("301 slices") << 301 << 150;
        // The range is then 0 to 0 and the middle 1 / 2 = 0. QSlider emits no valueChanged when
        // its value stays the same, so the first image cannot depend on that signal.
        QTest::newRow("one slice") << 1 << 0;
    }
    void firstImageIsTheMiddleSlice() {
        QFETCH(int, slices);
        QFETCH(int, middle);
        Fixture f;
        f.openByDialog(f.volume("a.hdr", 12, 10, slices));
        QCOMPARE(f.window.sliceSlider->value(), middle);
        verifyShowsAxialSlice(f.window.scribbleArea, middle);
    }

    void dropOpensTheFirstFileOnly() {
        Fixture f;
        const QString first = f.volume("first.hdr", 16, 16, 9);
        const QString second = f.volume("second.hdr", 20, 20, 5);
        f.dropFiles({first});
        QCOMPARE(f.window.windowTitle(), QString("Orvane - first.hdr"));
        // No request recorded means the path came from the drop and not through the dialog.
        QVERIFY(f.dialogs->openRequests.isEmpty());

        // The first file is listed last as well, so opening the whole list in turn would end with
        // first.hdr in the title. The different sizes show that the volume changed, not just the
        // name.
        f.dropFiles({second, first, first});
        QCOMPARE(f.window.windowTitle(), QString("Orvane - second.hdr"));
        QCOMPARE(f.window.scribbleArea->dimX, 20);
        QCOMPARE(f.window.sliceSlider->maximum(), 4);
        QCOMPARE(f.window.curFile, second);
        QVERIFY(f.dialogs->openRequests.isEmpty());

        // The menu's Open asks for a file again; cancelled, it keeps the volume and its name.
        f.window.openAct->trigger();
        QCOMPARE(f.dialogs->openRequests.size(), 1);
        QCOMPARE(f.window.curFile, second);
        QCOMPARE(f.window.windowTitle(), QString("Orvane - second.hdr"));
    }

    void dropWithoutALocalFileOpensNothing_data() {
        // An empty cell leaves that kind of data out of the drop altogether.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("text") << "chest.hdr" << QString();
        // A URL that is not a file URL has no local path, even if its last part looks like a
        // volume's name.
        QTest::newRow("web link") << QString() << "https://example.org/chest.hdr";
    }
    void dropWithoutALocalFileOpensNothing() {
        QFETCH(QString, text);
        QFETCH(QString, url);
        Fixture f;
        // With a volume already loaded, both a wrong open and an unwanted clearing would show in
        // the title.
        f.dropFiles({f.volume("kept.hdr", 8, 8, 4)});
        QMimeData mime;
        if (!text.isEmpty()) {
            mime.setText(text);
        }
        if (!url.isEmpty()) {
            mime.setUrls({QUrl(url)});
        }
        f.drop(&mime);
        QCOMPARE(f.window.windowTitle(), QString("Orvane - kept.hdr"));
        QVERIFY(f.dialogs->messages.isEmpty());
        QVERIFY(f.dialogs->openRequests.isEmpty());
    }

    // A folder holding a DICOM series, dropped or chosen with "Open DICOM Series...".
    void dicomFolderOpensAsAVolume() {
        Fixture f;
        auto volume = orvane::test::ShortVolume::New();
        orvane::test::ShortVolume::RegionType region;
        region.SetSize({20, 16, 7});
        volume->SetRegions(region);
        const double spacing[3] = {0.7, 0.7, 2.5};
        volume->SetSpacing(spacing);
        // Allocate takes its size from the region set above and leaves the pixels unset, so the
        // loops below fill each of them.
        volume->Allocate();
        for (int z = 0; z < 7; ++z) {
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 20; ++x) {
                    // The largest value here is 62, so the cast to short is exact and the voxel
                    // can be compared without tolerance after reading.
                    volume->SetPixel({{x, y, z}}, static_cast<short>(bySlice(x, y, z)));
                }
            }
        }
        const QString folder = QString::fromStdString(f.dir.path("series"));
        QDir().mkpath(folder);
        orvane::test::DicomSeriesOptions reversed;
        reversed.reverseNames = true;  // file order against slice position
        orvane::test::writeDicomSeries(volume, folder.toStdString(), reversed);

        f.dropFiles({folder});
        ScribbleArea *view = f.window.scribbleArea;
        // value(0) gives a default message when the list is empty, where [0] would be out of
        // range; the failure text can be evaluated even when the check passes.
        QVERIFY2(f.dialogs->messages.isEmpty(), qPrintable(f.dialogs->messages.value(0).text));
        QCOMPARE(f.window.windowTitle(), QString("Orvane - series"));
        QCOMPARE((QList<int>{view->dimX, view->dimY, view->dimZ}), (QList<int>{20, 16, 7}));
        // DICOM carries positions and spacing as decimal text, hence the wider tolerance.
        QVERIFY(qAbs(view->ctVolume()->GetSpacing()[2] - 2.5) < 1e-3);
        // Expects 61. Had the slices been stacked in file name order, slice 0 would stand here and
        // give 1.
        QCOMPARE(view->ctVolume()->GetPixel({{3, 4, 6}}), bySlice(3, 4, 6));
        verifyShowsAxialSlice(view, 3);

        // Another volume comes in between, so the title and the 7 slices below can only come from
        // opening the folder a second time.
        f.window.openPath(f.volume("other.hdr", 8, 8, 4));
        f.dialogs->directoryAnswers << folder;
        f.window.openDicomSeriesAct->trigger();
        QCOMPARE(f.dialogs->directoryRequests.size(), 1);
        QCOMPARE(f.window.windowTitle(), QString("Orvane - series"));
        QCOMPARE(view->dimZ, 7);
    }

    void openPathOpensLikeADrop() {
        Fixture f;
        f.window.openPath(f.volume("arg.hdr", 8, 8, 6));
        QCOMPARE(f.window.windowTitle(), QString("Orvane - arg.hdr"));
        QCOMPARE(f.window.sliceSlider->value(), 3);
        // The menu's Open asks for a file afterwards.
        f.dialogs->openAnswers << f.volume("menu.hdr", 8, 8, 4);
        f.window.openAct->trigger();
        QCOMPARE(f.dialogs->openRequests.size(), 1);
        QCOMPARE(f.window.windowTitle(), QString("Orvane - menu.hdr"));
    }

    void cancelledOpenWithoutVolumeEnablesNothing() {
        Fixture f;
        f.window.openAct->trigger();  // no answer queued: cancelled
        QCOMPARE(f.dialogs->openRequests.size(), 1);
        QVERIFY(f.window.curFile.isEmpty());
        QVERIFY(!f.window.sliceSlider->isEnabled());
        QVERIFY(!f.window.segmentButton->isEnabled());
        QVERIFY(!f.window.openBinaryAct->isEnabled());
        // Enabled here, whereas after a volume is opened the same action is disabled.
        QVERIFY(f.window.clearAct->isEnabled());
        QCOMPARE(f.window.windowTitle(), QString("Orvane"));
        QVERIFY(f.window.scribbleArea->image.isNull());
    }

    void cancelledOpenKeepsTheLoadedVolume() {
        Fixture f;
        f.openByDialog(f.volume("kept.hdr", 10, 10, 7));
        // A successful open returns to the axial view, so leaving it first shows that a cancelled
        // one resets nothing.
        f.window.viewCoronal();
        f.window.openAct->trigger();
        QCOMPARE(f.window.windowTitle(), QString("Orvane - kept.hdr"));
        QCOMPARE(f.window.scribbleArea->orientation, 2);
        QVERIFY(f.window.coronalAct->isChecked());
        QVERIFY(f.window.sliceSlider->isEnabled());
    }

    void failedOpenKeepsTheEarlierVolume_data() {
        QTest::addColumn<QString>("kind");
        // A part of the message text that must appear beside the path.
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "does not exist";
        QTest::newRow("not a header") << "text"
                                      << "not an Analyze or NIfTI header";
        QTest::newRow("truncated image file") << "truncated"
                                              << "truncated";
        QTest::newRow("header far beyond its data") << "huge"
                                                    << "truncated";
    }
    void failedOpenKeepsTheEarlierVolume() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Fixture f;
        f.openByDialog(f.volume("good.hdr", 24, 20, 9));
        MainWindow &w = f.window;
        ScribbleArea *view = w.scribbleArea;
        // View and brightness are moved off their opening values, so that even a partial reset by
        // the failed open is noticed.
        w.viewSagittal();
        w.brightnessSlider->setValue(30);
        // QImage copies share pixels until one is written to, so this keeps the old picture if the
        // view draws again.
        const QImage before = view->image;
        // Compared as a pointer later: the same object must survive, not an equal volume read
        // again.
        const auto *ct = view->ctVolume();
        const QString readout = view->intensityLabel->text();

        // The kind "missing" matches no branch below, so nothing is written at this path.
        QString bad = QString::fromStdString(f.dir.path("bad.hdr"));
        if (kind == "text") {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the open.
            std::ofstream(bad.toStdString()) << "not a header";
        } else if (kind == "truncated") {
            f.volume("bad.hdr", 32, 32, 16);
            // The header promises 32 x 32 x 16 = 16384 voxels, far more than 1000 bytes can hold.
            std::filesystem::resize_file(f.dir.path("bad.img"), 1000);
        } else if (kind == "huge") {
            f.volume("bad.hdr", 4, 4, 4);
            // Opened for reading as well because output alone would empty the file; only the sizes
            // are to change.
            std::fstream h(bad.toStdString(), std::ios::in | std::ios::out | std::ios::binary);
            const short dims[3] = {30000, 30000, 30000};
            // In an Analyze header the 16-bit dimensions start at byte 40 with their count, so x,
            // y and z follow from byte 42. The header then claims 2.7e13 voxels while the image
            // file holds 64, and the open must fail by comparing sizes.
            h.seekp(42);
            h.write(reinterpret_cast<const char *>(dims), sizeof dims);
        }
        f.openByDialog(bad);

        QCOMPARE(f.dialogs->messages.size(), 1);
        QCOMPARE(f.dialogs->messages[0].icon, QMessageBox::Critical);
        QVERIFY2(f.dialogs->messages[0].text.contains(bad),
                 qPrintable(f.dialogs->messages[0].text));
        QVERIFY2(f.dialogs->messages[0].text.contains(reason),
                 qPrintable(f.dialogs->messages[0].text));
        QCOMPARE(w.windowTitle(), QString("Orvane - good.hdr"));
        QCOMPARE(view->ctVolume(), ct);
        QCOMPARE(view->fileName, QString::fromStdString(f.dir.path("good.hdr")));
        QCOMPARE((QList<int>{view->dimX, view->dimY, view->dimZ}), (QList<int>{24, 20, 9}));
        QCOMPARE(view->orientation, 3);
        QVERIFY(w.sagittalAct->isChecked());
        // The slider's 30 plus the base of 20. A reset would have brought back 20.
        QCOMPARE(view->brightness, 50.0f);
        QCOMPARE(view->intensityLabel->text(), readout);
        // Sagittal slices run along x, so the last is 24 - 1 = 23.
        QCOMPARE(w.sliceSlider->maximum(), 23);
        QCOMPARE(view->image, before);
        const QString good = QString::fromStdString(f.dir.path("good.hdr"));
        QCOMPARE(w.curFile, good);
        // Dropped, the same file is refused the same way.
        f.dropFiles({bad});
        QCOMPARE(f.dialogs->messages.size(), 2);
        // Both ways of opening must report the failure in the same words.
        QCOMPARE(f.dialogs->messages[1].text, f.dialogs->messages[0].text);
        QCOMPARE(w.curFile, good);
        QCOMPARE(w.windowTitle(), QString("Orvane - good.hdr"));
        QCOMPARE(view->orientation, 3);
        QCOMPARE(view->brightness, 50.0f);
        QCOMPARE(view->intensityLabel->text(), readout);
        // Still usable: the next slice renders.
        w.sliceSlider->setValue(5);
        QCOMPARE(view->currentSlice, 5);
    }

    void failedFirstOpenEnablesNothing() {
        Fixture f;
        f.openByDialog(QString::fromStdString(f.dir.path("none.hdr")));
        QCOMPARE(f.dialogs->messages.size(), 1);
        QVERIFY(!f.window.sliceSlider->isEnabled());
        QVERIFY(!f.window.openBinaryAct->isEnabled());
        // The title gets no file name from a failed open.
        QCOMPARE(f.window.windowTitle(), QString("Orvane"));
    }

    void reopenGoesBackToAxialAndResetsTheGreyMapping() {
        Fixture f;
        f.openByDialog(f.volume("one.hdr", 12, 14, 8));
        MainWindow &w = f.window;
        w.viewCoronal();
        w.brightnessSlider->setValue(40);
        w.contrastSlider->setValue(10);
        // The fields are set directly to stand for an edited, segmented volume with seeds, without
        // running those steps. Each has to be back at its opening value after the next open.
        w.scribbleArea->editMode = 1;
        w.scribbleArea->segmented = true;
        w.scribbleArea->lungVolume = 12.5f;
        w.manualSeedCheck->setChecked(true);
        w.scribbleArea->seedMode = true;
        w.scribbleArea->seedCount = 3;

        // Ten slices instead of eight, so the slider's range and middle must change too: maximum
        // 9, middle 10 / 2 = 5.
        f.openByDialog(f.volume("two.hdr", 12, 14, 10));
        ScribbleArea *view = w.scribbleArea;
        QCOMPARE(view->orientation, 1);
        QVERIFY(w.axialAct->isChecked());
        QVERIFY(!w.coronalAct->isChecked());
        QCOMPARE(w.sliceSlider->maximum(), 9);
        QCOMPARE(w.sliceSlider->value(), 5);
        // The mapping goes back to its opening values while the sliders stay at 40 and 10, so
        // slider and mapping disagree until a slider is moved.
        QCOMPARE(view->brightness, 20.0f);
        QCOMPARE(view->contrast, 20.2f);
        QCOMPARE(w.brightnessSlider->value(), 40);
        QCOMPARE(w.contrastSlider->value(), 10);
        QCOMPARE(view->editMode, 0);
        QVERIFY(!view->segmented);
        QVERIFY(!view->seedMode);
        QCOMPARE(view->seedCount, 0);
        QCOMPARE(view->lungVolume, 0.0f);
        QVERIFY(!w.manualSeedCheck->isChecked());
        // The next slider move applies the slider's value again.
        w.brightnessSlider->setValue(41);
        QCOMPARE(view->brightness, 61.0f);
    }
};

// Supplies a main with the QApplication that widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(OpenVolumeTest)
#include "OpenVolumeTest.moc"
