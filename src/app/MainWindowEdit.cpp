// The Options and Help commands: paint modes, hiding the mask, About and Check Updates.
#include "MainWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QSettings>
#include <QSlider>
#include <QUrl>

#include "ScribbleArea.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif
#ifndef ORVANE_HOME_PAGE
#define ORVANE_HOME_PAGE ""
#endif

namespace {

// The choice of a mode ends no stroke and starts none: only a press does.
void choosePaintMode(ScribbleArea *view, int editMode) {
    view->editMode = editMode;
    view->seedMode = false;
    view->scribbling = false;
}

}  // namespace

QString MainWindow::updatePageUrl() {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Orvane"));
    return settings.value(QStringLiteral("help/updatePageUrl"), QStringLiteral(ORVANE_HOME_PAGE))
        .toString();
}

void MainWindow::addSeg() {
    addSegAct->setChecked(true);
    subSegAct->setChecked(false);
    choosePaintMode(scribbleArea, 1);
}

void MainWindow::subSeg() {
    addSegAct->setChecked(false);
    subSegAct->setChecked(true);
    choosePaintMode(scribbleArea, 2);
}

void MainWindow::clearImage() {
    ScribbleArea *view = scribbleArea;
    if (clearAct->isChecked()) {
        view->editMode = 0;
        view->seedMode = true;
        view->segmented = false;
    } else {
        // Shown again in add mode; a checked Erase mark would now be a lie.
        view->editMode = 1;
        view->seedMode = false;
        view->segmented = true;
        if (subSegAct->isChecked()) {
            subSegAct->setChecked(false);
            addSegAct->setChecked(true);
        }
    }
    view->scribbling = false;
    view->renderSlice(sliceSlider->value());
}

void MainWindow::about() {
    const QString url = updatePageUrl().toHtmlEscaped();
    dialogs->about(
        this, tr("About Orvane"),
        tr("<h2>Orvane v%1</h2>"
           "<p>Segments the lungs and the trachea in chest CT volumes by fuzzy connectedness, "
           "lets you correct the mask by hand and reports the volumes in millilitres.</p>"
           "<p>Made by the Orvane developers.</p>"
           "<p>Please check for updates and leave feedback at <a href=\"%2\">%2</a></p>")
            .arg(QStringLiteral(ORVANE_VERSION), url));
}

void MainWindow::checkUpdates() {
    QDesktopServices::openUrl(QUrl(updatePageUrl()));
}
