#pragma once

#include <QDialog>
#include <QString>

#include <vtkSmartPointer.h>

class QLabel;
class QVTKOpenGLNativeWidget;
class vtkGenericOpenGLRenderWindow;
class vtkRenderer;

namespace orvane {
struct BudgetedSurface;
}

// A modal window that shows a surface in 3-D over a dark-blue background: the lungs in one
// colour, the trachea (points labelled 128) in another; the first camera looks at the patient
// from the front (anterior, head up: the surface lies in the patient's LPS millimetres) with
// the whole surface in view; VTK's default mouse interaction (turn, zoom, pan). A surface
// shown on a coarser grid is said so above the view. The surface is drawn as built: the
// dialog keeps its own reference.
class RenderDialog : public QDialog {
public:
    RenderDialog(const orvane::BudgetedSurface &surface, const QString &title,
                 QWidget *parent = nullptr);
    ~RenderDialog() override;

    // What is said about the resolution; empty for a surface on the mask's own grid.
    QString note() const;

private:
    QLabel *noteLabel;
    QVTKOpenGLNativeWidget *widget;
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
    vtkSmartPointer<vtkRenderer> scene;
};
