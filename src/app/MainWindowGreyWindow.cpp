// The display window: its presets, the sliders that follow a right-drag, and its width and
// level in the status bar.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

#include "MainWindow.h"
#include "ScribbleArea.h"
#include "WindowAdjustment.h"

// Keeps the grey window shown, the checked preset, the two sliders and the status bar label in
// step. presetWindow turns a menu action into a window, which is stored in the view as
// windowPreset; brightness and contrast then move the shown window away from it, and
// showGreyWindow reads the result back for the label. This method has to run before the others,
// since they use the actions, the group and the label it creates.
void MainWindow::createWindowPresetMenu() {
    windowPresetMenu = new QMenu(tr("&Window"), this);
    windowPresetGroup = new QActionGroup(this);
    const auto preset = [this](const QString &text, QKeySequence key) {
        auto *action = new QAction(text, this);
        action->setCheckable(true);
        action->setShortcut(key);
        windowPresetGroup->addAction(action);
        windowPresetMenu->addAction(action);
        connect(action, &QAction::triggered, this, [this, action] { applyWindowPreset(action); });
        return action;
    };
    lungWindowAct = preset(tr("&Lung (W 1500, L -600)"), QKeySequence(Qt::CTRL | Qt::Key_1));
    mediastinumWindowAct =
        preset(tr("&Mediastinum (W 400, L 40)"), QKeySequence(Qt::CTRL | Qt::Key_2));
    boneWindowAct = preset(tr("&Bone (W 1800, L 400)"), QKeySequence(Qt::CTRL | Qt::Key_3));
    scanWindowAct = preset(tr("&Scan's Own"), QKeySequence(Qt::CTRL | Qt::Key_4));
    fullRangeWindowAct = preset(tr("&Full Range"), QKeySequence(Qt::CTRL | Qt::Key_5));
    lungWindowAct->setChecked(true);
    scanWindowAct->setEnabled(false);

    windowLabel = new QLabel(this);
}

orvane::GreyWindow MainWindow::presetWindow(const QAction *preset) const {
    const ScribbleArea *view = scribbleArea;
    if (preset == mediastinumWindowAct) {
        return orvane::mediastinumWindow();
    }
    if (preset == boneWindowAct) {
        return orvane::boneWindow();
    }
    // A scan without a window of its own falls through to the lung window at the end, so the empty
    // optional is not read.
    if (preset == scanWindowAct && view->scanWindow) {
        return *view->scanWindow;
    }
    if (preset == fullRangeWindowAct) {
        // The lowest value black and the highest white.
        const double low = view->ctMinimum, high = view->ctMaximum;
        // Values from -1024 to 3071 give width 4096 and level 1024. A volume of one single value
        // would give width 1, which the max raises to kNarrowestWindow if that is larger.
        return {std::max(high - low + 1.0, orvane::kNarrowestWindow), (low + high) / 2.0 + 0.5};
    }
    return orvane::lungWindow();
}

void MainWindow::applyWindowPreset(QAction *preset) {
    // setChecked does not emit triggered, so this does not call the method again.
    preset->setChecked(true);
    ScribbleArea *view = scribbleArea;
    view->windowPreset = presetWindow(preset);
    view->brightness = orvane::kStartBrightness;
    view->contrast = orvane::kStartContrast;
    followGreyWindow();
    if (hasVolume()) {
        view->renderSlice(sliceSlider->value());
    }
}

// Draws nothing itself: the caller renders the slice afterwards. The scan action is enabled or
// disabled first because the fallback to lung depends on it.
void MainWindow::presetsForScan() {
    scanWindowAct->setEnabled(scribbleArea->scanWindow.has_value());
    QAction *checked = windowPresetGroup->checkedAction();
    if (!checked || (checked == scanWindowAct && !scanWindowAct->isEnabled())) {
        checked = lungWindowAct;
    }
    checked->setChecked(true);
    scribbleArea->windowPreset = presetWindow(checked);
    showGreyWindow();
}

void MainWindow::followGreyWindow() {
    const ScribbleArea *view = scribbleArea;
    const auto step = [](float value, float start, const QSlider *slider) {
        // The slider holds the rounded distance from the start value: 3.6 above it gives 4. A
        // value beyond the slider's range leaves the slider at its end, while the view keeps the
        // value.
        const long rounded = std::lround(static_cast<double>(value) - start);
        return static_cast<int>(std::clamp<long>(rounded, slider->minimum(), slider->maximum()));
    };
    {
        // Without the blocker, setValue would emit valueChanged and run the slots connected to it.
        // The block ends with these braces.
        const QSignalBlocker quiet(brightnessSlider);
        brightnessSlider->setValue(
            step(view->brightness, orvane::kStartBrightness, brightnessSlider));
    }
    {
        const QSignalBlocker quiet(contrastSlider);
        contrastSlider->setValue(step(view->contrast, orvane::kStartContrast, contrastSlider));
    }
    showGreyWindow();
}

void MainWindow::showGreyWindow() {
    if (!hasVolume()) {
        windowLabel->clear();
        return;
    }
    const orvane::GreyWindow w = scribbleArea->greyWindow();
    windowLabel->setText(tr("W %1 L %2").arg(std::lround(w.width)).arg(std::lround(w.level)));
}
