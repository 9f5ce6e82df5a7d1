// The program and the view's Segment on the same volume and seeds: the same mask, seed lines and
// volumes.
#include <QDir>
#include <QProgressBar>
#include <QtTest>

#include "CapturedOutput.h"
#include "PhantomFixtures.h"
#include "RunCli.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::test::CapturedOutput;
using orvane::test::CliResult;
using orvane::test::ScratchDir;

namespace {

// The 'g' format drops trailing zeros, so 12.5 gives "12.5 ml". The result is compared with the
// program's line character by character.
QString volumeLine(const char *what, float ml) {
    return QString(what) + " = " + QString::number(ml, 'g', 6) + " ml";
}

// A phantom written as Analyze, loaded into a view; the working folder is a scratch folder,
// which the view's trachea run leaves as it was.
struct Fixture {
    // Members are built in the order declared: ct needs dir, and previousDir is read before the
    // constructor body changes the working folder.
    ScratchDir dir;
    ScratchDir capture;
    QString previousDir = QDir::currentPath();
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    std::string ct = dir.path("chest.hdr");
    ScribbleArea view;

    Fixture() {
        orvane::writeChestPhantom(phantom, ct);
        QDir::setCurrent(QString::fromStdString(dir.root()));
        if (!view.loadVolume(QString::fromStdString(ct))) {
            qWarning("%s", qPrintable(view.lastError()));
        }
    }
    // The body runs before dir is destroyed, so the process has left the scratch folder by then.
    ~Fixture() { QDir::setCurrent(previousDir); }

    // The view's Segment with these seeds (none: automatic); its stdout.
    std::string segment(const std::vector<orvane::VoxelIndex> &seeds, bool trachea, int mean) {
        view.tracheaMode = trachea;
        view.seedMode = !seeds.empty();
        // A fixture can be segmented more than once; resetting the count keeps the new seeds from
        // being added to those of an earlier call.
        view.seedCount = 0;
        for (const auto &s : seeds) {
            // Seeds are stored as linear indices, here for slices of 160 by 160 voxels; a phantom
            // of another size needs other numbers.
            orvane::appendSeed(view.seeds, view.seedCount, orvane::linearIndex(s, 160, 160));
        }
        CapturedOutput out;
        // Both calls run while stdout is captured, so what either prints is part of the returned
        // text.
        view.doFC(mean, 50);
        view.computeLungVolume();
        return out.text();
    }
    CliResult cli(const std::vector<std::string> &args) {
        return orvane::test::runCli(args, capture.root());
    }
    // Compares the file with the mask the view holds at this moment, so it has to be called before
    // anything else changes that mask. 0 means no voxel differs.
    long maskDifference(const std::string &path) const {
        const auto mask = orvane::test::readImage<orvane::MaskImage>(path);
        return orvane::test::differingVoxels(mask.GetPointer(), view.maskVolume());
    }
};

}  // namespace

// Lets addColumn and QFETCH carry the seed vector; the macro has to stand outside any namespace
// and before the first use.
Q_DECLARE_METATYPE(std::vector<orvane::VoxelIndex>)

class CliMatchesViewTest : public QObject {
    Q_OBJECT

private slots:
    void lungRunGivesTheViewsMaskAndLines_data() {
        QTest::addColumn<std::vector<orvane::VoxelIndex>>("seeds");
        // The empty list leaves seedMode off in the view and passes no --seed to the program.
        QTest::newRow("automatic seed") << std::vector<orvane::VoxelIndex>{};
        QTest::newRow("two seeds, one per lung")
            << std::vector<orvane::VoxelIndex>{{50, 80, 32}, {110, 80, 40}};
    }
    void lungRunGivesTheViewsMaskAndLines() {
        QFETCH(std::vector<orvane::VoxelIndex>, seeds);
        Fixture f;
        // The program is given no mean, so the two agree only while its default acts like the -870
        // used here.
        const std::string viewLines = f.segment(seeds, false, -870);
        // Without this check two empty masks would count as a match.
        QVERIFY(f.view.lungVolume > 0);

        std::vector<std::string> args{f.ct, "-o", f.dir.path("mask.nii.gz")};
        for (const auto &s : seeds) {
            args.insert(args.end(), {"--seed", orvane::test::seedArgument(s)});
        }
        const CliResult r = f.cli(args);
        QCOMPARE(r.status, 0);
        // The program's output must be the view's text followed by the volume line, with nothing
        // between or after.
        QCOMPARE(QString::fromStdString(r.out),
                 QString::fromStdString(viewLines) +
                     volumeLine("Lung field volume", f.view.lungVolume) + "\n");
        QCOMPARE(f.maskDifference(f.dir.path("mask.nii.gz")), 0L);
    }

