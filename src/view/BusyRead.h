#pragma once

class QWidget;

// While it lives, a read through the reader process keeps the window alive: the wait cursor,
// the window disabled (no command can start meanwhile), its events pumped every few tens of
// milliseconds, so that a slow or hanging file never leaves a frozen window.
class BusyRead {
public:
    explicit BusyRead(QWidget *window);
    ~BusyRead();
    BusyRead(const BusyRead &) = delete;
    BusyRead &operator=(const BusyRead &) = delete;

private:
    QWidget *window_;
    bool wasEnabled_;
};
