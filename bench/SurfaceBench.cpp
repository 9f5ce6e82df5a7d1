// Times the 3-D view of the lungs of the 512 x 512 x 300 phantom as the user sees it (Ctrl+R
// to the first frame drawn, under X with the system's OpenGL: llvmpipe under Xvfb), and the
// surface extraction alone with both surface filters, with their triangle counts, areas and
// enclosed volumes. Then, one process each, the first frame and the peak memory of the lungs'
// view and of a noisy mask's (10 % of a 512 x 512 x 200 grid at random, loaded with Open
// Binary), and how long Cancel takes on the noisy one; a case without a frame within
// --timeout seconds (default 120), or past --memory-limit MB of resident memory (default 6000),
// is stopped and its peak memory given.
//   surface_bench [--threads N] [--timeout S] [--memory-limit MB]
//   (N limits VTK's, ITK's and llvmpipe's threads; 0 = all)
// Run it under xvfb-run; pin it with taskset for a machine of N cores.
// TBB, behind VTK's threads, declares a member named emit: before Qt's keywords.
#include <vtkSMPTools.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtTest>

#include <QVTKOpenGLNativeWidget.h>
#include <itkMultiThreaderBase.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMapper.h>
#include <vtkMassProperties.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchMeasures.h"
#include "ChestPhantom.h"
#include "MainWindow.h"
#include "MaskFile.h"
#include "MaskSurface.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using namespace orvane;
using bench::Clock;
using bench::msSince;

namespace {

// Sorts its own copy, so the caller's times keep the order of the runs. The list must not be
// empty; with an even count the upper of the middle two is taken.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The time is the median of the repeats, the other figures come from the first one. Area is in mm2
// and volume in mm3, which main converts to cm2 and ml.
struct Extraction {
    double ms;
    vtkIdType triangles;
    double area, volume;
};

// Each repeat builds a new MaskSurface, so every timing covers the whole extraction; repeats must
// be at least 1 for the median.
Extraction extract(const MaskImage *mask, SurfaceMethod method, int repeats) {
    std::vector<double> times;
    Extraction e{};
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        MaskSurface surface(mask, method);
        vtkPolyData *polys = surface.surface();
        // The clock is read before the area and volume are computed, which keeps that work out of
        // the timing. The polygons are used only while the surface object of this round is alive.
        times.push_back(msSince(start));
        if (i == 0) {
            auto mass = vtkSmartPointer<vtkMassProperties>::New();
            mass->SetInputData(polys);
            mass->Update();
            e.triangles = polys->GetNumberOfPolys();
            e.area = mass->GetSurfaceArea();
            e.volume = mass->GetVolume();
        }
    }
    e.ms = median(times);
    return e;
}

// Both times count from the same key press, so frameMs includes surfaceMs and their difference is
// the time spent showing and drawing.
struct FirstFrame {
    double surfaceMs;  // Ctrl+R to the dialog built: the surface extracted, the camera set
    double frameMs;    // Ctrl+R to the end of the first frame (the GPU done)
};

// Measures through the scripted dialogs: the hook set here stands in for the dialog's exec, notes
// when the dialog is built, shows it, waits for a frame and then accepts it, so the window's own
// code carries on. The hook refers to locals of this call and stays installed afterwards, so it
// must be replaced before another dialog opens.
FirstFrame ctrlRToFirstFrame(MainWindow &window, ScriptedDialogs *dialogs,
                             const std::function<void(QDialog &)> &onShown = {}) {
    Clock::time_point start, built, framed;
    // Gives both times a value even if no dialog opens; as start is set later, the results are
    // then slightly negative.
    built = framed = Clock::now();
    dialogs->onExec = [&](QDialog &dialog) {
        built = Clock::now();
        vtkRenderWindow *rw = dialog.findChild<QVTKOpenGLNativeWidget *>()->renderWindow();
        bool done = false;
        auto onFrame = vtkSmartPointer<vtkCallbackCommand>::New();
        // The callback is a plain function pointer and cannot capture, so the flag travels as
        // client data. It points to a local, which is why the observer is removed before the hook
        // returns.
        onFrame->SetClientData(&done);
        onFrame->SetCallback([](vtkObject *caller, unsigned long, void *flag, void *) {
            // The end event says that the drawing commands were issued; waiting for completion
            // includes the time the renderer takes to carry them out.
            static_cast<vtkRenderWindow *>(caller)->WaitForCompletion();
            *static_cast<bool *>(flag) = true;
        });
        rw->AddObserver(vtkCommand::EndEvent, onFrame);
        dialog.show();
        // Runs the event loop until the frame arrives. After a timeout the run still goes on, and
        // the frame time is then the wait of about 60 s.
        if (!QTest::qWaitFor([&] { return done; }, 60000)) {
            std::fprintf(stderr, "no frame within a minute\n");
        }
        framed = Clock::now();
        rw->RemoveObserver(onFrame);
        // Called after the frame's time is taken but with the dialog still open, so a caller can
        // inspect the view without adding to the figure.
        if (onShown) {
            onShown(dialog);
        }
        return int(QDialog::Accepted);
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        std::fprintf(stderr, "main window not active: Ctrl+R may not arrive\n");
    }
    // The clock starts once the window has had its chance to become active, so that wait is not
    // part of the result.
    start = Clock::now();
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    using Ms = std::chrono::duration<double, std::milli>;
    return {Ms(built - start).count(), Ms(framed - start).count()};
}

