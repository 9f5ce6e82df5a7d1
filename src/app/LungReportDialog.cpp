/*
 * Measures a lung mask in the background and shows the figures as a table, a note and a histogram.
 * compute() runs the split and the density measurement on a pool thread; watcher_ reports the end
 * on the dialog's own thread, where display() fills the widgets and keeps the result in shown_ for
 * copying and saving. Two counters, generation_ and computing_, tell whether a finished result is
 * still wanted. Widgets are touched only on the dialog's thread, so the worker returns its data
 * and never writes to the dialog.
 */
#include "LungReportDialog.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "Dialogs.h"
#include "LungHistogramPlot.h"
#include "LungReportTable.h"
#include "LungSplit.h"

LungReportDialog::LungReportDialog(Dialogs &dialogs, QWidget *parent)
    : QDialog(parent), dialogs_(dialogs) {
    setWindowTitle(tr("Lung Report"));
    const auto &columns = orvane::lungFigureColumns();
    table = new QTableWidget(3, static_cast<int>(columns.size()), this);
    QStringList titles;
    for (const auto &c : columns) {
        titles << tr(c.title);
    }
    table->setHorizontalHeaderLabels(titles);
    QStringList rows;
    // An empty report is enough here, as only the row titles are read.
    for (const orvane::LungPart &part : orvane::lungParts({})) {
        rows << tr(part.title);
    }
    table->setVerticalHeaderLabels(rows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Columns as wide as their contents make the header's length the true table width, which
    // display() uses to size the table with its scroll bars off.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    noteLabel = new QLabel(this);
    noteLabel->setWordWrap(true);
    plot = new LungHistogramPlot(this);
    auto *legend = new QLabel(
        tr("<span style='color:%1'>&#9632; right lung</span> &nbsp; "
           "<span style='color:%2'>&#9632; left lung</span> &nbsp; "
           "<span style='color:%3'>- - -950 HU</span>")
            .arg(LungHistogramPlot::sideColour(0).name(), LungHistogramPlot::sideColour(1).name(),
                 LungHistogramPlot::lineColour().name()),
        this);
    copyButton = new QPushButton(tr("&Copy"), this);
    saveButton = new QPushButton(tr("&Save as CSV..."), this);
    auto *close = new QPushButton(tr("Close"), this);
    connect(copyButton, &QPushButton::clicked, this, &LungReportDialog::copyTable);
    connect(saveButton, &QPushButton::clicked, this, &LungReportDialog::saveTable);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    buttons->addStretch();
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(noteLabel);
    layout->addWidget(plot, 1);
    layout->addWidget(legend);
    layout->addLayout(buttons);
    // compute() makes both counters equal, while showNoMask() raises generation_ alone. So if
    // compute() sets both to 1 and showNoMask() then makes generation_ 2, the late result compares
    // 1 with 2 and is dropped.
    connect(&watcher_, &QFutureWatcher<Result>::finished, this, [this] {
        pending_ = false;
        // A report of a mask since replaced by "no mask" is not shown.
        if (computing_ == generation_) {
            display(watcher_.result());
        }
    });
    copyButton->setEnabled(false);
    saveButton->setEnabled(false);
}

// The worker captures the two image pointers and not the dialog; waiting here keeps it from
// running on after the dialog is gone.
LungReportDialog::~LungReportDialog() {
    watcher_.waitForFinished();
}

// Blocks the calling thread while an earlier report finishes, so two never run at once. The scan
// name and tracheaMl play no part in the measurement; they are kept for the CSV row that
// saveTable() writes.
void LungReportDialog::compute(orvane::CtImage::Pointer ct, orvane::MaskImage::Pointer mask,
                               const QString &scan, double tracheaMl) {
    scan_ = scan;
    tracheaMl_ = tracheaMl;
    computing_ = ++generation_;
    // A report still running is of an older mask: it ends, unseen, before this one starts.
    watcher_.waitForFinished();
    pending_ = true;
    noteLabel->setText(tr("Measuring..."));
    // The labels from splitLungs() are the input of lungDensity(), so the split comes first. Both
    // pointers are captured by value, as the lambda runs after compute() has returned.
    watcher_.setFuture(QtConcurrent::run([ct, mask]() {
        Result r;
        const orvane::LungSides sides = orvane::splitLungs(mask);
        r.figures = orvane::lungDensity(ct, sides.labels);
        r.sides = sides.sides;
        r.note = sides.note;
        return r;
    }));
}

// Turns false when the finished signal is handled, not when the worker ends, and stays true after
// showNoMask() while a dropped report is still running.
bool LungReportDialog::busy() const {
    return pending_;
}

void LungReportDialog::showNoMask() {
    ++generation_;
    haveReport_ = false;
    table->clearContents();
    // Two empty bin lists leave just the axes and the -950 HU line.
    plot->setHistogram({});
    noteLabel->setText(tr("No segmentation fits the volume shown."));
    copyButton->setEnabled(false);
    saveButton->setEnabled(false);
}

void LungReportDialog::display(const Result &r) {
    shown_ = r;
    haveReport_ = true;
    const auto &columns = orvane::lungFigureColumns();
    const auto parts = orvane::lungParts(r.figures);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < static_cast<int>(columns.size()); ++col) {
            const auto &c = columns[static_cast<std::size_t>(col)];
            auto *item = new QTableWidgetItem(QString::fromStdString(orvane::figureText(
                c.value(*parts[static_cast<std::size_t>(row)].figures), c.decimals)));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table owns the item and deletes the one it replaces, so repeated reports do not
            // pile up.
            table->setItem(row, col, item);
        }
    }
    // The whole table in view, without scroll bars.
    const int frame = 2 * table->frameWidth();
    table->setMinimumSize(
        table->verticalHeader()->width() + table->horizontalHeader()->length() + frame,
        table->horizontalHeader()->height() + table->verticalHeader()->length() + frame);
    // Equal minimum and maximum heights fix the table, and extra height goes to the plot, which
    // has the layout's stretch.
    table->setMaximumHeight(table->minimumHeight());
    plot->setHistogram(r.figures.histogram);
    // An empty note also clears the "Measuring..." text.
    noteLabel->setText(r.note.empty() ? QString() : QString::fromStdString(r.note));
    copyButton->setEnabled(true);
    saveButton->setEnabled(true);
    emit reportShown();
}

void LungReportDialog::copyTable() {
    if (haveReport_) {
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(orvane::lungReportText(shown_.figures)));
    }
}

// Returns true only once the file is committed; a cancelled dialog gives false without a message.
bool LungReportDialog::saveTable() {
    if (!haveReport_) {
        return false;
    }
    QString path = dialogs_.getSaveFileName(this, tr("Save Lung Report"), QDir::currentPath(),
                                            tr("CSV files (*.csv)"));
    if (path.isEmpty()) {
        return false;
    }
    // "report" becomes "report.csv", but "lung.v2" already has the suffix "v2" and stays as it is.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += ".csv";
    }
    const std::string text =
        orvane::lungCsvHeader() + orvane::lungCsvRow(QFile::encodeName(scan_).toStdString(),
                                                     shown_.sides, shown_.figures, tracheaMl_);
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed write
    // leaves an existing file as it was. The tests run in order: commit() is reached only after
    // every byte has been written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        dialogs_.message(
            QMessageBox::Critical, this, tr("Save Lung Report"),
            tr("The report could not be saved as %1.").arg(QDir::toNativeSeparators(path)),
            QMessageBox::Ok, QMessageBox::NoButton, file.errorString());
        return false;
    }
    return true;
}