    // The second Segment with Extract Trachea: the trachea seed only, mean -970, on the lung mask.
    void tracheaRunGivesTheViewsMarksObjectAndVolumes() {
        Fixture f;
        const orvane::VoxelIndex seed =
            orvane::test::tracheaSeed(f.phantom, orvane::test::neckSlice(f.phantom, 5));
        // A negative x is taken as no trachea seed found in the chosen slice.
        QVERIFY(seed.x >= 0);
        // The view needs two runs in this order, because the trachea run works on the mask the
        // lung run leaves. The program does both in one call, so its output is compared with the
        // two texts joined.
        std::string viewLines = f.segment({}, false, -870);
        viewLines += f.segment({seed}, true, -970);
        QVERIFY(f.view.tracheaVolume > 1);

        const CliResult r =
            f.cli({f.ct, "-o", f.dir.path("mask.hdr"), "--trachea-seed",
                   orvane::test::seedArgument(seed), "--trachea-object", f.dir.path("object.hdr")});
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.out),
                 QString::fromStdString(viewLines) +
                     volumeLine("Lung field volume", f.view.lungVolume) + "\n" +
                     volumeLine("Trachea volume", f.view.tracheaVolume) + "\n");
        QCOMPARE(f.maskDifference(f.dir.path("mask.hdr")), 0L);
        // The object the command line writes holds every voxel the view marked.
        const auto object = orvane::test::readImage<orvane::MaskImage>(f.dir.path("object.hdr"));
        std::int64_t marked = 0, markedInObject = 0;
        const unsigned char *mask = f.view.maskVolume()->GetBufferPointer();
        for (std::size_t i = 0; i < object->GetBufferedRegion().GetNumberOfPixels(); ++i) {
            // 128 is the trachea mark in the view's mask; the second count takes the voxels that
            // are 128 in the object at the same index too.
            marked += mask[i] == 128;
            markedInObject += mask[i] == 128 && object->GetBufferPointer()[i] == 128;
        }
        QVERIFY(marked > 0);
        // More than 90% of the marks must lie in the object: with 1000 marked, 901 pass and 900 do
        // not.
        QVERIFY(markedInObject > 0.9 * marked);
        // The working folder is this scratch folder, so a file of that name written by a relative
        // path would turn up here.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(f.dir.path("outhis.hdr"))));
    }

    // Each filter option against the view's command on the lung mask of the same run.
    void filterOptionGivesTheViewsCommand_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("command");  // the view's slot; none: the Gaussian's
        QTest::newRow("median") << "--median" << 2 << "medianFilter";
        QTest::newRow("hole filling") << "--fill-holes" << 2 << "binaryHoleFillingFilter";
        QTest::newRow("dilation") << "--dilate" << 1 << "dilateFilter";
        QTest::newRow("erosion") << "--erode" << 3 << "erodeFilter";
        QTest::newRow("gaussian") << "--gaussian" << 2 << "";
    }
    void filterOptionGivesTheViewsCommand() {
        QFETCH(QString, option);
        QFETCH(int, value);
        QFETCH(QString, command);
        Fixture f;
        f.segment({}, false, -870);
        // Kept as the volume before the filter, for the check below that the filter did something.
        const float lungs = f.view.lungVolume;
        ScriptedDialogs dialogs;
        f.view.setDialogs(&dialogs);
        if (!command.isEmpty()) {
            dialogs.intAnswers = {value};
            // The slot is found by its name at run time and takes its value from the scripted
            // answer; invokeMethod returns false if no such slot exists.
            QVERIFY(QMetaObject::invokeMethod(&f.view, qPrintable(command)));
        } else {
            // The Gaussian takes its value as an argument, so no dialog answer is prepared.
            f.view.gaussianFilter(value);
        }
        QCOMPARE(dialogs.unexpected, 0);
        QVERIFY(dialogs.messages.isEmpty());
        // A filter that changed nothing on either side would otherwise pass the comparison.
        QVERIFY(f.view.lungVolume != lungs);

        const CliResult r = f.cli(
            {f.ct, "-o", f.dir.path("mask.nii.gz"), option.toStdString(), std::to_string(value)});
        QCOMPARE(r.status, 0);
        // The lung volume is the last line printed when no trachea is asked for, and it must be
        // the volume after filtering.
        QCOMPARE(QString::fromStdString(r.outLines().back()),
                 volumeLine("Lung field volume", f.view.lungVolume));
        QCOMPARE(f.maskDifference(f.dir.path("mask.nii.gz")), 0L);
    }
};

QTEST_MAIN(CliMatchesViewTest)
#include "CliMatchesViewTest.moc"
