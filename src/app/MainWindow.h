#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "BudgetedSurface.h"
#include "Dialogs.h"
#include "GreyMapping.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QStatusBar;
class LungReportDialog;
class QTimer;
class ScribbleArea;

// The one top-level window: the slice view, the slice slider, the segmentation side panel,
// the menus and the status bar. Commands are slots; they set ScribbleArea state and call its
// operations.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Replaces the dialogs the commands show (tests answer them without blocking).
    void setDialogs(std::unique_ptr<Dialogs> replacement);
    // Opens the file at path as a drop of it would, without a dialog.
    void openPath(const QString &path);

    ScribbleArea *scribbleArea;
    QString curFile;
    // How large the 3-D view's surface may grow (tests make it small).
    orvane::SurfaceBudget surfaceBudget;

    QSlider *sliceSlider;
    QSlider *brightnessSlider;
    QSlider *contrastSlider;
    QPushButton *segmentButton;
    QGroupBox *segmentationGroup;
    QCheckBox *manualSeedCheck;
    QCheckBox *tracheaCheck;
    QStatusBar *mainStatusBar;

    QMenu *fileMenu;
    QMenu *editMenu;
    QMenu *imageMenu;
    QMenu *filterMenu;
    QMenu *viewMenu;
    QMenu *optionMenu;
    QMenu *helpMenu;

    QAction *openAct;
    QAction *openDicomSeriesAct;
    QAction *openBinaryAct;
    QAction *saveAct;
    QAction *exitAct;
    QAction *undoAct;
    QAction *redoAct;
    QAction *imageInfoAct;
    // Image > Lung Report: enabled with the mask commands; its dialog follows the mask.
    QAction *lungReportAct;
    LungReportDialog *lungReportDialog = nullptr;
    QAction *binaryThresholdAct;
    QAction *medianAct;
    QAction *dilateAct;
    QAction *erodeAct;
    QAction *gaussianAct;
    QAction *binaryHoleFillingAct;
    QAction *flipHorizontalAct;
    QAction *flipVerticleAct;
    QAction *flipZAct;
    QAction *iBrightnessAct;
    QAction *dBrightnessAct;
    QAction *iContrastAct;
    QAction *dContrastAct;
    QAction *renderAct;
    QAction *axialAct;
    QAction *coronalAct;
    QAction *sagittalAct;
    QAction *zoomInAct;
    QAction *zoomOutAct;
    QAction *fitAct;
    QAction *resetAct;
    QAction *addSegAct;
    QAction *subSegAct;
    QAction *penColorAct;
    QAction *penWidthAct;
    QAction *clearAct;
    QAction *clearSeedsAct;
    QAction *checkUpdatesAct;
    QAction *aboutAct;
    QAction *aboutQtAct;

    // "Image > Window": the presets brightness and contrast move from (one checked), and the
    // status bar's "W ... L ..." of the window shown.
    QMenu *windowPresetMenu;
    QActionGroup *windowPresetGroup;
    QAction *lungWindowAct;
    QAction *mediastinumWindowAct;
    QAction *boneWindowAct;
    QAction *scanWindowAct;
    QAction *fullRangeWindowAct;
    QLabel *windowLabel;
    // The status bar's slice ("Axial 151/300, z -123.5 mm") and the voxel under the pointer
    // ("(x, y, z)", empty off the volume).
    QLabel *slicePositionLabel;
    QLabel *voxelLabel;

    // "Image > Overlay Opacity": 100, 70 and 40 % of the overlay colour over the grey.
    QMenu *overlayOpacityMenu;
    QList<QAction *> overlayOpacityActs;

    // The commands that act on the mask (save, render, paint modes, filters, undo, redo). The
    // group is disabled while the held mask does not fit the volume on display; underneath,
    // each command keeps the enablement its own rules give it.
    QActionGroup *maskCommands;
    // Opens or closes maskCommands for the mask now held: call after anything that opens a
    // volume or replaces the mask.
    void updateMaskCommands();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

