#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QtTest>

#include <itkImageFileWriter.h>

#include "CapturedOutput.h"
#include "ImageReport.h"
#include "MainWindow.h"
#include "MaskFile.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

// A shown, active window on a 40 x 30 x 5 volume (spacing 0.7 x 0.7 x 1.0) with a mask file
// opened that is 255 on x < 10.
struct Fixture {
    ScratchDir dir;
    MainWindow window;
    ScriptedDialogs *dialogs;

    Fixture() {
        const auto volume = orvane::test::writeAnalyze(
            dir.path("v.hdr"), 40, 30, 5, [](int x, int y, int z) { return float(x + y + z); },
            {0.7, 0.7, 1.0});
        orvane::test::writeAnalyze(dir.path("m.hdr"), 40, 30, 5,
                                   [](int x, int, int) { return x < 10 ? 255.f : 0.f; });
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("window not active");
        }
        window.openPath(QString::fromStdString(volume));
        dialogs->openAnswers << QString::fromStdString(dir.path("m.hdr"));
        window.openBinaryAct->trigger();
    }
    ScribbleArea *view() const { return window.scribbleArea; }
    int mask(int x, int y) const {
        return view()->maskVolume()->GetPixel({{x, y, view()->currentSlice}});
    }
    // Mouse events over slice pixel p.
    void move(const QPoint &p, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, view()->widgetPoint(p), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view(), &event);
    }
    void drag(const QPoint &from, const QPoint &to) {
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint(from));
        move(to, Qt::LeftButton);
        QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, view()->widgetPoint(to));
    }
    std::vector<unsigned char> voxels() const {
        const unsigned char *p = view()->maskVolume()->GetBufferPointer();
        return std::vector<unsigned char>(p, p + 40 * 30 * 5);
    }
};

}  // namespace

class EditCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.root()));
    }

    void paintModesCheckExactlyTheOneTriggered() {
        Fixture f;
        QVERIFY(f.window.addSegAct->isEnabled());
        struct Step {
            QAction *action;
            bool add;
            int editMode;
        };
        for (const Step &s :
             {Step{f.window.addSegAct, true, 1}, Step{f.window.addSegAct, true, 1},
              Step{f.window.subSegAct, false, 2}, Step{f.window.subSegAct, false, 2},
              Step{f.window.addSegAct, true, 1}}) {
            s.action->trigger();
            QCOMPARE(f.window.addSegAct->isChecked(), s.add);
            QCOMPARE(f.window.subSegAct->isChecked(), !s.add);
            QCOMPARE(f.view()->editMode, s.editMode);
            QVERIFY(!f.view()->seedMode);
            QVERIFY(!f.view()->scribbling);
        }
    }

    // Choosing a mode starts no stroke: a hover after it changes nothing.
    void hoverAfterChoosingEraseLeavesTheMask() {
        Fixture f;
        f.window.addSegAct->trigger();
        f.drag(QPoint(20, 15), QPoint(22, 15));
        QCOMPARE(f.mask(21, 15), 255);
        const auto painted = f.voxels();
        const float volume = f.view()->lungVolume;

        f.window.subSegAct->trigger();
        for (const QPoint &p : {QPoint(5, 5), QPoint(6, 6), QPoint(21, 15), QPoint(5, 20)}) {
            f.move(p, Qt::NoButton);
        }
        QVERIFY(f.voxels() == painted);
        QCOMPARE(f.view()->lungVolume, volume);

        f.drag(QPoint(5, 10), QPoint(6, 10));
        QCOMPARE(f.mask(6, 10), 0);
        QVERIFY(f.view()->lungVolume < volume);
        QCOMPARE(f.view()->myPenColor, QColor(Qt::red));
    }

    void clearTwiceHidesAndShowsTheSameMask() {
        Fixture f;
        // The command is enabled by a lung run; the mask file then replaces its mask.
        f.window.manualSeedCheck->setChecked(true);
        emit f.window.manualSeedCheck->released();
        QTest::mouseClick(f.view(), Qt::LeftButton, Qt::NoModifier,
                          f.view()->widgetPoint({20, 15}));
        {
            orvane::test::CapturedOutput quiet;
            emit f.window.segmentButton->released();
        }
        QVERIFY(f.window.clearAct->isEnabled());
        f.dialogs->openAnswers << QString::fromStdString(f.dir.path("m.hdr"));
        f.window.openBinaryAct->trigger();
        const auto before = f.voxels();
        const QImage shown = f.view()->image;
        f.window.subSegAct->trigger();

        QTest::keyClick(&f.window, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(f.window.clearAct->isChecked());
        QCOMPARE(f.view()->editMode, 0);
        QVERIFY(f.view()->seedMode);
        QVERIFY(!f.view()->segmented);
        const QRgb hidden = f.view()->image.pixel(5, 5);
        QCOMPARE(qRed(hidden), qBlue(hidden));  // grey: no overlay
        QVERIFY(f.view()->image != shown);

        QTest::keyClick(&f.window, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!f.window.clearAct->isChecked());
        QCOMPARE(f.view()->editMode, 1);
        QVERIFY(!f.view()->seedMode);
        QVERIFY(f.view()->segmented);
        QVERIFY(f.voxels() == before);
        QCOMPARE(f.view()->image, shown);
        // Shown again in add mode, and the marks say so.
        QVERIFY(f.window.addSegAct->isChecked());
        QVERIFY(!f.window.subSegAct->isChecked());
    }

    void reportOfTheExampleVolume() {
        orvane::VolumeFacts facts;
        facts.size[0] = 512;
        facts.size[1] = 512;
        facts.size[2] = 301;
        // As a header stores them: single precision.
        for (int i = 0; i < 3; ++i) {
            facts.spacing[i] = double(i < 2 ? 0.7f : 1.25f);
            facts.origin[i] = double(i < 2 ? -179.3f : -400.0f);
        }
        facts.minimum = -1024;
        facts.maximum = 3071;
        const auto rows = orvane::imageReportRows("/data/ct/case1.hdr", facts);
        QStringList captions, values;
        for (const auto &row : rows) {
            captions << row.caption;
            values << row.value;
        }
        QCOMPARE(captions,
                 QStringList({"Title = ", "Path = ", "Width = ", "Height = ", "Slices = ",
                              "Voxel size = ", "Intensity range = ", "Coordinate origin = "}));
        QCOMPARE(values,
                 QStringList({"case1.hdr", "/data/ct", "512 (358.4)", "512 (358.4)", "301 (376.25)",
                              "0.7x0.7x1.25", "-1024  --  3071", "-179.3,-179.3,-400"}));
    }

    void reportDialogShowsTheLoadedVolume_data() {
        QTest::addColumn<int>("slices");
        QTest::addColumn<QString>("slicesValue");
        QTest::newRow("3-D") << 5 << "5 (6.25)";
        QTest::newRow("2-D file") << 1 << "1 (1)";
    }
    void reportDialogShowsTheLoadedVolume() {
        QFETCH(int, slices);
        QFETCH(QString, slicesValue);
        ScratchDir dir;
        const auto value = [](int x, int y, int) { return float(10 * x - y - 1000); };
        std::string path = dir.path("scan.hdr");
        if (slices == 1) {
            using Slice = itk::Image<float, 2>;
            auto slice = Slice::New();
            Slice::RegionType region;
            region.SetSize({12, 10});
            slice->SetRegions(region);
            const double spacing[2] = {0.7, 0.7};
            slice->SetSpacing(spacing);
            slice->Allocate();
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 12; ++x) {
                    slice->SetPixel({{x, y}}, value(x, y, 0));
                }
            }
            path = dir.path("slice.nii");
            auto writer = itk::ImageFileWriter<Slice>::New();
            writer->SetInput(slice);
            writer->SetFileName(path);
            writer->Update();
        } else {
            orvane::test::writeAnalyze(path, 12, 10, slices, value);
        }
        MainWindow window;
        auto scripted = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs *dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
        window.openPath(QString::fromStdString(path));
        QVERIFY(window.imageInfoAct->isEnabled());
        bool fits = false, exposed = false;
        QSize size, hint;
        dialogs->onExec = [&](QDialog &dialog) {
            dialog.show();
            exposed = QTest::qWaitForWindowExposed(&dialog);
            size = dialog.size();
            hint = dialog.sizeHint();
            // Every label whole and inside the dialog.
            fits = true;
            for (const QLabel *label : dialog.findChildren<QLabel *>()) {
                fits = fits && dialog.rect().contains(label->geometry()) &&
                       label->width() >= label->sizeHint().width() &&
                       label->height() >= label->sizeHint().height();
            }
            dialog.hide();
            return int(QDialog::Rejected);
        };
        window.imageInfoAct->trigger();
        QVERIFY(exposed);
        QCOMPARE(dialogs->shown.size(), 1);
        QCOMPARE(dialogs->shown[0].title, QString("Image information"));
        const QFileInfo file(QString::fromStdString(path));
        QCOMPARE(dialogs->shown[0].labels,
                 QStringList(
                     {"Title = ", file.fileName(), "Path = ", file.path(), "Width = ", "12 (8.4)",
                      "Height = ", "10 (7)", "Slices = ", slicesValue,
                      "Voxel size = ", slices == 1 ? QString("0.7x0.7x1") : QString("0.7x0.7x1.25"),
                      "Intensity range = ", "-1009  --  -890", "Coordinate origin = ", "0,0,0"}));
        // 400 x 160 unless the text needs more.
        QCOMPARE(size, QSize(400, 160).expandedTo(hint));
        QVERIFY(fits);
    }

private:
    ScratchDir settingsDir;
};

QTEST_MAIN(EditCommandsTest)
#include "EditCommandsTest.moc"
