#pragma once

#include <QDialog>
#include <QString>

#include <vtkSmartPointer.h>

class QVTKOpenGLNativeWidget;
class vtkAlgorithmOutput;
class vtkGenericOpenGLRenderWindow;
class vtkRenderer;

// A modal window that shows a surface in 3-D: VTK's default actor over a dark-blue background,
// the camera on the whole surface, VTK's default mouse interaction (turn, zoom, pan). The
// surface is pulled from its pipeline on construction; the pipeline must outlive the dialog.
class RenderDialog : public QDialog {
public:
    RenderDialog(vtkAlgorithmOutput *surface, const QString &title, QWidget *parent = nullptr);
    ~RenderDialog() override;

private:
    QVTKOpenGLNativeWidget *widget;
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
    vtkSmartPointer<vtkRenderer> scene;
};
