/*
 * Builds the main window and wires its commands to their handlers. The constructor makes the
 * scribble area first, because actions connect straight to it, then the actions, the menus that
 * hold them, the central layout with the segmentation panel, and last the connections between
 * those widgets. The scribble area holds the volume, the mask and the view settings, and the
 * window reacts to its signals. Command states follow from there: updateMaskCommands() switches
 * the mask commands as a group, and the lung report follows the render command.
 */
#include "MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>

#include "BundledImage.h"
#include "ScribbleArea.h"

// The built-in splash and icon live in this static library; make sure they are linked in.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

MainWindow::MainWindow() : QMainWindow(nullptr), dialogs(std::make_unique<QtDialogs>()) {
    // Has to run before the icon is loaded below, since bundledImagePath() may return a path
    // inside these resources.
    initResources();
    scribbleArea = new ScribbleArea;
    scribbleArea->setMinimumSize(256, 256);
    // A plain QWidget takes no keyboard focus; this lets the view get it by click, Tab or wheel.
    scribbleArea->setFocusPolicy(Qt::StrongFocus);
    // The scribble area gets a bare pointer; the window keeps ownership of the dialogs object.
    scribbleArea->setDialogs(dialogs.get());

    createActions();
    createMenus();
    enableFilterCommands(false);

    setAcceptDrops(true);

    scribbleArea->cursorIntensity = 0;
    scribbleArea->dimX = 0;
    scribbleArea->dimY = 0;
    scribbleArea->dimZ = 0;
    scribbleArea->sliceInfoLabel = new QLabel(this);
    scribbleArea->intensityLabel = new QLabel(this);
    scribbleArea->orientation = 1;

    sliceSlider = new QSlider(Qt::Vertical);
    sliceSlider->setEnabled(false);

    // Made before createSegmentationGroup(), which puts this button into the panel's layout.
    segmentButton = new QPushButton("Segment");
    segmentButton->setEnabled(false);
    connect(segmentButton, &QPushButton::released, this, &MainWindow::segmentationSwitch);

    // No margin left or right of the view, so that a 512-wide slice and its texts fit beside
    // the slider in the fixed window; the view takes the height the panel leaves.
    auto *central = new QWidget;
    auto *layout = new QGridLayout(central);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setHorizontalSpacing(2);
    layout->setVerticalSpacing(2);
    // The view and the slider share row 0 and the panel spans both columns of row 2; row 1 is
    // empty and takes no height of its own. Adding the widgets to the layout also gives them their
    // parent.
    layout->addWidget(scribbleArea, 0, 0);
    layout->addWidget(sliceSlider, 0, 1);
    layout->addWidget(createSegmentationGroup(), 2, 0, 1, 2);
    layout->setRowStretch(0, 1);
    setCentralWidget(central);

    // These connections come after createSegmentationGroup(), which creates the two sliders and
    // the check boxes used below. Connecting this late also means that setting their first ranges
    // and values calls no slot.
    connect(sliceSlider, &QSlider::valueChanged, this, &MainWindow::valueChangedSlot);
    connect(brightnessSlider, &QSlider::valueChanged, this, &MainWindow::Brightness);
    connect(contrastSlider, &QSlider::valueChanged, this, &MainWindow::Contrast);
    connect(scribbleArea, &ScribbleArea::historyChanged, this, &MainWindow::updateUndoCommands);
    // The same signal updates undo first and the report second, as Qt calls slots in the order
    // they were connected.
    connect(scribbleArea, &ScribbleArea::historyChanged, this, &MainWindow::scheduleLungReport);
    // The report needs a mask that fits the volume, as the 3-D view does.
    connect(renderAct, &QAction::changed, this,
            [this] { lungReportAct->setEnabled(renderAct->isEnabled()); });
    connect(scribbleArea, &ScribbleArea::greyWindowChanged, this, &MainWindow::followGreyWindow);
    // A slice asked for in the view goes through the slider, so it ends in valueChangedSlot() just
    // as a drag does. The slider clamps it to its range and emits nothing if the value is
    // unchanged.
    connect(scribbleArea, &ScribbleArea::sliceRequested, sliceSlider, &QSlider::setValue);
    // released() comes from the user's click or key press and not from setChecked(), so code can
    // set these boxes without calling seedFlag().
    connect(manualSeedCheck, &QCheckBox::released, this, &MainWindow::seedFlag);
    connect(tracheaCheck, &QCheckBox::released, this, &MainWindow::seedFlag);

    mainStatusBar = statusBar();
    // Equal stretch factors share the status bar's width between the two labels.
    mainStatusBar->addWidget(scribbleArea->intensityLabel, 100);
    voxelLabel = new QLabel(this);
    slicePositionLabel = new QLabel(this);
    mainStatusBar->addWidget(voxelLabel, 100);

    setWindowTitle(tr("Orvane"));
    setWindowIcon(QIcon(bundledImagePath("icon.png")));
    // Resizable, the view taking what the panel leaves; at start as large as a laptop's screen
    // allows.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(480, 440)));
    QSize start(960, 900);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // With 1366 x 728 available, 0.92 of it is 1257 x 670, so the window starts at 960 x 670.
        // Without a screen it keeps 960 x 900.
        start = start.boundedTo(screen->availableGeometry().size() * 0.92);
    }
    // The minimum wins on a very small screen, even if the window is then larger than the 0.92
    // limit.
    resize(start.expandedTo(minimumSize()));
}

