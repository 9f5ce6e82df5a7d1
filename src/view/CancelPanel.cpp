#include "CancelPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CancelPanel::CancelPanel(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint),
      owner_(owner),
      label_(new QLabel(this)),
      button_(new QPushButton(tr("Cancel"), this)) {
    setObjectName("cancelPanel");
    button_->setObjectName("cancelButton");
    setWindowTitle(tr("Working"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(label_, 1);
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] {
        stop_ = true;
        label_->setText(tr("Cancelling..."));
        button_->setEnabled(false);
        emit cancelRequested();
    });
}

void CancelPanel::begin(const QString &what) {
    stop_ = false;
    label_->setText(what);
    button_->setEnabled(true);
    // A window of its own: enabled although its owner is disabled.
    setEnabled(true);
    adjustSize();
    // At the bottom left of the owner, over its status bar.
    const QRect frame = owner_->frameGeometry();
    move(frame.left() + 16, frame.bottom() - height() - 40);
    show();
}

void CancelPanel::end() {
    stop_ = false;
    hide();
}
