/*
 * Pins down what a newly built window offers before any volume is open: the text, shortcut and
 * state of its actions, the order of its menus, the segmentation panel, its size limits and its
 * first reactions to keys and commands. The tests read the window's public members directly and
 * compare exact texts, so a renamed command or a moved menu entry has to be changed here too.
 * Those that need a window build their own, so a checked action or a new size does not carry over
 * into the next test.
 */
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include "MainWindow.h"
#include "ScribbleArea.h"

// Lets a pointer to a QAction member travel through QtTest's data table, which stores its cells by
// metatype. It has to stand at global scope, ahead of the addColumn() and QFETCH that use the
// type.
Q_DECLARE_METATYPE(QAction *MainWindow::*)

class MainWindowStartTest : public QObject {
    Q_OBJECT

private:
    // Action texts of a menu, "-" for a separator and ">" + title for a submenu.
    static QStringList entries(const QMenu *menu) {
        // Built in menu order, so one list comparison finds a missing, added or moved entry.
        // Mnemonic ampersands are kept: a submenu titled "&Filtering" gives ">&Filtering".
        QStringList out;
        for (QAction *a : menu->actions()) {
            out << (a->isSeparator() ? "-" : a->menu() ? ">" + a->menu()->title() : a->text());
        }
        return out;
    }

private slots:
    void actionStartsAsInTheTable_data() {
        using A = QAction *MainWindow::*;
        // A pointer to member and not a QAction pointer, because the table is filled before the
        // window of any row exists. The test applies it to the window it builds for the row.
        QTest::addColumn<A>("member");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("checked");
        // The values must be streamed in the order of the addColumn() calls above. A row that
        // leaves out the last two arguments describes an action that is neither checkable nor
        // checked.
        const auto row = [](const char *name, A member, const char *text, const char *shortcut,
                            bool enabled, bool checkable = false, bool checked = false) {
            QTest::newRow(name) << member << QString(text) << QString(shortcut) << enabled
                                << checkable << checked;
        };
        // The standard sequences depend on the platform.
        const auto standard = [](QKeySequence::StandardKey key) {
            // A platform may have no binding for a key; value(0) then gives an empty sequence and
            // so an empty text, which is also what an action without a shortcut yields.
            // PortableText matches the format the test compares in and does not vary with the
            // language.
            return QKeySequence::keyBindings(key)
                .value(0)
                .toString(QKeySequence::PortableText)
                .toUtf8();
        };
        // Kept in named variables because row() takes plain char pointers: constData() is valid
        // only while its QByteArray lives.
        const QByteArray open = standard(QKeySequence::Open);
        const QByteArray quit = standard(QKeySequence::Quit);
        // Only the first binding is compared through this table; standardShortcutsOpenAndQuit()
        // checks the full lists for Open and Quit.
        row("open", &MainWindow::openAct, "&Open...", open.constData(), true);
        row("openDicomSeries", &MainWindow::openDicomSeriesAct, "Open DICOM &Series...", "", true);
        row("openBinary", &MainWindow::openBinaryAct, "Open &Binary...", "", false);
        row("save", &MainWindow::saveAct, "&Save Binary...", "Ctrl+S", false);
        row("exit", &MainWindow::exitAct, "E&xit", quit.constData(), true);
        row("undo", &MainWindow::undoAct, "Undo operation", "Ctrl+Z", false);
        row("redo", &MainWindow::redoAct, "Redo operation", "Ctrl+Y", false);
        row("imageInfo", &MainWindow::imageInfoAct, "Image Information", "Ctrl+I", false);
        // Starts disabled because there is no mask yet; LungReportTest checks that it is enabled
        // after Segment.
        row("lungReport", &MainWindow::lungReportAct, "&Lung Report...", "", false);
        // The threshold needs a volume, the other filters a mask.
        row("binaryThreshold", &MainWindow::binaryThresholdAct, "Binary Threshold Filter", "",
            false);
        row("median", &MainWindow::medianAct, "Median Filter", "", false);
        row("dilate", &MainWindow::dilateAct, "Dilate Filter", "", false);
        row("erode", &MainWindow::erodeAct, "Erode Filter", "", false);
        row("gaussian", &MainWindow::gaussianAct, "Gaussian Filter", "", false);
        row("holeFilling", &MainWindow::binaryHoleFillingAct, "Binary Hole Filling Filter", "",
            false);
        // The three flips can be switched before a volume is open, and all start off.
        row("flipHorizontal", &MainWindow::flipHorizontalAct, "Flip Horizontal", "", true, true);
        row("flipVerticle", &MainWindow::flipVerticleAct, "Flip Verticle", "", true, true);
        row("flipZ", &MainWindow::flipZAct, "Flip Z", "", true, true);
        row("iBrightness", &MainWindow::iBrightnessAct, "Increase Brightness", "Ctrl+Up", true);
        row("dBrightness", &MainWindow::dBrightnessAct, "Decrease Brightness", "Ctrl+Down", true);
        row("iContrast", &MainWindow::iContrastAct, "Increase Contrast", "Ctrl+Right", true);
        row("dContrast", &MainWindow::dContrastAct, "Decrease Contrast", "Ctrl+Left", true);
        row("render", &MainWindow::renderAct, "R&ender...", "Ctrl+R", false);
        // The one action in this table that starts checked. It agrees with the view's starting
        // orientation of 1, checked further down.
        row("axial", &MainWindow::axialAct, "A&xial View...", "Ctrl+X", true, true, true);
        row("coronal", &MainWindow::coronalAct, "&Coronal View...", "Ctrl+C", true, true);
        row("sagittal", &MainWindow::sagittalAct, "Sa&gittal View...", "Ctrl+G", true, true);
        // Has a shortcut but starts disabled, so the key does nothing yet; the test of the zoom
        // keys relies on this.
        row("zoomIn", &MainWindow::zoomInAct, "Zoom In", "Ctrl++", false);
        row("zoomOut", &MainWindow::zoomOutAct, "Zoom Out", "Ctrl+-", false);
        row("reset", &MainWindow::resetAct, "Reset", "", true);
        row("addSeg", &MainWindow::addSegAct, "&Add Segmentation...", "", false, true);
        row("subSeg", &MainWindow::subSegAct, "&Erase Segmentation...", "", false, true);
        row("penColor", &MainWindow::penColorAct, "&Pen Color...", "", false);
        row("penWidth", &MainWindow::penWidthAct, "Pen &Width...", "", false);
        row("clear", &MainWindow::clearAct, "&Clear Segmentation", "Ctrl+L", true, true);
        row("clearSeeds", &MainWindow::clearSeedsAct, "Clear &Seeds", "", true);
        row("checkUpdates", &MainWindow::checkUpdatesAct, "&Check Updates", "", true);
        row("about", &MainWindow::aboutAct, "&About", "F1", true);
        row("aboutQt", &MainWindow::aboutQtAct, "About &Qt", "", true);
    }