MainWindow::~MainWindow() = default;

// The assignment destroys the previous object, so the scribble area must be given the new pointer
// at once; until then it holds a dangling one. `replacement` should not be null, or the window is
// left without dialogs.
void MainWindow::setDialogs(std::unique_ptr<Dialogs> replacement) {
    dialogs = std::move(replacement);
    scribbleArea->setDialogs(dialogs.get());
}

bool MainWindow::hasVolume() const {
    return scribbleArea->ctVolume() != nullptr;
}

// Pass a null slot when the action is to call another object or a lambda; the caller then makes
// the connection. The window is the action's parent and deletes it.
QAction *MainWindow::makeAction(const QString &text, void (MainWindow::*slot)(), bool enabled) {
    auto *action = new QAction(text, this);
    if (slot) {
        connect(action, &QAction::triggered, this, slot);
    }
    action->setEnabled(enabled);
    return action;
}

// Needs scribbleArea to exist, because several actions connect directly to its slots. Actions
// passed `false` start disabled and wait for a volume, a mask or some history.
void MainWindow::createActions() {
    const auto ctrl = [](Qt::Key key) { return QKeySequence(Qt::CTRL | key); };
    // Returns the action it was given, so that it can wrap makeAction() in a single statement.
    const auto checkable = [](QAction *action, bool checked = false) {
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };

    openAct = makeAction(tr("&Open..."), &MainWindow::open);
    openAct->setShortcuts(QKeySequence::Open);
    openDicomSeriesAct = makeAction(tr("Open DICOM &Series..."), &MainWindow::openDicomSeries);
    openBinaryAct = makeAction(tr("Open &Binary..."), &MainWindow::openBinary, false);
    saveAct = makeAction(tr("&Save Binary..."), nullptr, false);
    saveAct->setShortcut(ctrl(Qt::Key_S));
    // The lambda drops the checked flag that triggered() carries and calls save() without
    // arguments.
    connect(saveAct, &QAction::triggered, this, [this] { save(); });
    exitAct = makeAction(tr("E&xit"), nullptr);
    exitAct->setShortcuts(QKeySequence::Quit);
    connect(exitAct, &QAction::triggered, this, &QWidget::close);

    undoAct = makeAction(tr("Undo operation"), &MainWindow::undo, false);
    undoAct->setShortcut(ctrl(Qt::Key_Z));
    redoAct = makeAction(tr("Redo operation"), &MainWindow::redo, false);
    redoAct->setShortcut(ctrl(Qt::Key_Y));

    imageInfoAct = makeAction(tr("Image Information"), nullptr, false);
    imageInfoAct->setShortcut(ctrl(Qt::Key_I));
    connect(imageInfoAct, &QAction::triggered, scribbleArea, &ScribbleArea::imageInfo);
    lungReportAct = makeAction(tr("&Lung Report..."), &MainWindow::lungReport, false);

    binaryThresholdAct = makeAction(tr("Binary Threshold Filter"), &MainWindow::binaryThreshold);
    medianAct = makeAction(tr("Median Filter"), &MainWindow::median);
    dilateAct = makeAction(tr("Dilate Filter"), &MainWindow::dilate);
    erodeAct = makeAction(tr("Erode Filter"), &MainWindow::erode);
    gaussianAct = makeAction(tr("Gaussian Filter"), &MainWindow::gaussian);
    binaryHoleFillingAct =
        makeAction(tr("Binary Hole Filling Filter"), &MainWindow::binaryHoleFilling);

    // Qt toggles a checkable action before it emits triggered(), so a slot that reads isChecked()
    // sees the new state.
    flipHorizontalAct = checkable(makeAction(tr("Flip Horizontal"), &MainWindow::flipHorizontal));
    flipVerticleAct = checkable(makeAction(tr("Flip Verticle"), &MainWindow::flipVerticle));
    flipZAct = checkable(makeAction(tr("Flip Z"), &MainWindow::flipZ));
    iBrightnessAct = makeAction(tr("Increase Brightness"), &MainWindow::iBrightness);
    iBrightnessAct->setShortcut(ctrl(Qt::Key_Up));
    dBrightnessAct = makeAction(tr("Decrease Brightness"), &MainWindow::dBrightness);
    dBrightnessAct->setShortcut(ctrl(Qt::Key_Down));
    iContrastAct = makeAction(tr("Increase Contrast"), &MainWindow::iContrast);
    iContrastAct->setShortcut(ctrl(Qt::Key_Right));
    dContrastAct = makeAction(tr("Decrease Contrast"), &MainWindow::dContrast);
    dContrastAct->setShortcut(ctrl(Qt::Key_Left));

    renderAct = makeAction(tr("R&ender..."), &MainWindow::renderedImage, false);
    renderAct->setShortcut(ctrl(Qt::Key_R));
    // No exclusive group ties the three views together here, so Qt does not uncheck the other two
    // when one is chosen.
    axialAct = checkable(makeAction(tr("A&xial View..."), &MainWindow::viewAxial), true);
    axialAct->setShortcut(ctrl(Qt::Key_X));
    coronalAct = checkable(makeAction(tr("&Coronal View..."), &MainWindow::viewCoronal));
    coronalAct->setShortcut(ctrl(Qt::Key_C));
    sagittalAct = checkable(makeAction(tr("Sa&gittal View..."), &MainWindow::viewSagittal));
    sagittalAct->setShortcut(ctrl(Qt::Key_G));
    // The zoom commands work once a volume is open (Ctrl+wheel zooms at the pointer, a middle
    // drag pans); the pen commands are shown but never enabled.
    zoomInAct = makeAction(tr("Zoom In"), nullptr, false);
    // On many keyboards plus is Shift and the equals key, so Ctrl+= zooms in without Shift.
    zoomInAct->setShortcuts({ctrl(Qt::Key_Plus), ctrl(Qt::Key_Equal)});
    connect(zoomInAct, &QAction::triggered, scribbleArea, &ScribbleArea::zoomIn);
    zoomOutAct = makeAction(tr("Zoom Out"), nullptr, false);
    zoomOutAct->setShortcut(ctrl(Qt::Key_Minus));
    connect(zoomOutAct, &QAction::triggered, scribbleArea, &ScribbleArea::zoomOut);
    fitAct = makeAction(tr("&Fit to Window"), nullptr, false);
    fitAct->setShortcut(ctrl(Qt::Key_0));
    connect(fitAct, &QAction::triggered, scribbleArea, &ScribbleArea::fitToView);
    resetAct = makeAction(tr("Reset"), &MainWindow::reset);

    addSegAct = checkable(makeAction(tr("&Add Segmentation..."), &MainWindow::addSeg, false));
    subSegAct = checkable(makeAction(tr("&Erase Segmentation..."), &MainWindow::subSeg, false));
    penColorAct = makeAction(tr("&Pen Color..."), nullptr, false);
    penWidthAct = makeAction(tr("Pen &Width..."), nullptr, false);
    clearAct = checkable(makeAction(tr("&Clear Segmentation"), &MainWindow::clearImage));
    clearAct->setShortcut(QKeySequence(tr("Ctrl+L")));
    clearSeedsAct = makeAction(tr("Clear &Seeds"), nullptr);
    connect(clearSeedsAct, &QAction::triggered, scribbleArea, &ScribbleArea::clearSeeds);

    // The group exists to switch these commands together. It must not be exclusive, or checking
    // one of the two pen modes would uncheck the other by itself. A new command that needs a
    // fitting mask belongs in this list; lungReportAct is left out because it copies the state of
    // renderAct.
    maskCommands = new QActionGroup(this);
    maskCommands->setExclusive(false);
    for (QAction *action : {saveAct, renderAct, addSegAct, subSegAct, medianAct, dilateAct,
                            erodeAct, gaussianAct, binaryHoleFillingAct, undoAct, redoAct}) {
        maskCommands->addAction(action);
    }

    checkUpdatesAct = makeAction(tr("&Check Updates"), &MainWindow::checkUpdates);
    aboutAct = makeAction(tr("&About"), &MainWindow::about);
    aboutAct->setShortcut(QKeySequence(Qt::Key_F1));
    aboutQtAct = makeAction(tr("About &Qt"), nullptr);
    connect(aboutQtAct, &QAction::triggered, qApp, &QApplication::aboutQt);
}

