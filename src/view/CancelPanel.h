#pragma once

#include <QWidget>

#include <atomic>

class QLabel;
class QPushButton;

// A small window of its own with a Cancel button, shown while a long command runs. The main
// window is disabled meanwhile (no other command may start), so the button cannot live in it;
// this window stays enabled above it. The command reads requested() (or flag(), from a worker
// thread) and stops.
class CancelPanel : public QWidget {
    Q_OBJECT

public:
    // owner: the window the panel stands by; it owns the panel.
    explicit CancelPanel(QWidget *owner);

    // Shows the panel saying `what` runs, enabled, with no request yet.
    void begin(const QString &what);
    // Hides it and forgets a request.
    void end();
    // Cancel was pressed since begin() (and end() did not come yet).
    bool requested() const { return stop_.load(); }
    // The same flag, for a worker thread to read.
    const std::atomic<bool> &flag() const { return stop_; }

    QPushButton *cancelButton() const { return button_; }

signals:
    void cancelRequested();

private:
    QWidget *owner_;
    QLabel *label_;
    QPushButton *button_;
    std::atomic<bool> stop_{false};
};
