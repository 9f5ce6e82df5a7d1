// The Filtering and Edit menus in the window: the filters, the binary threshold, undo and redo,
// and which commands they make available.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <vector>

#include "CapturedOutput.h"
#include "MainWindow.h"
#include "MaskFilterOracle.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WindowSteps.h"

using orvane::MaskFilterKind;
using orvane::test::ScratchDir;

namespace {

using Voxels = std::vector<unsigned char>;

// A shown window with the coarse phantom opened (and segmented unless asked not to).
struct Fixture {
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    ScriptedDialogs *dialogs;

    explicit Fixture(bool segment = true) {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not exposed");
        }
        window.openPath(QString::fromStdString(dir.path("chest.hdr")));
        if (segment) {
            orvane::test::CapturedOutput quiet;
            emit window.segmentButton->released();
        }
    }

    ScribbleArea *view() const { return window.scribbleArea; }
    Voxels mask() const {
        const unsigned char *p = view()->maskVolume()->GetBufferPointer();
        return Voxels(p, p + view()->maskVolume()->GetBufferedRegion().GetNumberOfPixels());
    }
    // What the view's lung volume must be for these voxels.
    float millilitres(const Voxels &voxels) const {
        const auto n = std::count(voxels.begin(), voxels.end(), 255);
        return orvane::voxelsToMillilitres(n, view()->ctVolume()->GetSpacing());
    }
    // Writes voxels into the mask as painting does.
    void setMask(const Voxels &voxels) {
        std::copy(voxels.begin(), voxels.end(), view()->maskVolume()->GetBufferPointer());
    }
    void filter(QAction *action, std::optional<int> answer) {
        dialogs->intAnswers.append(answer);
        action->trigger();
    }
    bool undoOn() const { return window.undoAct->isEnabled(); }
    bool redoOn() const { return window.redoAct->isEnabled(); }
    // The threshold dialog answered with OK on lower..upper.
    void threshold(int lower, int upper) {
        orvane::test::thresholdThroughTheDialog(window, *dialogs, lower, upper);
    }
};

Voxels binarised(Voxels v) {
    for (auto &x : v) {
        x = x ? 255 : 0;
    }
    return v;
}

Voxels oracle(const Voxels &mask, const ScribbleArea *view, MaskFilterKind kind, int value) {
    auto image = orvane::MaskImage::New();
    image->CopyInformation(view->maskVolume());
    image->SetRegions(view->maskVolume()->GetBufferedRegion());
    image->Allocate();
    std::copy(mask.begin(), mask.end(), image->GetBufferPointer());
    const auto out = orvane::test::oracleMaskFilter(image, kind, value);
    return Voxels(out->GetBufferPointer(), out->GetBufferPointer() + mask.size());
}

}  // namespace

class FilterCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void filtersNeedAMaskAndTheThresholdAVolume() {
        MainWindow empty;
        for (QAction *a : {empty.binaryThresholdAct, empty.medianAct, empty.dilateAct,
                           empty.erodeAct, empty.gaussianAct, empty.binaryHoleFillingAct}) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        }
        Fixture f(false);
        QVERIFY(f.window.binaryThresholdAct->isEnabled());
        for (QAction *a : {f.window.medianAct, f.window.dilateAct, f.window.erodeAct,
                           f.window.gaussianAct, f.window.binaryHoleFillingAct}) {
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        }
        orvane::test::CapturedOutput quiet;
        emit f.window.segmentButton->released();
        for (QAction *a : {f.window.medianAct, f.window.dilateAct, f.window.erodeAct,
                           f.window.gaussianAct, f.window.binaryHoleFillingAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(f.undoOn());  // the segmentation is a step of its own
        QVERIFY(!f.redoOn());
    }

    // Every filter command: its dialog, the ITK filter's voxels (trachea marks at 255), the
    // measured volume, and Undo available for the undoable ones.
    void eachCommandGivesTheItkFilterAndItsEnablement_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("undoable");
        const auto row = [](const char *name, MaskFilterKind kind, int value, bool undoable) {
            QTest::newRow(QString("%1 %2").arg(name).arg(value).toUtf8().constData())
                << QString(name) << int(kind) << value << undoable;
        };
        row("Median Filter", MaskFilterKind::Median, 2, true);
        row("Median Filter", MaskFilterKind::Median, 0, true);
        row("Binary Hole Filling Filter", MaskFilterKind::HoleFilling, 2, true);
        row("Binary Hole Filling Filter", MaskFilterKind::HoleFilling, 0, true);
        row("Dilate Filter", MaskFilterKind::Dilate, 1, true);
        row("Dilate Filter", MaskFilterKind::Dilate, 0, true);
        row("Erode Filter", MaskFilterKind::Erode, 2, true);
        row("Erode Filter", MaskFilterKind::Erode, 0, true);
        row("Gaussian Filter", MaskFilterKind::Gaussian, 2, false);
        row("Gaussian Filter", MaskFilterKind::Gaussian, 0, false);
    }
    void eachCommandGivesTheItkFilterAndItsEnablement() {
        QFETCH(QString, command);
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(bool, undoable);
        Fixture f;
        // Trachea marks on a column of the lungs' voxels.
        Voxels before = f.mask();
        for (std::size_t i = 0; i < before.size(); i += 97) {
            if (before[i]) {
                before[i] = 128;
            }
        }
        f.setMask(before);
        QAction *action = nullptr;
        for (QAction *a : f.window.filterMenu->actions()) {
            action = a->text() == command ? a : action;
        }
        QVERIFY(action);
        f.filter(action, value);

        QCOMPARE(f.dialogs->intRequests.size(), 1);
        const auto &asked = f.dialogs->intRequests[0];
        QCOMPARE(asked.title, command);
        QCOMPARE(asked.label, QString(undoable ? "Set Radius:" : "Set Variance:"));
        QCOMPARE(asked.value, 2);
        QCOMPARE(asked.min, 0);
        QCOMPARE(asked.max, 10);
        QCOMPARE(asked.step, 1);
        const Voxels expected = oracle(before, f.view(), MaskFilterKind(kind), value);
        QVERIFY(f.mask() == expected);
        if (value == 0 && kind != int(MaskFilterKind::Gaussian)) {
            QVERIFY(f.mask() == binarised(before));  // re-committed: 128 -> 255
        }
        QCOMPARE(f.view()->lungVolume, f.millilitres(expected));
        QCOMPARE(f.view()->redoVolume, f.view()->lungVolume);
        QVERIFY(f.undoOn());
        QVERIFY(!f.redoOn());
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.view()->progressBar->isHidden());
        // Undo gives back every label, the trachea's too, and both volumes.
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == before);
        QCOMPARE(f.view()->lungVolume, f.millilitres(before));
        QVERIFY(f.view()->tracheaVolume > 0);
        QVERIFY(f.redoOn());
        f.window.redoAct->trigger();
        QVERIFY(f.mask() == expected);
        QCOMPARE(f.view()->tracheaVolume, 0.0f);
        Q_UNUSED(undoable);
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.view()->progressBar->isHidden());
        QVERIFY(f.dialogs->messages.size() == 1);  // only the segmentation's
    }

    void erosionOfAThinStructureLeavesVolumeZero() {
        Fixture f;
        Voxels thin(f.mask().size(), 0);
        for (int x = 60; x < 66; ++x) {
            thin[x + 160 * (80 + 160 * 30)] = 255;  // a short line in one slice
        }
        f.setMask(thin);
        f.filter(f.window.erodeAct, 1);
        const Voxels after = f.mask();
        QVERIFY(std::all_of(after.begin(), after.end(), [](int v) { return v == 0; }));
        QCOMPARE(f.view()->lungVolume, 0.0f);
    }

    void medianUndoRedoSwapsTheMasksAndTheirVolumes() {
        Fixture f;
        const Voxels m0 = f.mask();
        f.filter(f.window.medianAct, 3);
        const Voxels m1 = f.mask();
        QVERIFY(m1 != m0);
        QVERIFY(f.undoOn());

        QTest::keyClick(&f.window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(f.mask() == m0);
        QCOMPARE(f.view()->lungVolume, f.millilitres(m0));
        QVERIFY(f.undoOn());  // the segmentation's step is next
        QVERIFY(f.redoOn());

        QTest::keyClick(&f.window, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(f.mask() == m1);
        QCOMPARE(f.view()->lungVolume, f.millilitres(m1));
        QVERIFY(f.undoOn());
        QVERIFY(!f.redoOn());
        QTest::keyClick(&f.window, Qt::Key_Y, Qt::ControlModifier);  // disabled: nothing
        QVERIFY(f.mask() == m1);

        // Undo after a redo restores the same snapshot again.
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == m0);
    }

    void cancelledDialogChangesNothingAndIsNoStep() {
        Fixture f;
        f.filter(f.window.medianAct, 1);
        const Voxels filtered = f.mask();
        const std::size_t levels = f.view()->history.undoLevels();
        f.filter(f.window.dilateAct, std::nullopt);
        QVERIFY(f.mask() == filtered);
        QCOMPARE(f.view()->history.undoLevels(), levels);
        QVERIFY(!f.redoOn());
    }

    void strokesPaintedAfterAFilterComeBackWithRedo() {
        Fixture f;
        f.filter(f.window.medianAct, 1);
        f.window.sliceSlider->setValue(32);
        QTest::mousePress(f.view(), Qt::LeftButton, Qt::NoModifier,
                          f.view()->widgetPoint({20, 10}));
        QMouseEvent move(QEvent::MouseMove, f.view()->widgetPoint({30, 10}), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view(), &move);
        QTest::mouseRelease(f.view(), Qt::LeftButton, Qt::NoModifier,
                            f.view()->widgetPoint({30, 10}));
        const Voxels stroked = f.mask();
        QCOMPARE(int(stroked[30 + 160 * (10 + 160 * 32)]), 255);

        f.window.undoAct->trigger();
        QCOMPARE(int(f.mask()[30 + 160 * (10 + 160 * 32)]), 0);
        f.window.redoAct->trigger();
        QVERIFY(f.mask() == stroked);
        QCOMPARE(f.view()->lungVolume, f.millilitres(stroked));
    }

    // The Gaussian widens the mask: it is undone as every other filter, step by step.
    void gaussianIsUndoneStepByStep() {
        Fixture f;
        const Voxels m0 = f.mask();
        f.filter(f.window.medianAct, 1);
        const Voxels median = f.mask();
        f.filter(f.window.gaussianAct, 2);
        const Voxels smoothed = f.mask();
        QVERIFY(f.undoOn());
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == median);
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == m0);
        f.window.redoAct->trigger();
        f.window.redoAct->trigger();
        QVERIFY(f.mask() == smoothed);
        QVERIFY(!f.redoOn());
    }

    // Redo after a later filter would drop that filter's result; undo shows the volume of the
    // mask it restores, not one kept from an earlier undo.
    void aNewFilterDisablesRedoAndUndoShowsTheRestoredVolume() {
        Fixture f;
        f.filter(f.window.medianAct, 2);
        const Voxels afterMedian = f.mask();
        f.window.undoAct->trigger();
        f.window.redoAct->trigger();
        f.filter(f.window.dilateAct, 2);
        QVERIFY(f.undoOn());
        QVERIFY(!f.redoOn());
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == afterMedian);
        QCOMPARE(f.view()->lungVolume, f.millilitres(afterMedian));

        // Several levels: erode, undo, undo goes back before the median.
        f.filter(f.window.erodeAct, 1);
        f.window.undoAct->trigger();
        QVERIFY(f.mask() == afterMedian);
        f.window.undoAct->trigger();
        QVERIFY(f.mask() != afterMedian);
        QVERIFY(f.redoOn());
    }

    void openingAnotherVolumeClearsTheHistory() {
        Fixture f;
        f.filter(f.window.medianAct, 1);
        f.window.undoAct->trigger();
        QVERIFY(f.redoOn());
        f.window.openPath(QString::fromStdString(f.dir.path("chest.hdr")));
        QVERIFY(!f.undoOn());
        QVERIFY(!f.redoOn());
        QVERIFY(!f.view()->history.canUndo());
        QVERIFY(!f.view()->history.canRedo());
        // The mask of a volume of the same size is kept, and may be filtered again.
        QVERIFY(f.window.medianAct->isEnabled());
        QVERIFY(f.window.binaryThresholdAct->isEnabled());
    }

    void thresholdMarksTheRangeAndEnablesTheMaskCommands() {
        ScratchDir dir;
        const auto path =
            orvane::test::writeAnalyze(dir.path("steps.hdr"), 24, 20, 6,
                                       [](int x, int, int z) { return float(x % 3 - 1 + z * 0); });
        MainWindow window;
        auto scripted = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs *dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.openPath(QString::fromStdString(path));
        for (QAction *a : {window.saveAct, window.addSegAct, window.subSegAct, window.medianAct}) {
            QVERIFY(!a->isEnabled());
        }
        ScribbleArea *view = window.scribbleArea;
        // A cancelled dialog makes no mask and enables nothing.
        dialogs->dialogAnswers.append([](QDialog &) { return int(QDialog::Rejected); });
        window.binaryThresholdAct->trigger();
        QVERIFY(!window.saveAct->isEnabled());
        QVERIFY(!view->segmented);

        QList<int> shown;
        QStringList labels;
        dialogs->dialogAnswers.append([&](QDialog &d) -> int {
            shown << view->lowerThresholdSpin->value() << view->upperThresholdSpin->value();
            for (const QLabel *label : d.findChildren<QLabel *>()) {
                labels << label->text();
            }
            emit d.findChild<QPushButton *>()->released();  // OK at 0..0
            return d.result();
        });
        window.binaryThresholdAct->trigger();
        QCOMPARE(shown, QList<int>({0, 0}));
        QCOMPARE(dialogs->shown.last().title, QString("Binary threshold"));
        QCOMPARE(view->thresholdDialog.size(),
                 QSize(200, 100).expandedTo(view->thresholdDialog.sizeHint()));
        QCOMPARE(labels, QStringList({"Lower thresold (HU) = ", "Upper thresold (HU) = "}));
        QCOMPARE(view->thresholdDialog.findChild<QPushButton *>()->text(), QString("OK"));
        QCOMPARE(view->lowerThresholdSpin->minimum(), -3000);
        QCOMPARE(view->upperThresholdSpin->maximum(), 3000);
        const auto *mask = view->maskVolume();
        for (int x = 0; x < 24; ++x) {
            QCOMPARE(int(mask->GetPixel({{x, 7, 3}})), x % 3 == 1 ? 255 : 0);
        }
        QVERIFY(view->segmented);
        QCOMPARE(view->editMode, 1);
        QVERIFY(view->modified);
        QCOMPARE(view->lungVolume,
                 orvane::voxelsToMillilitres(8 * 20 * 6, view->ctVolume()->GetSpacing()));
        for (QAction *a : {window.saveAct, window.addSegAct, window.subSegAct, window.medianAct,
                           window.gaussianAct}) {
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        }
        QVERIFY(window.undoAct->isEnabled());  // back to no mask

        // The second time the spin boxes start at 0 again; -1..1 marks everything.
        shown.clear();
        dialogs->dialogAnswers.append([&](QDialog &d) -> int {
            shown << view->lowerThresholdSpin->value() << view->upperThresholdSpin->value();
            view->lowerThresholdSpin->setValue(-1);
            view->upperThresholdSpin->setValue(1);
            emit d.findChild<QPushButton *>()->released();
            return d.result();
        });
        window.binaryThresholdAct->trigger();
        QCOMPARE(shown, QList<int>({0, 0}));
        QCOMPARE(orvane::countLabel(view->maskVolume(), 255), 24L * 20 * 6);
        QCOMPARE(dialogs->unexpected, 0);
    }

    // Every label and spin box of the threshold dialog is shown whole, whatever the font.
    void thresholdDialogShowsItsTextsWhole() {
        Fixture f(false);
        QStringList cut;
        int seen = 0;
        f.dialogs->dialogAnswers.append([&](QDialog &d) -> int {
            d.show();
            d.layout()->activate();
            for (QWidget *w : d.findChildren<QWidget *>()) {
                auto *label = qobject_cast<QLabel *>(w);
                if (!label && !qobject_cast<QSpinBox *>(w)) {
                    continue;
                }
                ++seen;
                if (w->width() < w->sizeHint().width() || !d.rect().contains(w->geometry())) {
                    cut << (label ? label->text() : QString("spin box"));
                }
            }
            return int(QDialog::Rejected);
        });
        f.window.binaryThresholdAct->trigger();
        QCOMPARE(seen, 4);
        QCOMPARE(cut, QStringList());
        QVERIFY(f.view()->thresholdDialog.width() >= 200);
        QVERIFY(f.view()->thresholdDialog.height() >= 100);
    }

    void thresholdWithLowerAboveUpperIsRefusedAndKeepsTheMask() {
        Fixture f;
        const Voxels before = f.mask();
        const float volume = f.view()->lungVolume;
        f.threshold(100, -100);
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Warning);
        QVERIFY(f.dialogs->messages.last().text.contains("above the upper"));
        QVERIFY(f.mask() == before);
        QCOMPARE(f.view()->lungVolume, volume);
    }

    // A mask changed after it was saved is unsaved work: closing must ask again.
    void everyMaskChangeAfterASaveAsksBeforeClosing_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("median") << "median";
        QTest::newRow("dilate") << "dilate";
        QTest::newRow("erode") << "erode";
        QTest::newRow("hole filling") << "holes";
        QTest::newRow("gaussian") << "gaussian";
        QTest::newRow("undo") << "undo";
        QTest::newRow("redo") << "redo";
    }
    void everyMaskChangeAfterASaveAsksBeforeClosing() {
        QFETCH(QString, step);
        Fixture f;
        if (step == "undo" || step == "redo") {
            f.filter(f.window.dilateAct, 1);
        }
        if (step == "redo") {
            f.window.undoAct->trigger();
        }
        QVERIFY(f.view()->saveMask(QString::fromStdString(f.dir.path("saved.hdr"))));
        QVERIFY(!f.view()->modified);
        const Voxels saved = f.mask();

        const QMap<QString, std::pair<QAction *, int>> filters = {
            {"median", {f.window.medianAct, 1}},
            {"dilate", {f.window.dilateAct, 1}},
            {"erode", {f.window.erodeAct, 1}},
            {"holes", {f.window.binaryHoleFillingAct, 2}},
            {"gaussian", {f.window.gaussianAct, 2}}};
        if (filters.contains(step)) {
            f.filter(filters[step].first, filters[step].second);
        } else {
            (step == "undo" ? f.window.undoAct : f.window.redoAct)->trigger();
        }
        QVERIFY2(f.mask() != saved, "the step changes the mask");
        QVERIFY(f.view()->modified);

        f.dialogs->messageAnswers << QMessageBox::Cancel;
        QVERIFY(!f.window.close());
        QCOMPARE(f.dialogs->messages.last().title, QString("Scribble"));
    }

    // A cancelled radius dialog changes nothing, so there is nothing new to save.
    void cancelledFilterLeavesTheMaskSaved() {
        Fixture f;
        QVERIFY(f.view()->saveMask(QString::fromStdString(f.dir.path("saved.hdr"))));
        f.filter(f.window.medianAct, std::nullopt);
        QVERIFY(!f.view()->modified);
    }
    // A long filter pumps events: they arrive while the window refuses input and shows the
    // wait cursor and the progress bar.
    void windowIsBusyWhileALongFilterRuns() {
        Fixture f;
        bool pumped = false, enabledDuring = false, barShown = false;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!QApplication::overrideCursor()) {
                return;
            }
            pumped = true;
            enabledDuring = enabledDuring || f.window.isEnabled();
            barShown = barShown || f.view()->progressBar->isVisible();
        });
        probe.start();
        f.filter(f.window.binaryHoleFillingAct, 6);
        probe.stop();
        QVERIFY(pumped);
        QVERIFY(!enabledDuring);
        QVERIFY(barShown);
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(FilterCommandsTest)
#include "FilterCommandsTest.moc"
