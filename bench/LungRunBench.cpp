// Times a whole lung run on the 512 x 512 x 300 phantom as the user sees it (Segment pressed
// to the "Finished" message), then its parts one by one, and the trachea runs of the two
// phantom variants; prints Dice figures against the phantom's ground truth.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>

#include <itkCastImageFilter.h>

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "BenchMeasures.h"
#include "AutomaticSeed.h"
#include "ChestPhantom.h"
#include "ConnectivityInput.h"
#include "FuzzyConnectedness.h"
#include "MainWindow.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"
#include "TracheaSearch.h"

using namespace orvane;
using bench::Clock;

namespace {

using bench::msSince;
using bench::peakMegabytes;

// A main window whose dialogs are scripted. The window takes ownership of them, and the raw
// pointer, taken before the move, stays behind to read the recorded messages.
struct Window {
    MainWindow window;
    ScriptedDialogs *dialogs;
    Window() {
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        window.setDialogs(std::move(d));
    }
};

// Writes a phantom with the given lung HU, opens it in a window and times a lung run, then a
// trachea run on the same volume. With parts set, the steps of the lung run are also called
// directly and timed singly.
void runPhantom(float lungHU, const std::filesystem::path &dir, bool parts) {
    PhantomParams params;
    params.lungHU = lungHU;
    const Phantom phantom = makeChestPhantom(params);
    const std::string path = (dir / "chest.hdr").string();
    writeChestPhantom(phantom, path);

    Window w;
    w.window.show();
    w.window.openPath(QString::fromStdString(path));
    ScribbleArea *view = w.window.scribbleArea;
    auto start = Clock::now();
    // The elapsed time and the last message are read straight after this emit, so the run has to
    // be over when it returns.
    emit w.window.segmentButton->released();
    const double lungRun = msSince(start);
    std::printf("\nphantom 512 x 512 x 300, lungs %.0f HU\n", lungHU);
    std::printf("  lung run, Segment to message: %8.1f ms  (%s)\n", lungRun,
                qPrintable(w.dialogs->messages.last().text));
    std::printf("  lung volume %.1f ml; Dice %.4f (lungs with vessels), %.4f (without vessels)\n",
                view->lungVolume, orvane::test::dice(view->maskVolume(), 255, phantom.lungs),
                orvane::test::dice(view->maskVolume(), 255, phantom.lungsWithoutVessels));

    // The trachea run starts from a manual seed placed with the phantom's own ground truth, not
    // from a search.
    const int z = test::neckSlice(phantom, 20);
    const VoxelIndex at = test::tracheaSeed(phantom, z);
    // setChecked does not emit released, so the signal is sent by hand, as a click would do.
    w.window.tracheaCheck->setChecked(true);
    emit w.window.tracheaCheck->released();
    w.window.manualSeedCheck->setChecked(true);
    emit w.window.manualSeedCheck->released();
    w.window.sliceSlider->setValue(z);
    // Drops the seeds left from the lung run, so the new one is the only seed. The 512 x 512 in
    // its linear index must match the phantom's slice size.
    view->seedCount = 0;
    appendSeed(view->seeds, view->seedCount, linearIndex(at, 512, 512));
    start = Clock::now();
    emit w.window.segmentButton->released();
    std::printf("  trachea run, Segment to message: %8.1f ms  (%s)\n", msSince(start),
                qPrintable(w.dialogs->messages.last().text));
    // The trachea is label 128 in the view's mask but 255 in the phantom's truth image, hence the
    // two different labels here.
    std::printf(
        "  trachea volume %.2f ml (truth %.2f ml); Dice %.4f\n", view->tracheaVolume,
        voxelsToMillilitres(countLabel(phantom.trachea, 255), view->ctVolume()->GetSpacing()),
        orvane::test::dice(view->maskVolume(), 128, phantom.trachea));

    if (!parts) {
        return;
    }
    const CtImage *ct = view->ctVolume();
    start = Clock::now();
    const AutomaticSeedResult seed = findAutomaticSeed(ct);
    const double seedStep = msSince(start);
    // Mean -870 and sigma 50 are fixed here, which fits the one call that asks for parts: its
    // lungs are at -870 HU.
    const ConnectivityParams cp = connectivityParams(ct, -870, 50);
    start = Clock::now();
    // Allocating the map is inside the propagation time.
    auto map = mapOnGrid(ct);
    computeFuzzyConnectednessMap(ct->GetBufferPointer(), cp, &seed.linearIndex, 1,
                                 map->GetBufferPointer());
    const double propagation = msSince(start);
    start = Clock::now();
    auto commit = MaskCommitFilter::New();
    commit->SetInput(map);
    setLungMaskRule(commit);
    // The filter does its work in Update, so creating it and setting the rule add little to the
    // commit time.
    commit->Update();
    const double commitMs = msSince(start);
    start = Clock::now();
    const auto lungVoxels = countLabel(commit->GetOutput(), 255);
    const double measure = msSince(start);
    std::printf(
        "  parts: seed step %.1f ms, propagation into the map %.1f ms (%zu voxels reached),"
        " commit %.1f ms, measurement %.1f ms\n",
        seedStep, propagation, std::size_t(lungVoxels), commitMs, measure);
}

}  // namespace

int main(int argc, char **argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / "orvane-lung-run-bench";
    std::filesystem::create_directories(dir);
    // Relative paths now resolve inside the scratch folder, which is removed at the end.
    std::filesystem::current_path(dir);
    // The peak never falls during a process, so it is read before the first run and again right
    // after it; the -950 HU run comes later and is not in the printed figure.
    const double before = peakMegabytes();
    runPhantom(-870.0f, dir, true);
    std::printf("  peak memory (whole process, after the runs): %.0f MB (%.0f MB before)\n",
                peakMegabytes(), before);
    runPhantom(-950.0f, dir, false);
    std::filesystem::remove_all(dir);
    return 0;
}
