// The 3-D view of the mask, in a real OpenGL window: runs on an X display (Xvfb in CI).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtTest>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkWindowToImageFilter.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "ChestPhantom.h"
#include "MainWindow.h"
#include "MaskFile.h"
#include "MaskSurface.h"
#include "PhantomFixtures.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::test::ScratchDir;

namespace {

// What a test saw of one 3-D dialog while it was open.
struct Shown {
    QString title;
    QImage frame;              // the first frame, grabbed from the render window
    vtkIdType triangles = -1;  // of the surface drawn
    vtkSmartPointer<vtkPolyData> surface;
    bool modal = false;
    QWidget *parent = nullptr;
    QString note;                      // the resolution note, when one is shown
    double projection[3] = {0, 0, 0};  // the first camera's direction and view-up
    double viewUp[3] = {0, 0, 0};
};

vtkRenderWindow *renderWindowOf(QDialog *dialog) {
    auto *view = dialog->findChild<QVTKOpenGLNativeWidget *>();
    return view ? view->renderWindow() : nullptr;
}

// Shows the dialog, waits for its first frame and records it.
Shown look(QDialog *dialog) {
    Shown shown;
    shown.title = dialog->windowTitle();
    shown.modal = dialog->isModal();
    shown.parent = dialog->parentWidget();
    if (auto *note = dialog->findChild<QLabel *>("resolutionNote"); note && !note->isHidden()) {
        shown.note = note->text();
    }
    vtkRenderWindow *window = renderWindowOf(dialog);
    if (!window) {
        return shown;
    }
    int frames = 0;
    auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
    counter->SetClientData(&frames);
    counter->SetCallback(
        [](vtkObject *, unsigned long, void *count, void *) { ++*static_cast<int *>(count); });
    const unsigned long tag = window->AddObserver(vtkCommand::EndEvent, counter);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog) || !QTest::qWaitFor([&] { return frames > 0; })) {
        window->RemoveObserver(tag);
        return shown;
    }
    window->RemoveObserver(tag);

    auto grab = vtkSmartPointer<vtkWindowToImageFilter>::New();
    grab->SetInput(window);
    grab->SetInputBufferTypeToRGB();
    grab->ReadFrontBufferOff();
    grab->Update();
    vtkImageData *pixels = grab->GetOutput();
    int dims[3];
    pixels->GetDimensions(dims);
    QImage frame(dims[0], dims[1], QImage::Format_RGB888);
    const auto *rgb = static_cast<const uchar *>(pixels->GetScalarPointer());
    for (int y = 0; y < dims[1]; ++y) {
        // VTK's rows run bottom to top.
        std::copy(rgb + 3 * dims[0] * y, rgb + 3 * dims[0] * (y + 1),
                  frame.scanLine(dims[1] - 1 - y));
    }
    shown.frame = frame;

    vtkRenderer *renderer = window->GetRenderers()->GetFirstRenderer();
    vtkActor *actor = renderer ? renderer->GetActors()->GetLastActor() : nullptr;
    if (actor) {
        shown.surface = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
        shown.triangles = shown.surface->GetNumberOfPolys();
    }
    if (renderer) {
        renderer->GetActiveCamera()->GetDirectionOfProjection(shown.projection);
        renderer->GetActiveCamera()->GetViewUp(shown.viewUp);
    }
    return shown;
}

// Pixels that are not the background (0.1, 0.2, 0.3).
int surfacePixels(const QImage &frame) {
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            count += std::abs(c.red() - 26) > 1 || std::abs(c.green() - 51) > 1 ||
                     std::abs(c.blue() - 77) > 1;
        }
    }
    return count;
}

// Pixels of the lungs' colour (red above blue) and of the trachea's (blue well above red, and
// brighter than the background).
int lungPixels(const QImage &frame) {
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            count += c.red() > c.blue() + 20;
        }
    }
    return count;
}

int tracheaPixels(const QImage &frame) {
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            count += c.blue() > c.red() + 40 && c.green() > 70;
        }
    }
    return count;
}

// Surface pixels in the quadrant (0 or 1 across, 0 or 1 down) of the frame.
int surfacePixelsIn(const QImage &frame, int across, int down) {
    const int w = frame.width() / 2, h = frame.height() / 2;
    return surfacePixels(frame.copy(across * w, down * h, w, h));
}

