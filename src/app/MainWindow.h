#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "Dialogs.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QMenu;
class QPushButton;
class QSlider;
class QStatusBar;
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
    bool openFromPath = false;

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
    QAction *resetAct;
    QAction *addSegAct;
    QAction *subSegAct;
    QAction *penColorAct;
    QAction *penWidthAct;
    QAction *clearAct;
    QAction *checkUpdatesAct;
    QAction *aboutAct;
    QAction *aboutQtAct;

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
    void openBinary() {}
    bool save() { return false; }
    void about() {}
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
    void clearImage() {}
    void renderedImage() {}
    void gaussian();
    void median();
    void erode();
    void dilate();
    void binaryThreshold();
    void binaryHoleFilling();
    void checkUpdates() {}
    void undo();
    void redo();
    void reset();
    void valueChangedSlot(int value);
    void addSeg() {}
    void subSeg() {}

private:
    void createActions();
    void createMenus();
    QGroupBox *createSegmentationGroup();
    QAction *makeAction(const QString &text, void (MainWindow::*slot)(), bool enabled = true);
    void switchView(int orientation, QAction *checked, int axisSize);
    // One segmentation run with the given mean; seedBox checked and no seed refuses it.
    void runSegmentation(QCheckBox *seedBox, int mean, const QString &finished, bool lungs);
    // Back to lung runs: the caption "Segment", tracheaMode off.
    void leaveTracheaMode();
    bool hasVolume() const;
    // The threshold is available with a volume, the other filters once maskExists says a
    // mask of this volume exists.
    void enableFilterCommands(bool maskExists);
    // After opening a volume: no mask of it yet, no undo or redo.
    void resetFilterCommands();
    // One undoable filter, then Undo on (also after a cancelled dialog) and Redo as it stands.
    void runUndoableFilter(void (ScribbleArea::*filter)());

    std::unique_ptr<Dialogs> dialogs;
    bool statusWidgetsAdded = false;
};