// Resident memory of a process now, in MB (0 when it is gone).
double residentMegabytes(pid_t pid) {
    // Reads word by word up to "VmRSS:" and takes the number after it, in kB: 512000 gives 500 MB.
    // A process that has gone has no such file, so the loop does not run and 0 is returned.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            break;
        }
    }
    return kb / 1024.0;
}

// One case in a process of its own: "lungs" (the phantom segmented) or "noisy".
int runCase(const std::string &name, const std::filesystem::path &dir) {
    MainWindow window;
    auto scripted = std::make_unique<ScriptedDialogs>();
    // The window takes over ownership, so this plain pointer is kept for setting answers and
    // hooks, and is good only as long as the window holds the object.
    ScriptedDialogs *dialogs = scripted.get();
    window.setDialogs(std::move(scripted));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "main window not shown\n");
    }
    if (name == "lungs") {
        const std::string path = (dir / "chest-phantom.hdr").string();
        window.openPath(QString::fromStdString(path));
        // Emits the button's signal directly, without a mouse event.
        emit window.segmentButton->released();
    } else {
        const std::string path = (dir / "plain.hdr").string();
        // A scan of zeros is enough here: it gives the window a volume whose grid the noise mask
        // can take over.
        test::writeAnalyze(path, 512, 512, 200, [](int, int, int) { return 0.f; });
        window.openPath(QString::fromStdString(path));
        auto noise = MaskImage::New();
        noise->CopyInformation(window.scribbleArea->ctVolume());
        noise->SetRegions(window.scribbleArea->ctVolume()->GetBufferedRegion());
        noise->Allocate();
        // A fixed seed gives the same noise in each run with the same standard library, so
        // triangle counts can be compared.
        std::mt19937 random(29);
        std::bernoulli_distribution on(0.1);
        unsigned char *v = noise->GetBufferPointer();
        for (std::size_t i = 0; i < noise->GetBufferedRegion().GetNumberOfPixels(); ++i) {
            v[i] = on(random) ? 255 : 0;
        }
        const std::string maskPath = (dir / "noise.hdr").string();
        writeMaskFile(noise, window.scribbleArea->ctVolume(), maskPath);
        // Lets go of this copy, which would otherwise stay in memory beside the window's own while
        // the surface is built.
        noise = nullptr;
        // The answer has to be queued before the action is triggered, because the action asks for
        // the file name while it runs.
        dialogs->openAnswers << QString::fromStdString(maskPath);
        window.openBinaryAct->trigger();
    }
    const double before = bench::peakMegabytes();
    // Stays -1 in the printed line if the dialog never opens.
    vtkIdType triangles = -1;
    double shownMb = 0;
    QString note;
    // Drops what was said while loading, so that only messages from the 3-D view are printed
    // below.
    dialogs->messages.clear();
    const auto onShown = [&](QDialog &dialog) {
        vtkRenderWindow *rw = dialog.findChild<QVTKOpenGLNativeWidget *>()->renderWindow();
        auto *label = dialog.findChild<QLabel *>("resolutionNote");
        note = label && !label->isHidden() ? label->text() : QString();
        // Takes the last actor of the first renderer as the surface and counts the polygons its
        // mapper is given, which are the ones drawn.
        vtkActor *actor = rw->GetRenderers()->GetFirstRenderer()->GetActors()->GetLastActor();
        triangles = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput())->GetNumberOfPolys();
        // Memory in use at this moment, while the peak printed beside it may have been reached
        // earlier, during the build.
        shownMb = residentMegabytes(getpid());
    };
    const FirstFrame f = ctrlRToFirstFrame(window, dialogs, onShown);
    std::printf(
        "  %-6s first frame %6.0f ms (surface and camera %6.0f ms), peak memory %6.0f MB "
        "(%4.0f MB before Ctrl+R, %4.0f MB resident with the view open), %lld triangles%s%s\n",
        name.c_str(), f.frameMs, f.surfaceMs, bench::peakMegabytes(), before, shownMb,
        static_cast<long long>(triangles), note.isEmpty() ? "" : "; ",
        note.toLocal8Bit().constData());
    for (const auto &m : dialogs->messages) {
        std::printf("         said: %s\n", m.text.toLocal8Bit().constData());
    }
    if (name == "noisy") {
        // Cancel pressed as soon as the build shows its panel.
        QPushButton *cancel = nullptr;
        Clock::time_point pressed{};
        QTimer presser;
        // A zero interval fires each time the event loop turns, so the button is found the first
        // time events are handled after it appears.
        presser.setInterval(0);
        QObject::connect(&presser, &QTimer::timeout, [&] {
            for (QPushButton *button : window.findChildren<QPushButton *>("cancelButton")) {
                // Looks for one that is both visible and enabled, since a click on a hidden or
                // disabled button would cancel nothing.
                if (button->isVisible() && button->isEnabled()) {
                    cancel = button;
                }
            }
            if (cancel) {
                // Stopped before the click, so that a further turn of the event loop cannot press
                // the button twice. The time is also taken before the click, to include all the
                // work of cancelling.
                presser.stop();
                pressed = Clock::now();
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        });
        // Replaces the measuring hook, whose references ended with its call. If the build finishes
        // after all, the dialog is accepted at once.
        dialogs->onExec = [](QDialog &) { return int(QDialog::Accepted); };
        // An equal count after the action means that Cancel kept the 3-D window from opening.
        const int shownBefore = dialogs->shown.size();
        presser.start();
        window.renderAct->trigger();
        // Needed when no button turned up: the timer would otherwise go on looking in any later
        // event loop.
        presser.stop();
        if (cancel) {
            // The action has returned by now, so this is the time from the press until the window
            // has control again.
            std::printf("         Cancel during the build: back in %.0f ms, %s\n", msSince(pressed),
                        dialogs->shown.size() == shownBefore ? "no window shown" : "window shown");
        } else {
            std::printf("         Cancel: no Cancel button while the surface was built\n");
        }
    }
    std::fflush(stdout);
    return 0;
}