public slots:
    void open();
    // Opens the DICOM series in a folder chosen in a dialog.
    void openDicomSeries();
    // Opens a mask file onto the loaded volume; a file that cannot be used is refused with the
    // reason.
    void openBinary();
    // Saves the mask under a chosen name; false when cancelled or failed (reported).
    bool save();
    void about();
    void FC();
    void Trachea();
    void seedFlag();
    void segmentationSwitch();
    void viewAxial();
    void viewCoronal();
    void viewSagittal();
    void flipHorizontal();
    void flipVerticle();
    void flipZ();
    void iBrightness();
    void dBrightness();
    void iContrast();
    void dContrast();
    void Brightness();
    void Contrast();
    void clearImage();
    // Shows the mask as a 3-D surface in a modal window; returns when it is closed. The surface
    // is built on a thread of its own within surfaceBudget (coarser when it would not fit,
    // refused with a message when it does not fit at all), with the progress bar and Cancel.
    void renderedImage();
    void gaussian();
    void median();
    void erode();
    void dilate();
    void binaryThreshold();
    void binaryHoleFilling();
    void checkUpdates();
    void undo();
    void redo();
    void reset();
    void valueChangedSlot(int value);
    void addSeg();
    void subSeg();
    // Shows the Lung Report of the mask on display (not modal; it follows later changes).
    void lungReport();

private:
    // A new report when the dialog is open, soon after the mask last changed.
    void scheduleLungReport();
    void updateLungReport();
    QTimer *lungReportTimer = nullptr;
    void createActions();
    void createMenus();
    QGroupBox *createSegmentationGroup();
    QAction *makeAction(const QString &text, void (MainWindow::*slot)(), bool enabled = true);
    void switchView(int orientation, QAction *checked, int axisSize);
    // One segmentation run with the given mean; seedBox checked and no seed refuses it.
    void runSegmentation(QCheckBox *seedBox, int mean, const QString &finished, bool lungs);
    // True when closing may go on: nothing unsaved, saved, or discarded.
    bool askToSaveChanges();
    // The open and save dialogs' filters for mask files, Analyze first.
    QString maskFileFilters() const;
    // The address About names and Check Updates opens: the setting help/updatePageUrl when
    // stored (empty: none), else the one the build was given (builtHomePage, maybe none).
    static QString updatePageUrl();
    // Back to lung runs: the caption "Segment", tracheaMode off.
    void leaveTracheaMode();
    bool hasVolume() const;
    // Exactly the flip on display is checked.
    void showFlipMarks();
    // The status bar's CT value and voxel under the pointer; empty when it is off the volume.
    void showCursorIntensity();
    // The status bar's slice of the view: its number of the total and its position in mm.
    void showSlicePosition();
    void createOverlayOpacityMenu();
    void setOverlayOpacity(int percent);
    void createWindowPresetMenu();
    // The window of a preset command for the scan on display.
    orvane::GreyWindow presetWindow(const QAction *preset) const;
    // Makes a preset the window shown: brightness, contrast and their sliders back to the start.
    void applyWindowPreset(QAction *preset);
    // After an open: the scan's own window offered when its tags have one, the checked preset
    // made again for the new scan (lung when the scan has no window of its own).
    void presetsForScan();
    // The sliders follow brightness and contrast without redrawing (after a right-drag, Reset).
    void followGreyWindow();
    // The status bar's width and level of the window shown.
    void showGreyWindow();
    // What a failed run tells the user: the file, the step, what to do; the library's text as
    // detail.
    QString segmentationFailure(bool lungs, const QString &cause, const QString &detail) const;
    // The threshold is available with a volume, the other filters once maskExists says a
    // mask of this volume exists.
    void enableFilterCommands(bool maskExists);
    // After opening a volume: no mask of it yet, no undo or redo.
    void resetFilterCommands();
    // One undoable filter, then Undo on (also after a cancelled dialog) and Redo as it stands.
    void runUndoableFilter(void (ScribbleArea::*filter)());
    // Undo and Redo enabled as the view's history allows.
    void updateUndoCommands();

    std::unique_ptr<Dialogs> dialogs;
    bool statusWidgetsAdded = false;
};