std::uint64_t maskSum(const orvane::MaskImage *mask) {
    std::uint64_t sum = 0;
    const auto *v = mask->GetBufferPointer();
    for (std::size_t i = 0; i < mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        sum += v[i] * (i % 7 + 1);
    }
    return sum;
}

// The process's address space now, in bytes.
std::uint64_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Lowers the soft limit of the address space while it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t bytes) {
        getrlimit(RLIMIT_AS, &before);
        rlimit limit = before;
        limit.rlim_cur = std::min<rlim_t>(bytes, before.rlim_max);
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &before); }

private:
    rlimit before{};
};

// A shown, active window with the coarse phantom segmented, as "chest-phantom.hdr".
struct Fixture {
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    ScriptedDialogs *dialogs;
    QList<Shown> shown;

    // Without a path: the coarse phantom, segmented; with one: that volume, not segmented.
    explicit Fixture(const std::string &volume = {}) {
        const std::string path = volume.empty() ? dir.path("chest-phantom.hdr") : volume;
        if (volume.empty()) {
            orvane::writeChestPhantom(phantom, path);
        }
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        dialogs->onExec = [this](QDialog &dialog) {
            shown.append(look(&dialog));
            return int(QDialog::Accepted);
        };
        window.setDialogs(std::move(scripted));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not exposed");
        }
        window.openPath(QString::fromStdString(path));
        if (volume.empty()) {
            emit window.segmentButton->released();
        }
    }

    // As a user would: into the active main window (a closed dialog leaves none active).
    void pressCtrlR() {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("window not active");
        }
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    }
    ScribbleArea *view() const { return window.scribbleArea; }
};

}  // namespace

