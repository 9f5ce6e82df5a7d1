#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QSurfaceFormat>

#include <QVTKOpenGLNativeWidget.h>

#include "BundledImage.h"
#include "MainWindow.h"

int main(int argc, char **argv) {
    // The 3-D view's OpenGL context needs VTK's format, set before the application exists.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    QSplashScreen splash(QPixmap(bundledImagePath("splash.png")));
    splash.show();
    splash.showMessage(QObject::tr("Wait..."), Qt::AlignLeft, Qt::black);
    QCoreApplication::processEvents();

    MainWindow window;
    window.show();
    splash.finish(&window);

    // orvane FILE opens FILE as a drop of it would.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        window.openPath(args.at(1));
    }
    return app.exec();
}
