// Times the 3-D view of the lungs of the 512 x 512 x 300 phantom as the user sees it (Ctrl+R
// to the first frame drawn, under X with the system's OpenGL: llvmpipe under Xvfb), and the
// surface extraction alone with both surface filters, with their triangle counts, areas and
// enclosed volumes.
//   surface_bench [--threads N]   (N limits VTK's, ITK's and llvmpipe's threads; 0 = all)
// Run it under xvfb-run; pin it with taskset for a machine of N cores.
// TBB, behind VTK's threads, declares a member named emit: before Qt's keywords.
#include <vtkSMPTools.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QtTest>

#include <QVTKOpenGLNativeWidget.h>
#include <itkMultiThreaderBase.h>
#include <vtkCallbackCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMassProperties.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMeasures.h"
#include "ChestPhantom.h"
#include "MainWindow.h"
#include "MaskSurface.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"

using namespace orvane;
using bench::Clock;
using bench::msSince;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Extraction {
    double ms;
    vtkIdType triangles;
    double area, volume;
};

Extraction extract(const MaskImage *mask, SurfaceMethod method, int repeats) {
    std::vector<double> times;
    Extraction e{};
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        MaskSurface surface(mask, method);
        vtkPolyData *polys = surface.surface();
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

struct FirstFrame {
    double surfaceMs;  // Ctrl+R to the dialog built: the surface extracted, the camera set
    double frameMs;    // Ctrl+R to the end of the first frame (the GPU done)
};

FirstFrame ctrlRToFirstFrame(MainWindow &window, ScriptedDialogs *dialogs) {
    Clock::time_point start, built, framed;
    dialogs->onExec = [&](QDialog &dialog) {
        built = Clock::now();
        vtkRenderWindow *rw = dialog.findChild<QVTKOpenGLNativeWidget *>()->renderWindow();
        bool done = false;
        auto onFrame = vtkSmartPointer<vtkCallbackCommand>::New();
        onFrame->SetClientData(&done);
        onFrame->SetCallback([](vtkObject *caller, unsigned long, void *flag, void *) {
            static_cast<vtkRenderWindow *>(caller)->WaitForCompletion();
            *static_cast<bool *>(flag) = true;
        });
        rw->AddObserver(vtkCommand::EndEvent, onFrame);
        dialog.show();
        if (!QTest::qWaitFor([&] { return done; }, 60000)) {
            std::fprintf(stderr, "no frame within a minute\n");
        }
        framed = Clock::now();
        rw->RemoveObserver(onFrame);
        return int(QDialog::Accepted);
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        std::fprintf(stderr, "main window not active: Ctrl+R may not arrive\n");
    }
    start = Clock::now();
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    using Ms = std::chrono::duration<double, std::milli>;
    return {Ms(built - start).count(), Ms(framed - start).count()};
}

}  // namespace

int main(int argc, char **argv) {
    int threads = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::atoi(argv[i + 1]);
        }
    }
    if (threads > 0) {
        qputenv("LP_NUM_THREADS", QByteArray::number(threads));
        vtkSMPTools::Initialize(threads);
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    }
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);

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
    const MaskImage *mask = window.scribbleArea->maskVolume();

    std::printf("phantom 512 x 512 x 300, lungs segmented; %s threads (VTK SMP backend %s)\n",
                threads > 0 ? std::to_string(threads).c_str() : "all", vtkSMPTools::GetBackend());
    std::vector<double> frames, surfaces;
    for (int i = 0; i < 5; ++i) {
        const FirstFrame f = ctrlRToFirstFrame(window, dialogs);
        frames.push_back(f.frameMs);
        surfaces.push_back(f.surfaceMs);
    }
    std::printf(
        "  Ctrl+R to first frame: %.0f ms, of which to the surface and camera %.0f ms"
        " (medians of 5; frames %.0f %.0f %.0f %.0f %.0f ms)\n",
        median(frames), median(surfaces), frames[0], frames[1], frames[2], frames[3], frames[4]);

    const Extraction cubes = extract(mask, SurfaceMethod::MarchingCubes, 3);
    const Extraction edges = extract(mask, SurfaceMethod::FlyingEdges, 3);
    for (const auto &[name, e] : {std::pair{"marching cubes", cubes}, {"flying edges", edges}}) {
        std::printf("  %-15s %7.0f ms  %lld triangles, area %.1f cm2, volume %.2f ml\n", name, e.ms,
                    static_cast<long long>(e.triangles), e.area / 100.0, e.volume / 1000.0);
    }
    std::printf("  flying edges / marching cubes: triangles %.6f, area %.6f, volume %.6f\n",
                double(edges.triangles) / cubes.triangles, edges.area / cubes.area,
                edges.volume / cubes.volume);
    std::filesystem::remove_all(dir);
    return 0;
}
