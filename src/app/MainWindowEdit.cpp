// The Options and Help commands: paint modes, hiding the mask, About and Check Updates.
#include "MainWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QSettings>
#include <QSlider>
#include <QUrl>

#include "HomePage.h"
#include "ScribbleArea.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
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
    return settings.value(QStringLiteral("help/updatePageUrl"), builtHomePage()).toString();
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
    QString text =
        tr("<h2>Orvane v%1</h2>"
           "<p>Segments the lungs and the trachea in chest CT volumes by fuzzy connectedness, "
           "lets you correct the mask by hand and reports the volumes in millilitres.</p>"
           "<p>Made by the Orvane developers. Licensed under the Apache License, Version "
           "2.0.</p>")
            .arg(QStringLiteral(ORVANE_VERSION));
    if (!url.isEmpty()) {
        text += tr("<p>Please check for updates and leave feedback at <a href=\"%1\">%1</a></p>")
                    .arg(url);
    }
    dialogs->about(this, tr("About Orvane"), text);
}

// Without an address there is nothing to open: the version and where releases are listed.
void MainWindow::checkUpdates() {
    const QString url = updatePageUrl();
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(QUrl(url));
        return;
    }
    dialogs->message(
        QMessageBox::Information, this, tr("Check Updates"),
        tr("This is Orvane %1. This build has no address to look for updates at.")
            .arg(QStringLiteral(ORVANE_VERSION)),
        QMessageBox::Ok, QMessageBox::NoButton,
        tr("Releases are listed in the README, section \"Releases\": README.md in Orvane's "
           "source, or /usr/share/doc/orvane/README.md where Orvane was installed from its "
           "package."));
}
