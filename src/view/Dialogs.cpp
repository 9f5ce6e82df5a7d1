/*
 * Passes each dialog request on to Qt's own modal dialogs, so a call returns only once the user
 * has answered. The object keeps no state between calls.
 */
#include "Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

// Returns an empty string when the user cancels, as do the other two file choosers.
QString QtDialogs::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtDialogs::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter, QString *selectedFilter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString QtDialogs::getExistingDirectory(QWidget *parent, const QString &caption,
                                        const QString &dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QMessageBox::StandardButton QtDialogs::message(QMessageBox::Icon icon, QWidget *parent,
                                               const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton,
                                               const QString &informativeText,
                                               const QString &detailedText) {
    // Built by hand rather than with QMessageBox's static helpers, which take no informative or
    // detailed text.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    box.setInformativeText(informativeText);
    box.setDetailedText(detailedText);
    // exec() returns an int that holds the value of the standard button pressed, so the cast gives
    // the caller that button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void QtDialogs::about(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::about(parent, title, text);
}

int QtDialogs::getInt(QWidget *parent, const QString &title, const QString &label, int value,
                      int min, int max, int step, bool *ok) {
    return QInputDialog::getInt(parent, title, label, value, min, max, step, ok);
}

// The dialog is taken by reference and stays the caller's, who can read its fields after it
// closes.
int QtDialogs::exec(QDialog &dialog) {
    return dialog.exec();
}
