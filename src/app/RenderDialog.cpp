#include "RenderDialog.h"

#include <QVBoxLayout>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>

RenderDialog::RenderDialog(vtkAlgorithmOutput *surface, const QString &title, QWidget *parent)
    : QDialog(parent),
      widget(new QVTKOpenGLNativeWidget(this)),
      window(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New()),
      scene(vtkSmartPointer<vtkRenderer>::New()) {
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(surface);
    mapper->ScalarVisibilityOff();
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);

    scene->SetBackground(0.1, 0.2, 0.3);
    scene->AddActor(actor);
    window->AddRenderer(scene);
    window->SetWindowName(title.toLocal8Bit().constData());
    widget->setRenderWindow(window);
    // Pulls the surface now, so that the first frame only draws it.
    scene->ResetCamera();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    setWindowTitle(title);
    setModal(true);
    resize(600, 600);
}

RenderDialog::~RenderDialog() = default;