    void actionStartsAsInTheTable() {
        // The type has to be the one the column was declared with, or QFETCH stops the test.
        QFETCH(QAction * MainWindow::*, member);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(bool, enabled);
        QFETCH(bool, checkable);
        QFETCH(bool, checked);
        MainWindow window;
        QAction *action = window.*member;
        // Ends the row here if the window never created the action, before the pointer is used
        // below.
        QVERIFY(action);
        // As a child of the window, the action is deleted with it.
        QCOMPARE(action->parent(), &window);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), shortcut);
        QCOMPARE(action->isEnabled(), enabled);
        QCOMPARE(action->isCheckable(), checkable);
        QCOMPARE(action->isChecked(), checked);
    }

    // Under CTest the window's settings live in the test's own folder, not the user's.
    void settingsAreTheTestsOwn() {
        // On Linux, QSettings puts a user's native settings files under this folder when it is
        // set.
        const QString own = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (own.isEmpty()) {
            // Skipped and not failed, since a run by hand has no such folder and the checks below
            // would have nothing to compare with.
            QSKIP("run outside CTest: no settings folder of the test's own");
        }
        QVERIFY(own.contains("test-settings"));
        // fileName() only works out the path, so nothing is written here.
        const QString file =
            QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).fileName();
        QVERIFY2(file.startsWith(own), qPrintable(file));
    }

    void standardShortcutsOpenAndQuit() {
        MainWindow window;
        // The whole lists, order included: a platform may bind several keys to one command, and
        // each has to work.
        QCOMPARE(window.openAct->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
        QCOMPARE(window.exitAct->shortcuts(), QKeySequence::keyBindings(QKeySequence::Quit));
    }

    void menusHoldTheirCommandsInOrder() {
        MainWindow window;
        QStringList bar;
        for (QAction *a : window.menuBar()->actions()) {
            bar << a->text();
        }
        QCOMPARE(bar, QStringList({"&File", "&Edit", "&Image", "&View", "&Options", "&Help"}));
        QCOMPARE(entries(window.fileMenu),
                 QStringList({"&Open...", "Open DICOM &Series...", "Open &Binary...",
                              "&Save Binary...", "-", "E&xit"}));
        QCOMPARE(entries(window.editMenu), QStringList({"Undo operation", "Redo operation"}));
        QCOMPARE(entries(window.imageMenu),
                 QStringList({"Image Information", "&Lung Report...", "-", ">&Filtering",
                              "Flip Horizontal", "Flip Verticle", "Flip Z", "-",
                              "Increase Brightness", "Decrease Brightness", "Increase Contrast",
                              "Decrease Contrast", ">&Window", "-", ">Overlay &Opacity"}));
        QCOMPARE(entries(window.windowPresetMenu),
                 QStringList({"&Lung (W 1500, L -600)", "&Mediastinum (W 400, L 40)",
                              "&Bone (W 1800, L 400)", "&Scan's Own", "&Full Range"}));
        // The lung window is the preset in force before any volume, while the scan's own cannot be
        // chosen yet.
        QVERIFY(window.lungWindowAct->isChecked());
        QVERIFY(!window.scanWindowAct->isEnabled());
        QCOMPARE(entries(window.filterMenu),
                 QStringList({"Binary Threshold Filter", "-", "Median Filter", "Dilate Filter",
                              "Erode Filter", "Gaussian Filter", "Binary Hole Filling Filter"}));
        QCOMPARE(entries(window.viewMenu),
                 QStringList({"R&ender...", "-", "A&xial View...", "&Coronal View...",
                              "Sa&gittal View...", "-", "Zoom In", "Zoom Out", "&Fit to Window",
                              "Reset"}));
        QCOMPARE(
            entries(window.optionMenu),
            QStringList({"&Add Segmentation...", "&Erase Segmentation...", "-", "&Pen Color...",
                         "Pen &Width...", "-", "&Clear Segmentation", "Clear &Seeds"}));
        QCOMPARE(entries(window.helpMenu),
                 QStringList({"&Check Updates", "-", "&About", "About &Qt"}));
    }

    void controlsStartDisabledAndPanelIsInOrder() {
        MainWindow window;
        // The type is spelled out because the members are pointers to different widget classes,
        // from which a plain braced list could not deduce one.
        for (QWidget *w : std::initializer_list<QWidget *>{
                 window.sliceSlider, window.brightnessSlider, window.contrastSlider,
                 window.segmentButton, window.manualSeedCheck}) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->metaObject()->className()));
        }
        QVERIFY(!window.manualSeedCheck->isChecked());
        // isHidden() and not isVisible(): in a window that was never shown, isVisible() is false
        // for every child and would prove nothing.
        QVERIFY(window.tracheaCheck->isHidden());
        QVERIFY(!window.tracheaCheck->isChecked());
        QCOMPARE(window.segmentButton->text(), QString("Segment"));
        QCOMPARE(window.sliceSlider->orientation(), Qt::Vertical);
        QCOMPARE(window.brightnessSlider->minimum(), -100);
        QCOMPARE(window.brightnessSlider->maximum(), 100);
        // The middle of -100 to 100, so brightness can go either way from the start; contrast
        // below starts at the bottom of its range.
        QCOMPARE(window.brightnessSlider->value(), 0);
        QCOMPARE(window.contrastSlider->minimum(), 0);
        QCOMPARE(window.contrastSlider->maximum(), 100);
        QCOMPARE(window.contrastSlider->value(), 0);
        QCOMPARE(window.segmentationGroup->title(), QString("Segmentation"));
        QVERIFY(!window.segmentationGroup->isCheckable());
        QCOMPARE(window.manualSeedCheck->text(), QString("M&anual Seed Select."));
        QCOMPARE(window.tracheaCheck->text(), QString("Extract Trachea"));

        QStringList labels;
        // The search goes through the whole group, so a label added anywhere in the panel changes
        // the list and fails the comparison.
        for (QLabel *l : window.segmentationGroup->findChildren<QLabel *>()) {
            labels << l->text();
        }
        QCOMPARE(labels, QStringList({"Brightness", "Contrast"}));

        QCOMPARE(window.windowTitle(), QString("Orvane"));
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.scribbleArea->minimumSize(), QSize(256, 256));
        QCOMPARE(window.scribbleArea->orientation, 1);
        // No volume is loaded, so the view has no width yet.
        QCOMPARE(window.scribbleArea->dimX, 0);
        // The slice text is a direct child of the window, while the intensity text sits inside the
        // status bar, as the next two checks show.
        QCOMPARE(window.scribbleArea->sliceInfoLabel->parent(), &window);
        QVERIFY(window.isAncestorOf(window.scribbleArea->intensityLabel));
        QVERIFY(window.mainStatusBar->isAncestorOf(window.scribbleArea->intensityLabel));
        QVERIFY(window.acceptDrops());
    }

    // Resizable: small enough for a 1366 x 768 laptop screen, the start size within the screen,
    // and larger and smaller as the user drags it.
    void windowIsResizableAndFitsALaptopScreen() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.minimumSize().width() <= 640 && window.minimumSize().height() <= 600);
        // The available area leaves out what the desktop reserves, such as a task bar.
        const QSize screen = window.screen()->availableGeometry().size();
        QVERIFY(window.width() <= screen.width() && window.height() <= screen.height());
        window.resize(1600, 1000);
        QCOMPARE(window.size(), QSize(1600, 1000));
        window.resize(600, 500);
        // The window stops at its minimum in each direction separately: with a minimum of 640 x
        // 480, asking for 600 x 500 would give 640 x 500.
        QCOMPARE(window.size(), QSize(600, 500).expandedTo(window.minimumSize()));
    }

    void fcOnlyIsCheckedAndCannotChange() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCheckBox *fcOnly = nullptr;
        for (QCheckBox *box : window.segmentationGroup->findChildren<QCheckBox *>()) {
            // Found by its text, ampersand included, because the panel holds other check boxes
            // too.
            if (box->text() == "F&C Only") {
                fcOnly = box;
            }
        }
        QVERIFY(fcOnly);
        QVERIFY(fcOnly->isChecked());
        QVERIFY(!fcOnly->isEnabled());
        QTest::mouseClick(fcOnly, Qt::LeftButton);
        // Alt+C is the mnemonic that "F&C Only" defines. Both mouse and keyboard must leave the
        // disabled box checked.
        QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);
        QVERIFY(fcOnly->isChecked());
    }

    void ctrlCTriggersCoronalViewAndZoomKeysDoNothing() {
        MainWindow window;
        window.show();
        // Shortcuts reach only the active window, so the keys below would be lost without this and
        // the wait that follows.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The spies have to be in place before the first key, since they count only what is
        // emitted after they are made.
        QSignalSpy coronal(window.coronalAct, &QAction::triggered);
        QSignalSpy zoomIn(window.zoomInAct, &QAction::triggered);
        QSignalSpy zoomOut(window.zoomOutAct, &QAction::triggered);
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        // Exactly one trigger: the key goes to the coronal view, and the checks below show that
        // the axial view gives up its mark.
        QCOMPARE(coronal.count(), 1);
        QVERIFY(window.coronalAct->isChecked());
        QVERIFY(!window.axialAct->isChecked());
        QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
        // Both zoom actions are disabled without a volume, and a disabled action does not answer
        // its shortcut.
        QCOMPARE(zoomIn.count(), 0);
        QCOMPARE(zoomOut.count(), 0);
    }

    void axialTriggeredAgainStaysChecked() {
        MainWindow window;
        // Triggering a checkable action normally toggles it, and this one starts checked. It must
        // stay on, or no view would be marked as the current one.
        window.axialAct->trigger();
        QVERIFY(window.axialAct->isChecked());
        QVERIFY(!window.coronalAct->isChecked());
        QVERIFY(!window.sagittalAct->isChecked());
    }

    void viewCommandsWithoutVolumeDrawNothing() {
        MainWindow window;
        // All six are enabled without a volume, as the table says, so trigger() really runs their
        // code; on a disabled action it would do nothing.
        for (QAction *a : {window.coronalAct, window.sagittalAct, window.flipHorizontalAct,
                           window.iBrightnessAct, window.dContrastAct, window.resetAct}) {
            a->trigger();
        }
        QVERIFY(window.scribbleArea->image.isNull());
        // Read after Reset, the last command in the list. The f suffix matters: QCOMPARE needs
        // both sides of the same type, and it compares floats with a small tolerance.
        QCOMPARE(window.scribbleArea->brightness, 20.0f);
        QCOMPARE(window.scribbleArea->contrast, 20.2f);
    }
};

// Supplies main() with an application object, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowStartTest)
#include "MainWindowStartTest.moc"
