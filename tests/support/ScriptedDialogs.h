#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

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
    // getInt answers: a value is chosen with OK, nullopt cancels.
    QList<std::optional<int>> intAnswers;
    // Answers to the program's own dialogs: each gets the dialog (set its widgets, press its
    // buttons) and returns the result code.
    QList<std::function<int(QDialog *)>> dialogAnswers;

    QList<Request> openRequests;
    QList<Request> saveRequests;
    QList<Request> directoryRequests;
    QList<Message> messages;
    struct IntRequest {
        QString title, label;
        int value, min, max, step;
    };
    QList<IntRequest> intRequests;
    QStringList dialogTitles;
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

    int getInt(QWidget *, const QString &title, const QString &label, int value, int min, int max,
               int step, bool *ok) override {
        intRequests.append({title, label, value, min, max, step});
        std::optional<int> answer;
        if (intAnswers.isEmpty()) {
            ++unexpected;
        } else {
            answer = intAnswers.takeFirst();
        }
        if (ok) {
            *ok = answer.has_value();
        }
        return answer.value_or(value);
    }
    int exec(QDialog *dialog) override {
        dialogTitles.append(dialog->windowTitle());
        if (dialogAnswers.isEmpty()) {
            ++unexpected;
            return QDialog::Rejected;
        }
        return dialogAnswers.takeFirst()(dialog);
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
