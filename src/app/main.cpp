#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QSplashScreen>
#include <QSurfaceFormat>

#include <QVTKOpenGLNativeWidget.h>
#include <itkMultiThreaderBase.h>

#include <cstring>

#include "BundledImage.h"
#include "MainWindow.h"
#include "UsableCpus.h"

namespace {

void describe(QCommandLineParser &parser) {
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Views a chest CT volume, segments the lungs and the trachea and measures them."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QCoreApplication::translate("main",
                                    "A volume (Analyze, NIfTI, MetaImage, NRRD, DICOM file) or a "
                                    "folder holding a DICOM series, opened at start."),
        QStringLiteral("[FILE]"));
}

// --help and --version are answered without a display.
bool asksForTextOnly(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("orvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
}

}  // namespace

int main(int argc, char **argv) {
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication core(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        describe(parser);
        parser.process(core);  // prints and exits
        return 0;
    }

    // The 3-D view's OpenGL context needs VTK's format, set before the application exists.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);  // takes Qt's own options (-platform, -style, ...) first
    nameApplication();
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);  // unknown options: message and exit status 1
    const QStringList files = parser.positionalArguments();
    // ITK's filters and the reader's conversion use the CPUs this process may use (its affinity
    // mask and CPU quota), as the propagation does.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(orvane::usableCpuCount());

    QSplashScreen splash(QPixmap(bundledImagePath("splash.png")));
    splash.show();
    splash.showMessage(QObject::tr("Wait..."), Qt::AlignLeft, Qt::black);
    QCoreApplication::processEvents();

    MainWindow window;
    window.show();
    splash.finish(&window);

    // orvane FILE opens FILE as a drop of it would.
    if (!files.isEmpty()) {
        window.openPath(files.first());
    }
    return app.exec();
}