// Needs the actions from createActions(). Menus only refer to them, so enabling or checking an
// action shows in its menu without further code.
void MainWindow::createMenus() {
    fileMenu = new QMenu(tr("&File"), this);
    fileMenu->addAction(openAct);
    fileMenu->addAction(openDicomSeriesAct);
    fileMenu->addAction(openBinaryAct);
    fileMenu->addAction(saveAct);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAct);

    editMenu = new QMenu(tr("&Edit"), this);
    editMenu->addAction(undoAct);
    editMenu->addAction(redoAct);

    filterMenu = new QMenu(tr("&Filtering"), this);
    filterMenu->addAction(binaryThresholdAct);
    filterMenu->addSeparator();
    filterMenu->addActions({medianAct, dilateAct, erodeAct, gaussianAct, binaryHoleFillingAct});

    imageMenu = new QMenu(tr("&Image"), this);
    imageMenu->addAction(imageInfoAct);
    imageMenu->addAction(lungReportAct);
    imageMenu->addSeparator();
    imageMenu->addMenu(filterMenu);
    imageMenu->addActions({flipHorizontalAct, flipVerticleAct, flipZAct});
    imageMenu->addSeparator();
    imageMenu->addActions({iBrightnessAct, dBrightnessAct, iContrastAct, dContrastAct});
    // Has to come before the next line, which adds the menu it prepares; the opacity menu below
    // follows the same order.
    createWindowPresetMenu();
    imageMenu->addMenu(windowPresetMenu);
    imageMenu->addSeparator();
    createOverlayOpacityMenu();
    imageMenu->addMenu(overlayOpacityMenu);

    viewMenu = new QMenu(tr("&View"), this);
    viewMenu->addAction(renderAct);
    viewMenu->addSeparator();
    viewMenu->addActions({axialAct, coronalAct, sagittalAct});
    viewMenu->addSeparator();
    viewMenu->addActions({zoomInAct, zoomOutAct, fitAct, resetAct});

    optionMenu = new QMenu(tr("&Options"), this);
    optionMenu->addActions({addSegAct, subSegAct});
    optionMenu->addSeparator();
    optionMenu->addActions({penColorAct, penWidthAct});
    optionMenu->addSeparator();
    optionMenu->addActions({clearAct, clearSeedsAct});

    helpMenu = new QMenu(tr("&Help"), this);
    helpMenu->addAction(checkUpdatesAct);
    helpMenu->addSeparator();
    helpMenu->addActions({aboutAct, aboutQtAct});

    // Attaching the menus to the bar is also what makes the actions' shortcuts work in the window.
    // The filter, preset and opacity menus are missing here because they hang under Image.
    for (QMenu *menu : {fileMenu, editMenu, imageMenu, viewMenu, optionMenu, helpMenu}) {
        menuBar()->addMenu(menu);
    }
}