class RenderTest : public QObject {
    Q_OBJECT

private slots:
    void ctrlRShowsTheSegmentedLungs() {
        Fixture f;
        QVERIFY(f.window.renderAct->isEnabled());
        f.pressCtrlR();

        QCOMPARE(f.dialogs->shown.size(), 1);
        QCOMPARE(f.dialogs->shown[0].title, QString("Rendering-chest-phantom.hdr"));
        QCOMPARE(f.shown.size(), 1);
        const Shown &s = f.shown[0];
        QVERIFY(s.modal);
        QCOMPARE(s.parent, &f.window);
        QVERIFY(!s.frame.isNull());
        QVERIFY(s.triangles > 10000);
        // The lungs fill a good part of the window, not a speck.
        const int pixels = surfacePixels(s.frame);
        qInfo("%lld triangles, %d of %d pixels on the surface", qlonglong(s.triangles), pixels,
              s.frame.width() * s.frame.height());
        QVERIFY(pixels > s.frame.width() * s.frame.height() / 20);
        // The slot returned with nothing changed.
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.view()->segmented);
    }

    void aPaintStrokeShowsOnTheNextRender() {
        Fixture f;
        f.pressCtrlR();
        // Paint outside the lungs, in front of the chest.
        f.view()->editMode = 1;
        f.window.sliceSlider->setValue(32);
        QTest::mousePress(f.view(), Qt::LeftButton, Qt::NoModifier,
                          f.view()->widgetPoint({80, 10}));
        QMouseEvent move(QEvent::MouseMove, f.view()->widgetPoint({90, 10}), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view(), &move);
        QTest::mouseRelease(f.view(), Qt::LeftButton, Qt::NoModifier,
                            f.view()->widgetPoint({90, 10}));
        QCOMPARE(int(f.view()->maskVolume()->GetPixel({{90, 10, 32}})), 255);
        f.pressCtrlR();

        QCOMPARE(f.shown.size(), 2);
        QVERIFY(f.shown[1].triangles > f.shown[0].triangles);
        QVERIFY(f.shown[1].frame != f.shown[0].frame);
    }

    void emptyMaskShowsOnlyTheBackground() {
        Fixture f;
        f.view()->maskVolume()->FillBuffer(0);
        f.pressCtrlR();
        QCOMPARE(f.shown.size(), 1);
        QCOMPARE(f.shown[0].title, QString("Rendering-chest-phantom.hdr"));
        QVERIFY(!f.shown[0].frame.isNull());
        QCOMPARE(f.shown[0].triangles, vtkIdType(0));
        QCOMPARE(surfacePixels(f.shown[0].frame), 0);
    }

    // The title names the file whose mask is shown: a cancelled, failed or refused open of
    // another file does not rename it.
    void titleKeepsTheFileShownAfterAnOpenThatFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cancelled open") << "cancelled open";
        QTest::newRow("truncated volume") << "truncated volume";
        QTest::newRow("dropped broken file") << "dropped broken file";
        QTest::newRow("cancelled mask") << "cancelled mask";
        QTest::newRow("mask of another size") << "mask of another size";
    }
    void titleKeepsTheFileShownAfterAnOpenThatFails() {
        QFETCH(QString, kind);
        Fixture f;
        const QString broken = QString::fromStdString(f.dir.path("broken.hdr"));
        orvane::test::writeAnalyze(f.dir.path("broken.hdr"), 8, 8, 4,
                                   [](int, int, int) { return 1.f; });
        if (kind == "truncated volume" || kind == "dropped broken file") {
            std::filesystem::resize_file(f.dir.path("broken.img"), 10);
        }
        if (kind == "cancelled open") {
            f.window.openAct->trigger();
        } else if (kind == "truncated volume") {
            f.dialogs->openAnswers << broken;
            f.window.openAct->trigger();
        } else if (kind == "dropped broken file") {
            f.window.openPath(broken);
        } else {
            if (kind == "mask of another size") {
                f.dialogs->openAnswers << broken;
            }
            f.window.openBinaryAct->trigger();
        }
        f.pressCtrlR();
        QCOMPARE(f.dialogs->shown.last().title, QString("Rendering-chest-phantom.hdr"));
    }

    // A mask within the budget is drawn with MaskSurface's own triangles, without a note.
    void aLungMaskIsShownAtItsOwnResolution() {
        Fixture f;
        f.pressCtrlR();
        QCOMPARE(f.shown.size(), 1);
        orvane::MaskSurface plain(f.view()->maskVolume());
        vtkPolyData *expected = plain.surface();
        QCOMPARE(f.shown[0].triangles, expected->GetNumberOfPolys());
        QCOMPARE(f.shown[0].surface->GetNumberOfPoints(), expected->GetNumberOfPoints());
        double a[6], b[6];
        f.shown[0].surface->GetBounds(a);
        expected->GetBounds(b);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(a[i], b[i]);
        }
        QVERIFY(f.shown[0].note.isEmpty());
    }

    void theTracheaIsDrawnInItsOwnColour() {
        Fixture f;
        f.pressCtrlR();
        QCOMPARE(tracheaPixels(f.shown[0].frame), 0);
        QVERIFY(lungPixels(f.shown[0].frame) > 1000);
        // A trachea mark in front of the lungs (small y is anterior).
        orvane::MaskImage *mask = f.view()->maskVolume();
        for (int z = 20; z < 44; ++z) {
            for (int y = 20; y < 30; ++y) {
                for (int x = 70; x < 90; ++x) {
                    mask->SetPixel({{x, y, z}}, 128);
                }
            }
        }
        f.pressCtrlR();
        QCOMPARE(f.shown.size(), 2);
        const int trachea = tracheaPixels(f.shown[1].frame);
        qInfo("%d trachea pixels, %d lung pixels", trachea, lungPixels(f.shown[1].frame));
        QVERIFY(trachea > 500);
        QVERIFY(lungPixels(f.shown[1].frame) > 1000);
    }

    // From the front: the patient's left (+x) on the right of the frame, the head (+z) up.
    void theFirstCameraLooksAtThePatientFromTheFront() {
        Fixture f;
        orvane::MaskImage *mask = f.view()->maskVolume();
        mask->FillBuffer(0);
        const auto block = [mask](int x0, int z0) {
            for (int z = z0; z < z0 + 12; ++z) {
                for (int y = 70; y < 90; ++y) {
                    for (int x = x0; x < x0 + 20; ++x) {
                        mask->SetPixel({{x, y, z}}, 255);
                    }
                }
            }
        };
        block(125, 48);  // left, near the head
        block(15, 4);    // right, near the feet
        f.pressCtrlR();
        QCOMPARE(f.shown.size(), 1);
        const Shown &s = f.shown[0];
        QVERIFY(std::abs(s.projection[1] - 1.0) < 1e-6);
        QVERIFY(std::abs(s.viewUp[2] - 1.0) < 1e-6);
        QVERIFY(surfacePixelsIn(s.frame, 1, 0) > 100);
        QVERIFY(surfacePixelsIn(s.frame, 0, 1) > 100);
        QCOMPARE(surfacePixelsIn(s.frame, 0, 0), 0);
        QCOMPARE(surfacePixelsIn(s.frame, 1, 1), 0);
    }

    // Over the budget even on the coarsest grid: a message, no window, the mask as it was.
    void aSurfaceOverTheBudgetOnEveryGridIsRefused() {
        Fixture f;
        f.window.surfaceBudget.maxTriangles = 1000;
        f.window.surfaceBudget.maxFactor = 2;
        const std::uint64_t sum = maskSum(f.view()->maskVolume());
        const int messages = f.dialogs->messages.size();
        f.pressCtrlR();
        QCOMPARE(f.shown.size(), 0);
        QCOMPARE(f.dialogs->messages.size(), messages + 1);
        QCOMPARE(f.dialogs->messages.last().icon, QMessageBox::Critical);
        QVERIFY2(f.dialogs->messages.last().text.contains("too large"),
                 qPrintable(f.dialogs->messages.last().text));
        QCOMPARE(maskSum(f.view()->maskVolume()), sum);
        QVERIFY(f.window.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.view()->segmented);
    }

    // 10 % of a 512 x 512 x 200 grid at random, loaded with Open Binary: shown on a coarser
    // grid, within an address space of 2.5 GB more than the window and its volume hold.
    void aNoisyMaskOpensReducedUnderAMemoryLimit() {
        ScratchDir dir;
        const std::string path = dir.path("plain.hdr");
        orvane::test::writeAnalyze(path, 512, 512, 200, [](int, int, int) { return 0.f; });
        Fixture f(path);
        {
            auto noise = orvane::MaskImage::New();
            noise->CopyInformation(f.view()->ctVolume());
            noise->SetRegions(f.view()->ctVolume()->GetBufferedRegion());
            noise->Allocate();
            std::mt19937 random(29);
            std::bernoulli_distribution on(0.1);
            unsigned char *v = noise->GetBufferPointer();
            for (std::size_t i = 0; i < noise->GetBufferedRegion().GetNumberOfPixels(); ++i) {
                v[i] = on(random) ? 255 : 0;
            }
            orvane::writeMaskFile(noise, f.view()->ctVolume(), dir.path("noise.hdr"));
        }
        f.dialogs->openAnswers << QString::fromStdString(dir.path("noise.hdr"));
        f.window.openBinaryAct->trigger();
        const orvane::MaskImage *mask = f.view()->maskVolume();
        const std::uint64_t sum = maskSum(mask);
        QVERIFY(sum > 0);
        {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // A sanitizer's shadow memory takes the address space: the budget alone is tested.
            f.pressCtrlR();
#else
            const AddressSpaceLimit limit(addressSpace() + (std::uint64_t(5) << 29));
            f.pressCtrlR();
#endif
        }
        QCOMPARE(f.shown.size(), 1);
        const Shown &s = f.shown[0];
        qInfo("%lld triangles shown; %s", qlonglong(s.triangles), qPrintable(s.note));
        QVERIFY(!s.frame.isNull());
        QVERIFY(s.triangles > 0);
        QVERIFY(std::uint64_t(s.triangles) <= f.window.surfaceBudget.maxTriangles);
        QVERIFY2(s.note.startsWith("Shown at 1/"), qPrintable(s.note));
        QVERIFY2(s.note.contains("the full surface would have"), qPrintable(s.note));
        QCOMPARE(f.view()->maskVolume(), mask);
        QCOMPARE(maskSum(mask), sum);
        QVERIFY(f.window.isEnabled());
    }

    // The real modal loop: the command returns once the user closes the window.
    void closingTheWindowReturnsFromTheCommand() {
        Fixture f;
        f.window.setDialogs(std::make_unique<QtDialogs>());
        QString title;
        bool mainWindowBlocked = false;  // no input reaches it while the dialog is open
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                return;
            }
            closer.stop();
            title = dialog->windowTitle();
            mainWindowBlocked = dialog->windowModality() == Qt::ApplicationModal;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        closer.start();
        f.pressCtrlR();
        QCOMPARE(title, QString("Rendering-chest-phantom.hdr"));
        QVERIFY(mainWindowBlocked);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(f.window.isEnabled());
    }
};

int main(int argc, char **argv) {
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    RenderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RenderTest.moc"
