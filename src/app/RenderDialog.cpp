/*
 * Draws a surface in a modal window by chaining VTK objects: the polygons feed a mapper, the
 * mapper an actor, the actor a renderer, and the renderer a window shown by a Qt widget. Colour
 * comes from the point labels when the surface has a trachea and from the actor otherwise. The
 * camera is set last in that chain, because fitting the view needs the actor in the scene. A label
 * above the view tells of a reduced resolution.
 */
#include "RenderDialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include "BudgetedSurface.h"

namespace {

// Red, green and blue from 0 to 1. The lung colour serves both the plain actor and the label
// table, so lungs look alike with and without a trachea.
constexpr double kLungColour[3] = {0.93, 0.72, 0.66};
constexpr double kTracheaColour[3] = {0.45, 0.72, 1.0};

// The camera in front of the patient: on the anterior side (-y in LPS), head (+z) up.
void lookFromTheFront(vtkRenderer *scene) {
    // Only the direction from position to focal point matters here: ResetCamera keeps it and moves
    // the camera until the visible actors fit. Called on an empty scene, it would have nothing to
    // fit.
    vtkCamera *camera = scene->GetActiveCamera();
    camera->SetFocalPoint(0.0, 0.0, 0.0);
    camera->SetPosition(0.0, -1.0, 0.0);
    camera->SetViewUp(0.0, 0.0, 1.0);
    scene->ResetCamera();
}

}  // namespace

RenderDialog::RenderDialog(const orvane::BudgetedSurface &surface, const QString &title,
                           QWidget *parent)
    : QDialog(parent),
      noteLabel(new QLabel(this)),
      widget(new QVTKOpenGLNativeWidget(this)),
      window(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New()),
      scene(vtkSmartPointer<vtkRenderer>::New()) {
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(surface.polys);
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    actor->GetProperty()->SetColor(kLungColour[0], kLungColour[1], kLungColour[2]);
    if (surface.trachea) {
        // Labels 128 and 255 map to the two ends of a two-colour table.
        auto colours = vtkSmartPointer<vtkLookupTable>::New();
        // With two entries over 128 to 255 the table splits at 191.5: 128 takes entry 0, the
        // trachea colour, and 255 takes entry 1, the lung colour.
        colours->SetNumberOfTableValues(2);
        colours->SetTableRange(128.0, 255.0);
        colours->SetTableValue(0, kTracheaColour[0], kTracheaColour[1], kTracheaColour[2]);
        colours->SetTableValue(1, kLungColour[0], kLungColour[1], kLungColour[2]);
        mapper->SetLookupTable(colours);
        mapper->SetScalarModeToUsePointFieldData();
        mapper->SelectColorArray(orvane::kLabelArray);
        // The mapper applies its own range to the table by default, so it must repeat the table's
        // range or the labels would land on the wrong entries.
        mapper->SetScalarRange(128.0, 255.0);
        // Unsigned char values would otherwise be taken as grey levels.
        mapper->SetColorModeToMapScalars();
        mapper->ScalarVisibilityOn();
    } else {
        // With scalars off, the mapper ignores point data and the actor's lung colour shows.
        mapper->ScalarVisibilityOff();
    }

    scene->SetBackground(0.1, 0.2, 0.3);
    scene->AddActor(actor);
    window->AddRenderer(scene);
    window->SetWindowName(title.toLocal8Bit().constData());
    widget->setRenderWindow(window);
    lookFromTheFront(scene);

    if (surface.factor > 1) {
        noteLabel->setText(tr("Shown at 1/%1 of the resolution: the full surface would have "
                              "%L2 triangles.")
                               .arg(surface.factor)
                               .arg(qulonglong(surface.fullTriangles)));
    }
    noteLabel->setObjectName("resolutionNote");
    // At factor 1 the label has no text and is hidden, so it takes no room in the layout.
    noteLabel->setVisible(surface.factor > 1);
    noteLabel->setContentsMargins(6, 3, 6, 3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(noteLabel);
    // The stretch of 1 gives the view the spare height when the window grows.
    layout->addWidget(widget, 1);
    setWindowTitle(title);
    setModal(true);
    resize(600, 600);
}

RenderDialog::~RenderDialog() = default;

QString RenderDialog::note() const {
    return noteLabel->text();
}
