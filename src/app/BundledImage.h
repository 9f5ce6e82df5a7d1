#pragma once

#include <QFileInfo>
#include <QString>

// "splash.png" and "icon.png" are read from the working directory when there, otherwise from
// the copies built into the program.
inline QString bundledImagePath(const QString &name) {
    return QFileInfo::exists(name) ? name : QStringLiteral(":/images/") + name;
}