// Runs a case in a child process, stopped after timeoutSeconds or past limitMb of resident
// memory; its peak memory either way.
void runCaseProcess(const char *self, const std::string &name, const std::filesystem::path &dir,
                    int threads, int timeoutSeconds, double limitMb) {
    const std::string threadText = std::to_string(threads);
    const pid_t pid = fork();
    if (pid == 0) {
        // A fresh start of the binary is needed because threads and the display connection of the
        // parent's Qt and VTK do not carry over a fork in usable form. The thread count goes along
        // as an option, so the child sets its own limits.
        execl("/proc/self/exe", self, "--case", name.c_str(), dir.c_str(), "--threads",
              threadText.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto start = Clock::now();
    int status = 0;
    rusage usage{};
    bool stopped = false;
    // With WNOHANG, wait4 gives 0 while the child runs; once it has ended, the call collects it
    // and fills in the usage of this child alone.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        // Memory is sampled once a round, about every 50 ms. A child that has just ended reads as
        // 0 MB and so cannot pass the limit.
        if (msSince(start) > timeoutSeconds * 1000.0 || residentMegabytes(pid) > limitMb) {
            // SIGKILL cannot be caught, so it also ends a child deep in a long build. The blocking
            // wait after it collects the child and its peak memory.
            kill(pid, SIGKILL);
            stopped = true;
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A case that ends normally has printed its own line, so the parent prints one only for a
    // child it stopped, one ended by a signal or one with a non-zero exit code. Linux gives
    // ru_maxrss in kB, hence the division.
    if (stopped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("  %-6s %s after %.0f ms (the whole case), peak memory %.0f MB\n", name.c_str(),
                    stopped ? "no first frame, stopped" : "ended abnormally", msSince(start),
                    usage.ru_maxrss / 1024.0);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    int threads = 0;
    int timeoutSeconds = 120;
    double limitMb = 6000;
    std::string caseName, caseDir;
    // Steps by one argument rather than by pairs, because --case takes two values. Values are
    // compared with the option names as well and match none of them.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--timeout") == 0) {
            timeoutSeconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--memory-limit") == 0) {
            limitMb = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--case") == 0 && i + 2 < argc) {
            caseName = argv[i + 1];
            caseDir = argv[i + 2];
        }
    }
    if (threads > 0) {
        // Set before any OpenGL context exists, since llvmpipe reads the variable when it starts.
        // Children inherit it. With 0 threads each library keeps its default.
        qputenv("LP_NUM_THREADS", QByteArray::number(threads));
        vtkSMPTools::Initialize(threads);
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    }
    // The default format has to be set before the application object, so that every context
    // created later gets what the VTK widget needs.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    // A child runs its one case in the parent's folder and returns here, leaving the folder for
    // the parent to delete.
    if (!caseName.empty()) {
        return runCase(caseName, caseDir);
    }

    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvane-surface-bench-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "chest-phantom.hdr").string();
    writeChestPhantom(makeChestPhantom(PhantomParams{}), path);

    MainWindow window;
    auto scripted = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs *dialogs = scripted.get();
    window.setDialogs(std::move(scripted));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "main window not shown\n");
    }
    window.openPath(QString::fromStdString(path));
    emit window.segmentButton->released();
    // Borrowed from the window, so the window must stay open and its mask unchanged until both
    // extractions below are done.
    const MaskImage *mask = window.scribbleArea->maskVolume();

    std::printf("phantom 512 x 512 x 300, lungs segmented; %s threads (VTK SMP backend %s)\n",
                threads > 0 ? std::to_string(threads).c_str() : "all", vtkSMPTools::GetBackend());
    std::vector<double> frames, surfaces;
    // An odd number of runs makes the median a time that was really the middle one.
    for (int i = 0; i < 5; ++i) {
        const FirstFrame f = ctrlRToFirstFrame(window, dialogs);
        frames.push_back(f.frameMs);
        surfaces.push_back(f.surfaceMs);
    }
    std::printf(
        "  Ctrl+R to first frame: %.0f ms, of which to the surface and camera %.0f ms"
        " (medians of 5; frames %.0f %.0f %.0f %.0f %.0f ms)\n",
        median(frames), median(surfaces), frames[0], frames[1], frames[2], frames[3], frames[4]);

    // Both methods get the same mask and number of repeats, so the ratios printed below compare
    // the filters alone.
    const Extraction cubes = extract(mask, SurfaceMethod::MarchingCubes, 3);
    const Extraction edges = extract(mask, SurfaceMethod::FlyingEdges, 3);
    for (const auto &[name, e] : {std::pair{"marching cubes", cubes}, {"flying edges", edges}}) {
        std::printf("  %-15s %7.0f ms  %lld triangles, area %.1f cm2, volume %.2f ml\n", name, e.ms,
                    static_cast<long long>(e.triangles), e.area / 100.0, e.volume / 1000.0);
    }
    // A ratio of 1.000000 means equal to six decimals. The cast avoids an integer division of the
    // two counts.
    std::printf("  flying edges / marching cubes: triangles %.6f, area %.6f, volume %.6f\n",
                double(edges.triangles) / cubes.triangles, edges.area / cubes.area,
                edges.volume / cubes.volume);
    std::printf("one process each (peak memory: the process's resident high-water mark):\n");
    // The children write to the same stdout, so the heading must be out before the first one
    // starts.
    std::fflush(stdout);
    for (const char *name : {"lungs", "noisy"}) {
        runCaseProcess(argv[0], name, dir, threads, timeoutSeconds, limitMb);
    }
    // Only after the last child has ended, as the cases read and write their files in this folder.
    std::filesystem::remove_all(dir);
    return 0;
}
