#pragma once

#include <QString>

#include <itkMatrix.h>

#include <cmath>

namespace orvane {

// The patient direction a direction in world coordinates (LPS, as ITK's) points to most: L or R
// along x, P or A along y, S or I along z.
inline QString patientLetter(double x, double y, double z) {
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    if (ax >= ay && ax >= az) {
        return x >= 0 ? "L" : "R";
    }
    if (ay >= az) {
        return y >= 0 ? "P" : "A";
    }
    return z >= 0 ? "S" : "I";
}

// The letters at the edges of a view: where the patient's directions lie on screen.
struct EdgeLetters {
    QString left, right, top, bottom;
};

// From the volume's direction (column k: the world direction of index axis k), the view
// (1 axial: right +x, down +y; 2 coronal: right +x; 3 sagittal: right +y; the plane views' rows
// run down towards -z when the head is at the top, +z otherwise) and the flip on display.
inline EdgeLetters edgeLetters(const itk::Matrix<double, 3, 3> &direction, int orientation,
                               bool headAtTop, const bool flip[3]) {
    int rightAxis = 0, downAxis = 1;
    double rightSign = 1.0, downSign = 1.0;
    if (orientation == 2 || orientation == 3) {
        rightAxis = orientation == 2 ? 0 : 1;
        downAxis = 2;
        downSign = headAtTop ? -1.0 : 1.0;
    }
    rightSign = flip[rightAxis] ? -rightSign : rightSign;
    downSign = flip[downAxis] ? -downSign : downSign;
    const auto letter = [&](int axis, double sign) {
        return patientLetter(sign * direction(0, axis), sign * direction(1, axis),
                             sign * direction(2, axis));
    };
    return {letter(rightAxis, -rightSign), letter(rightAxis, rightSign),
            letter(downAxis, -downSign), letter(downAxis, downSign)};
}

}  // namespace orvane
