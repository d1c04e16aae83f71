// SPDX-License-Identifier: MIT
#pragma once

#include "Verdict.h"
#include "platform/Platform.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <memory>

// corvellactl, the window's companion for scripts: the status the window shows and the window's
// two actions, from the command line, over the same controller and the same patch home. All of it
// runs here over an injected platform; main() only hands over the real one.
namespace Companion {

// How the program ends; --help lists them too.
namespace ExitStatus {
inline constexpr int success = 0; // done; for status, the patch is confirmed in the editor
inline constexpr int failed = 1; // an on or off run, or a preset write, failed
inline constexpr int usage = 2; // a bad command line: nothing was done
inline constexpr int timedOut = 3; // wait: the verdict was not reached in time
// on or off left by a signal (Ctrl-C's SIGINT, SIGTERM, SIGHUP): this and the signal's number, as
// a shell reports a program the signal ended. The run goes on without the program.
inline constexpr int interrupted = 128;
// status: the verdict, when it is not "confirmed".
inline constexpr int off = 10;
inline constexpr int waiting = 11;
inline constexpr int notReachable = 12;
inline constexpr int notInjected = 13;
inline constexpr int unreadable = 14;
inline constexpr int noRuntime = 15;
} // namespace ExitStatus

// The exit status of status for the verdict it found.
[[nodiscard]] int exitStatusOf(Verdict verdict);

// status waits for the live check its controller starts for as long as the check may run (the
// platform's live check deadline) and this much more, for the keeper to end a doctor that has
// overrun it and for the verdict to come back.
inline constexpr std::chrono::milliseconds verdictMargin { 5000 };

// The lines the window shows beside the status line, exactly as it shows them
// (ui/ContentView.qml, ui/RunningIndicator.qml).
namespace WindowLines {
inline const QString on = QStringLiteral("已开启 · 中文界面 + 暖纸主题");
inline const QString off = QStringLiteral("已关闭 · 原版英文界面");
inline const QString editorRunning = QStringLiteral("Antigravity 运行中");
inline const QString editorNotRunning = QStringLiteral("Antigravity 未运行");
inline const QString fontsReady = QStringLiteral("字体已就绪");
inline const QString fontsMissing = QStringLiteral("下载推荐字体");
} // namespace WindowLines

// Runs one command line (arguments as the program got them, its name first) over the platform,
// printing results to out and progress, messages and errors to err. Returns the exit status; one
// that could not write all of its results to out ends with failed, and says so on err. Needs a
// QCoreApplication, whose event loop it runs until the command is done.
[[nodiscard]] int run(const QStringList &arguments, std::shared_ptr<const Platform> platform,
    QTextStream &out, QTextStream &err);

// The whole of a program: corvellactl's main() over the machine's platform, or a test's stand-in
// over its own. Makes the application, then the platform with makePlatform, runs the command line
// on standard output and error, and returns the exit status. Left with work still in flight (a run
// that its keeper takes to its end), it leaves at once, without returning.
[[nodiscard]] int programMain(
    int argc, char *argv[], const std::function<std::shared_ptr<const Platform>()> &makePlatform);

} // namespace Companion
