#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>

#include "Dialogs.h"

// Answers the program's dialogs from queues and records what was asked. A dialog with no
// queued answer is counted in `unexpected` and answered as if cancelled.
class ScriptedDialogs : public Dialogs {
public:
    struct Request {
        QString caption;
        QString dir;
        QString filter;
    };
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList directoryAnswers;
    QList<QMessageBox::StandardButton> messageAnswers;
    // Runs in place of a dialog's own loop (the dialog is shown only if it shows it); without
    // it a dialog is closed at once, rejected.
    std::function<int(QDialog *)> onExec;

    QList<Request> openRequests;
    QList<Request> saveRequests;
    QList<Request> directoryRequests;
    QList<Message> messages;
    QStringList execTitles;  // window titles of the dialogs run
    int unexpected = 0;

    QString getOpenFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override {
        openRequests.append({caption, dir, filter});
        return take(openAnswers);
    }
    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override {
        saveRequests.append({caption, dir, filter});
        return take(saveAnswers);
    }
    QString getExistingDirectory(QWidget *, const QString &caption, const QString &dir) override {
        directoryRequests.append({caption, dir, QString()});
        return take(directoryAnswers);
    }
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons,
                                        QMessageBox::StandardButton defaultButton) override {
        messages.append({icon, title, text});
        if (messageAnswers.isEmpty()) {
            return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
        }
        return messageAnswers.takeFirst();
    }

    int exec(QDialog *dialog) override {
        execTitles.append(dialog->windowTitle());
        return onExec ? onExec(dialog) : int(QDialog::Rejected);
    }

private:
    QString take(QStringList &answers) {
        if (answers.isEmpty()) {
            ++unexpected;
            return QString();
        }
        return answers.takeFirst();
    }
};
