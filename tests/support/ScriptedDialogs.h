#pragma once

#include <QDialog>
#include <QLabel>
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
        QString selectedFilter;  // the filter selected when the dialog opened
    };
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::StandardButton defaultButton;
        QString detailedText;
    };
    // A dialog the program built and ran: its title, size and label texts in creation order.
    struct Shown {
        QString title;
        QSize size;
        QStringList labels;
    };

    QStringList openAnswers;
    QStringList saveAnswers;
    // Filters the user leaves selected in the save dialogs; none keeps the one selected.
    QStringList saveFilterAnswers;
    QStringList directoryAnswers;
    QList<QMessageBox::StandardButton> messageAnswers;
    // Runs in place of a dialog's own loop (the dialog is shown only if it shows it) and gives
    // its result; without it a dialog is closed at once, rejected.
    std::function<int(QDialog &)> onExec;
    // getInt answers: a value is chosen with OK, nullopt cancels.
    QList<std::optional<int>> intAnswers;
    // Answers to the program's own dialogs, taken before onExec: each gets the dialog (set its
    // widgets, press its buttons) and returns the result code.
    QList<std::function<int(QDialog &)>> dialogAnswers;

    QList<Request> openRequests;
    QList<Request> saveRequests;
    QList<Request> directoryRequests;
    QList<Message> messages;
    QList<Message> abouts;
    QList<Shown> shown;
    struct IntRequest {
        QString title, label;
        int value, min, max, step;
    };
    QList<IntRequest> intRequests;
    int unexpected = 0;

    QString getOpenFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override {
        openRequests.append({caption, dir, filter, QString()});
        return take(openAnswers);
    }
    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter, QString *selectedFilter) override {
        saveRequests.append({caption, dir, filter, selectedFilter ? *selectedFilter : QString()});
        if (selectedFilter && !saveFilterAnswers.isEmpty()) {
            *selectedFilter = saveFilterAnswers.takeFirst();
        }
        return take(saveAnswers);
    }
    QString getExistingDirectory(QWidget *, const QString &caption, const QString &dir) override {
        directoryRequests.append({caption, dir, QString(), QString()});
        return take(directoryAnswers);
    }
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        const QString &informativeText,
                                        const QString &detailedText) override {
        messages.append({icon, title, text, informativeText, defaultButton, detailedText});
        if (messageAnswers.isEmpty()) {
            // A question about unsaved changes that a test does not answer lets the command
            // go on, as most tests open and segment again without caring for the mask.
            if (buttons.testFlag(QMessageBox::Discard)) {
                return QMessageBox::Discard;
            }
            return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
        }
        return messageAnswers.takeFirst();
    }
    void about(QWidget *, const QString &title, const QString &text) override {
        abouts.append(
            {QMessageBox::Information, title, text, QString(), QMessageBox::NoButton, QString()});
    }
    int exec(QDialog &dialog) override {
        Shown s{dialog.windowTitle(), dialog.size(), {}};
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            s.labels.append(label->text());
        }
        shown.append(s);
        if (!dialogAnswers.isEmpty()) {
            return dialogAnswers.takeFirst()(dialog);
        }
        return onExec ? onExec(dialog) : int(QDialog::Rejected);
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

private:
    QString take(QStringList &answers) {
        if (answers.isEmpty()) {
            ++unexpected;
            return QString();
        }
        return answers.takeFirst();
    }
};
