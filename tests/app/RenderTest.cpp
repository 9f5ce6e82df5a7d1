// The 3-D view of the mask, in a real OpenGL window: runs on an X display (Xvfb in CI).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtTest>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkWindowToImageFilter.h>

#include <filesystem>
#include <functional>

#include "ChestPhantom.h"
#include "MainWindow.h"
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
    bool modal = false;
    QWidget *parent = nullptr;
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
        shown.triangles =
            vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput())->GetNumberOfPolys();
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

// A shown, active window with the coarse phantom segmented, as "chest-phantom.hdr".
struct Fixture {
    ScratchDir dir;
    orvane::Phantom phantom = orvane::test::makeCoarsePhantom();
    MainWindow window;
    ScriptedDialogs *dialogs;
    QList<Shown> shown;

    Fixture() {
        const std::string path = dir.path("chest-phantom.hdr");
        orvane::writeChestPhantom(phantom, path);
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
        emit window.segmentButton->released();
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
