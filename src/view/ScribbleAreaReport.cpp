// The image information report on the loaded volume.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ImageReport.h"
#include "ScribbleArea.h"

void ScribbleArea::imageInfo() {
    if (!hasVolume()) {
        return;
    }
    const QVector<orvane::ReportRow> rows = orvane::imageReportRows(
        fileName,
        orvane::volumeFacts(ctVolume(), ctMinimum, ctMaximum));

    QDialog report;
    auto *layout = new QVBoxLayout(&report);
    for (const orvane::ReportRow &row : rows) {
        auto *line = new QHBoxLayout;
        line->addWidget(new QLabel(row.caption, &report));
        line->addWidget(new QLabel(row.value, &report));
        layout->addLayout(line);
    }
    report.setWindowTitle(tr("Image information"));
    // 400 x 160, or larger where the rows would not fit in it.
    layout->activate();
    report.setFixedSize(QSize(400, 160).expandedTo(report.sizeHint()));

    dialogs().exec(report);
}
