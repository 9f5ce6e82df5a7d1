#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QString>

#include "ImageTypes.h"
#include "LungDensity.h"

class Dialogs;
class LungHistogramPlot;
class QLabel;
class QPushButton;
class QTableWidget;

// Image > Lung Report: the right lung, the left lung and both (volume, mean, PD15, LAA-950,
// LAA-910) and their HU histogram, for the mask shown. Not modal: it follows the mask, each
// report made on a worker thread from a copy of the mask, the latest one shown.
class LungReportDialog : public QDialog {
    Q_OBJECT
public:
    LungReportDialog(Dialogs &dialogs, QWidget *parent);
    ~LungReportDialog() override;

    // Makes the report of `mask` (a copy the dialog keeps) over `ct`, for the scan named.
    void compute(orvane::CtImage::Pointer ct, orvane::MaskImage::Pointer mask, const QString &scan,
                 double tracheaMl);
    // No mask on display: the table empties and says so.
    void showNoMask();
    // True while a report is being made.
    bool busy() const;

    QTableWidget *table;
    LungHistogramPlot *plot;
    QLabel *noteLabel;
    QPushButton *copyButton;
    QPushButton *saveButton;

public slots:
    // The table as tab-separated text on the clipboard.
    void copyTable();
    // The table as a CSV file (the command line's header and row), through a save dialog.
    bool saveTable();

signals:
    void reportShown();

private:
    struct Result {
        orvane::LungDensityReport figures;
        int sides = 0;
        std::string note;
    };
    void display(const Result &r);

    Dialogs &dialogs_;
    QFutureWatcher<Result> watcher_;
    int generation_ = 0;
    int computing_ = 0;
    bool pending_ = false;
    Result shown_;
    QString scan_;
    double tracheaMl_ = 0;
    bool haveReport_ = false;
};
