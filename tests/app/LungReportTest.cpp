// Image > Lung Report in the real window: the table equals the command line's figures for the
// same scan, it follows the mask, and its copy, CSV and plot are what they say.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QtTest>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CapturedOutput.h"
#include "ChestPhantom.h"
#include "LungHistogramPlot.h"
#include "LungReportDialog.h"
#include "LungReportTable.h"
#include "MainWindow.h"
#include "PhantomFixtures.h"
#include "RunCli.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"
#include "WindowSteps.h"

using orvane::test::ScratchDir;

namespace {

// The coarse phantom opened and segmented in a shown window.
struct Fixture {
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    ScriptedDialogs *dialogs;
    orvane::test::CapturedOutput quiet;

    Fixture() {
        orvane::writeChestPhantom(phantom, dir.path("chest.hdr"));
        dialogs = orvane::test::showWithScriptedDialogs(window);
        window.openPath(QString::fromStdString(dir.path("chest.hdr")));
    }
    ScribbleArea *view() const { return window.scribbleArea; }
    LungReportDialog *report() const { return window.lungReportDialog; }
    // The report shown once the dialog has made it.
    bool settled() const { return report() && !report()->busy(); }
    QString cell(int row, int column) const {
        const QTableWidgetItem *item = report()->table->item(row, column);
        return item ? item->text() : QString();
    }
};

int column(const char *key) {
    const auto &columns = orvane::lungFigureColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (std::string(columns[i].key) == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

class LungReportTest : public QObject {
    Q_OBJECT

private slots:
    // The table's figures are the command line's for the same scan and seeds.
    void tableEqualsTheCommandLine() {
        Fixture f;
        QVERIFY(!f.window.lungReportAct->isEnabled());
        emit f.window.segmentButton->released();
        QVERIFY(f.window.lungReportAct->isEnabled());
        f.window.lungReportAct->trigger();
        QTRY_VERIFY(f.settled() && !f.cell(2, 0).isEmpty());

        ScratchDir capture;
        const orvane::test::CliResult cli = orvane::test::runCli(
            {f.dir.path("chest.hdr"), "-o", capture.path("m.nii"), "--json", "--quiet"},
            capture.root());
        QCOMPARE(cli.status, 0);
        const auto lungs = nlohmann::json::parse(cli.out)["lungs"];
        QCOMPARE(lungs["sides"].get<int>(), 2);
        const char *sides[] = {"right", "left", "both"};
        for (int row = 0; row < 3; ++row) {
            for (const auto &c : orvane::lungFigureColumns()) {
                const double value = lungs[sides[row]][c.key].get<double>();
                QCOMPARE(f.cell(row, column(c.key)),
                         QString::fromStdString(orvane::figureText(value, c.decimals)));
            }
        }
        QVERIFY(f.report()->noteLabel->text().isEmpty());
    }

    // It follows the mask: a stroke adds to the lung it is painted in, Undo takes it back; a
    // volume the mask does not fit empties it.
    void followsTheMask() {
        Fixture f;
        emit f.window.segmentButton->released();
        f.window.lungReportAct->trigger();
        QTRY_VERIFY(f.settled() && !f.cell(2, 0).isEmpty());
        const int voxels = column("voxels");
        const long long before = f.cell(2, voxels).toLongLong();

        // An Add stroke across the middle of the right lung's side of slice 32.
        f.window.addSegAct->trigger();
        f.window.sliceSlider->setValue(32);
        ScribbleArea *view = f.view();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, view->widgetPoint({20, 150}));
        QMouseEvent move(QEvent::MouseMove, view->widgetPoint({60, 150}), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->widgetPoint({60, 150}));
        QTRY_VERIFY(f.settled() && f.cell(2, voxels).toLongLong() > before);

        f.window.undoAct->trigger();
        QTRY_VERIFY(f.settled() && f.cell(2, voxels).toLongLong() == before);

        f.window.openPath(QString::fromStdString(orvane::test::writeAnalyze(
            f.dir.path("small.hdr"), 20, 20, 6, [](int, int, int) { return -900.f; })));
        QTRY_VERIFY(f.cell(2, voxels).isEmpty());
        QVERIFY(f.report()->noteLabel->text().contains("No segmentation"));
        QVERIFY(!f.report()->saveButton->isEnabled());
    }

    // Copy puts the table on the clipboard; Save writes the command line's CSV header and row;
    // the plot draws both lungs and the -950 line.
    void copySaveAndPlot() {
        Fixture f;
        emit f.window.segmentButton->released();
        f.window.lungReportAct->trigger();
        QTRY_VERIFY(f.settled() && !f.cell(2, 0).isEmpty());

        QTest::mouseClick(f.report()->copyButton, Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(copied.startsWith("Lung\tVolume (mL)"), qPrintable(copied));
        QCOMPARE(copied.count('\n'), 4);
        QVERIFY(copied.contains("\nBoth\t" + f.cell(2, 0) + "\t"));

        const QString csv = QString::fromStdString(f.dir.path("report"));
        f.dialogs->saveAnswers << csv;
        QTest::mouseClick(f.report()->saveButton, Qt::LeftButton);
        std::ifstream in(f.dir.path("report.csv"));
        std::stringstream text;
        text << in.rdbuf();
        const std::string header = orvane::lungCsvHeader();
        QVERIFY(text.str().rfind(header, 0) == 0);
        QVERIFY(text.str().find(f.dir.path("chest.hdr") + ",2,") == header.size());

        LungHistogramPlot *plot = f.report()->plot;
        plot->resize(500, 240);
        const QImage image = plot->grab().toImage();
        int right = 0, left = 0, line = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                right += c == LungHistogramPlot::sideColour(0);
                left += c == LungHistogramPlot::sideColour(1);
                line += x == plot->xOf(-950) && c == LungHistogramPlot::lineColour();
            }
        }
        QVERIFY2(right > 50 && left > 50, qPrintable(QString("%1 %2").arg(right).arg(left)));
        QVERIFY(line > 20);
    }
};

QTEST_MAIN(LungReportTest)
#include "LungReportTest.moc"