QGroupBox *MainWindow::createSegmentationGroup() {
    segmentationGroup = new QGroupBox(tr("Segmentation"));
    segmentationGroup->setCheckable(false);

    // Fuzzy connectedness is the one method: the box only says so.
    auto *fcOnly = new QCheckBox(tr("F&C Only"));
    fcOnly->setChecked(true);
    fcOnly->setEnabled(false);
    tracheaCheck = new QCheckBox(tr("Extract Trachea"));
    tracheaCheck->setChecked(false);
    // Hidden explicitly, so it stays hidden when the panel is shown; a hidden widget takes no room
    // in the grid.
    tracheaCheck->hide();

    manualSeedCheck = new QCheckBox(tr("M&anual Seed Select."));
    manualSeedCheck->setChecked(false);
    manualSeedCheck->setEnabled(false);

    brightnessSlider = new QSlider(Qt::Horizontal);
    // The range is set before the value, since a slider clamps its value to the current range.
    // Brightness starts in the middle of its range, contrast at the lower end.
    brightnessSlider->setRange(-100, 100);
    brightnessSlider->setValue(0);
    brightnessSlider->setEnabled(false);
    contrastSlider = new QSlider(Qt::Horizontal);
    contrastSlider->setRange(0, 100);
    contrastSlider->setValue(0);
    contrastSlider->setEnabled(false);

    // Compact rows, so that the panel fits below a 512-high view at the default font: the
    // three boxes, a labelled slider each, the button.
    auto *layout = new QGridLayout(segmentationGroup);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->setVerticalSpacing(2);
    layout->addWidget(fcOnly, 0, 0);
    layout->addWidget(tracheaCheck, 0, 1);
    layout->addWidget(manualSeedCheck, 0, 2);
    layout->addWidget(new QLabel("Brightness"), 1, 0);
    layout->addWidget(brightnessSlider, 1, 1, 1, 2);
    layout->addWidget(new QLabel("Contrast"), 2, 0);
    layout->addWidget(contrastSlider, 2, 1, 1, 2);
    layout->addWidget(segmentButton, 3, 0, 1, 3);
    // Columns 1 and 2 share the spare width, and the sliders span both, so the label column stays
    // narrow.
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);
    // A fixed height leaves the window's extra height to the view's row.
    segmentationGroup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return segmentationGroup;
}

// Without a mask the group is on, and with one it is on only if the mask fits the volume; a mask
// that does not fit blocks saving, rendering, editing and undo alike. Switching the group on does
// not enable an action that was disabled by its own setEnabled(false), so undo can stay off while
// its history is empty.
void MainWindow::updateMaskCommands() {
    maskCommands->setEnabled(!scribbleArea->holdsMask() || scribbleArea->maskFitsVolume());
    // Comes after the group is switched, so lungReportAct has already followed renderAct by the
    // time a report is scheduled.
    scheduleLungReport();
}
