#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every modal dialog the program shows goes through this interface, so that tests can answer
// them without blocking.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    // selectedFilter, when given, names the filter selected at the start and receives the one
    // the user left selected.
    virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter, QString *selectedFilter = nullptr) = 0;
    virtual QString getExistingDirectory(QWidget *parent, const QString &caption,
                                         const QString &dir) = 0;
    // informativeText, when not empty, is shown below text (e.g. the reason of a failure);
    // detailedText behind the box's Details button (e.g. a library's own words).
    virtual QMessageBox::StandardButton message(
        QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        const QString &informativeText = QString(), const QString &detailedText = QString()) = 0;
    // QMessageBox::about: a rich-text box with the program's icon.
    virtual void about(QWidget *parent, const QString &title, const QString &text) = 0;
    // QInputDialog::getInt: the value chosen; *ok false when cancelled.
    virtual int getInt(QWidget *parent, const QString &title, const QString &label, int value,
                       int min, int max, int step, bool *ok) = 0;
    // Runs a dialog the program built; returns its result code.
    virtual int exec(QDialog &dialog) = 0;
};

// The real dialogs of Qt.
class QtDialogs : public Dialogs {
public:
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter, QString *selectedFilter) override;
    QString getExistingDirectory(QWidget *parent, const QString &caption,
                                 const QString &dir) override;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent,
                                        const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        const QString &informativeText,
                                        const QString &detailedText) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
    int getInt(QWidget *parent, const QString &title, const QString &label, int value, int min,
               int max, int step, bool *ok) override;
    int exec(QDialog &dialog) override;
};
