// "Image > Overlay Opacity": how strongly the mask's colour covers the CT, remembered between
// runs.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSettings>

#include <algorithm>
#include <iterator>

#include "MainWindow.h"
#include "ScribbleArea.h"

namespace {

// Offers a few fixed opacities as a menu with one checked entry and keeps the choice in the user's
// settings. The stored percent is read once, when the menu is created, and given to scribbleArea,
// which must exist by then; each later choice updates the marks, the view and the settings
// together.
constexpr int kOpacitySteps[] = {100, 70, 40};
const char *const kOpacityKey = "view/overlayOpacity";

// QSettings cannot be copied; returning it like this relies on C++17 building it directly in the
// caller.
QSettings settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Orvane", "Orvane");
}

}  // namespace

void MainWindow::createOverlayOpacityMenu() {
    overlayOpacityMenu = new QMenu(tr("Overlay &Opacity"), this);
    auto *steps = new QActionGroup(this);
    for (int percent : kOpacitySteps) {
        QAction *action = overlayOpacityMenu->addAction(tr("%1 %").arg(percent));
        action->setCheckable(true);
        action->setData(percent);
        steps->addAction(action);
        overlayOpacityActs << action;
        // triggered comes from a choice in the menu, not from setChecked, so marking the stored
        // step below writes nothing back.
        connect(action, &QAction::triggered, this, [this, percent] { setOverlayOpacity(percent); });
    }
    // A stored value that is not one of the steps falls back to the full colour.
    const int stored = settings().value(kOpacityKey, 100).toInt();
    // A stored 55 gives 100, and so does text that is no number, which toInt turns into 0.
    const bool known = std::find(std::begin(kOpacitySteps), std::end(kOpacitySteps), stored) !=
                       std::end(kOpacitySteps);
    const int percent = known ? stored : 100;
    scribbleArea->overlayOpacity = percent;
    for (QAction *action : overlayOpacityActs) {
        action->setChecked(action->data().toInt() == percent);
    }
}

void MainWindow::setOverlayOpacity(int percent) {
    for (QAction *action : overlayOpacityActs) {
        action->setChecked(action->data().toInt() == percent);
    }
    scribbleArea->overlayOpacity = percent;
    settings().setValue(kOpacityKey, percent);
    if (hasVolume()) {
        scribbleArea->renderSlice(scribbleArea->currentSlice);
    }
}
