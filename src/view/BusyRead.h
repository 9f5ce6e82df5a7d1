#pragma once

#include <QString>

class CancelPanel;
class QWidget;

// While it lives, a read through the reader process keeps the window alive: the wait cursor,
// the window disabled (no command can start meanwhile), its events pumped every few tens of
// milliseconds, so that a slow or hanging file never leaves a frozen window. With a panel,
// its Cancel button is shown (saying `what`), and pressing it ends the read: the reader
// process is killed and the read throws orvane::OperationCancelled.
class BusyRead {
public:
    explicit BusyRead(QWidget *window, CancelPanel *panel = nullptr, const QString &what = {});
    ~BusyRead();
    BusyRead(const BusyRead &) = delete;
    BusyRead &operator=(const BusyRead &) = delete;

private:
    QWidget *window_;
    CancelPanel *panel_;
    bool wasEnabled_;
};
