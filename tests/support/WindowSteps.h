#pragma once

#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

#include "MainWindow.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"

namespace orvane::test {

// Gives window scripted dialogs and shows it; returns the dialogs, which the window owns.
inline ScriptedDialogs *showWithScriptedDialogs(MainWindow &window) {
    auto scripted = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs *dialogs = scripted.get();
    window.setDialogs(std::move(scripted));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        qWarning("window not exposed");
    }
    return dialogs;
}

// Filtering > Binary Threshold, its dialog answered with OK on lower..upper HU.
inline void thresholdThroughTheDialog(MainWindow &window, ScriptedDialogs &dialogs, int lower,
                                      int upper) {
    ScribbleArea *view = window.scribbleArea;
    dialogs.dialogAnswers.append([=](QDialog &d) -> int {
        view->lowerThresholdSpin->setValue(lower);
        view->upperThresholdSpin->setValue(upper);
        emit d.findChild<QPushButton *>()->released();
        return d.result();
    });
    window.binaryThresholdAct->trigger();
}

}  // namespace orvane::test
