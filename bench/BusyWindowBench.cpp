// How alive the window stays while a long command runs on the 512 x 512 x 300 phantom: for
// Open, Segment and the median filter (radius 2), the command's time and how long the event
// loop stood still (a 0 ms timer's ticks): before its first turn, at most between two turns
// (the busy loop's pumping), and after its last one (the result taken over), which bounds how
// late a repaint or a press of Cancel is seen.
//
//   busy_window_bench [--repeat N] [VOLUME]   (default: the phantom, in a scratch folder)
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchMeasures.h"
#include "ChestPhantom.h"
#include "MainWindow.h"
#include "ScribbleArea.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

using orvane::bench::Clock;
using orvane::bench::msSince;

namespace {

// How long the event loop stood still while started: before its first turn, at most between
// two turns, and after its last one.
class LoopGaps {
public:
    struct Stills {
        double before = 0.0, between = 0.0, after = 0.0;
    };

    LoopGaps() {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (turned) {
                stills.between = std::max(stills.between, msSince(last));
            } else {
                stills.before = msSince(last);
            }
            turned = true;
            last = Clock::now();
        });
    }
    void start() {
        stills = {};
        turned = false;
        last = Clock::now();
        timer.start();
    }
    Stills stop() {
        timer.stop();
        if (turned) {
            stills.after = msSince(last);
        } else {
            stills.before = msSince(last);
        }
        return stills;
    }

private:
    QTimer timer;
    Clock::time_point last;
    bool turned = false;
    Stills stills;
};

struct Range {
    double low = 1e300, high = 0.0;
    void add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

}  // namespace

int main(int argc, char **argv) {
    orvane::test::ScratchDir scratch;
    // The bench's own settings store, never the user's.
    setenv("XDG_CONFIG_HOME", scratch.path("settings").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    int repeat = 3;
    std::string volume;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            volume = argv[i];
        }
    }
    if (volume.empty()) {
        volume = scratch.path("chest.hdr");
        orvane::writeChestPhantom(orvane::makeChestPhantom(orvane::PhantomParams{}), volume);
    }

    MainWindow window;
    auto scripted = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs *dialogs = scripted.get();
    window.setDialogs(std::move(scripted));
    window.show();
    const QString path = QString::fromStdString(volume);
    window.openPath(path);

    struct Command {
        const char *name;
        std::function<void()> run;
    };
    const std::vector<Command> commands = {
        {"open", [&] { window.openPath(path); }},
        {"segment",
         [&] {
             window.scribbleArea->modified = false;
             window.scribbleArea->seedCount = 0;  // the automatic seeds of each run alone
             emit window.segmentButton->released();
         }},
        {"median filter",
         [&] {
             dialogs->intAnswers << 2;
             window.medianAct->trigger();
         }},
    };
    std::printf("%s, %d runs each: the command's time and how long the event loop stood still\n",
                volume.c_str(), repeat);
    LoopGaps gaps;
    for (const Command &command : commands) {
        Range time, before, between, after;
        for (int i = 0; i < repeat; ++i) {
            if (std::strcmp(command.name, "median filter") == 0) {
                window.scribbleArea->modified = false;
                window.scribbleArea->seedCount = 0;
                emit window.segmentButton->released();  // a fresh mask to filter
            }
            const auto start = Clock::now();
            gaps.start();
            command.run();
            const LoopGaps::Stills stills = gaps.stop();
            time.add(msSince(start));
            before.add(stills.before);
            between.add(stills.between);
            after.add(stills.after);
        }
        std::printf(
            "  %-14s %6.0f - %-6.0f ms   still: before the loop %4.0f - %-4.0f ms, in it "
            "%4.0f - %-4.0f ms, after it %4.0f - %-4.0f ms\n",
            command.name, time.low, time.high, before.low, before.high, between.low, between.high,
            after.low, after.high);
    }
    return 0;
}
