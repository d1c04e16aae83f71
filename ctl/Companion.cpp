// SPDX-License-Identifier: MIT
#include "Companion.h"

#include "Interruption.h"
#include "PatchController.h"
#include "RunLock.h"
#include "Texts.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <functional>
#include <optional>

namespace Companion {

namespace {

using std::chrono::milliseconds;

const QString program = QStringLiteral("corvellactl");

// The longest wait accepted: a week, well within what a timer holds.
constexpr double longestWaitSeconds = 7 * 24 * 3600;

const QString helpText = QStringLiteral(R"(Usage: corvellactl <command> [options]

Corvella's companion for scripts: the status its window shows and the window's two actions,
over the same patch home. Its edits of the configuration and an open window's never overlap.

Commands:
  status [--json]     Print what the window shows, one line each: the on/off line, the status
                      line, whether Antigravity runs, the fonts line. When the patch is on and
                      Antigravity runs, one live check runs first (as long as the window's may).
                      --json prints one JSON object instead: enabled, agentLoaded,
                      editorRunning, fontsInstalled, dayPreset, nightPreset (raw values),
                      verdict, message (the status line) and run: "enabling" or
                      "disabling" while an on or off run is under way (anywhere), else null.
                      During such a run the status line is its progress line.
  on                  Switch the patch on, as the window's switch does. The status line is
                      printed to standard error as it changes; a failure's error line too.
                      Already on, the install runs once more: the way to repair a patch that
                      has been lost. With a run under way elsewhere (a window's, another
                      corvellactl's), waits for it to end first.
  off                 Switch the patch off, likewise; already off, the uninstall runs once more.
  preset [--day NAME] [--night NAME]
                      Store the day and night presets, as the window's pickers do. One left out
                      keeps its current value.
                      Day: high-contrast, claude-desktop, parchment. Night: onyx, claude-warm.
  wait [--until VERDICT] --timeout SECONDS
                      Check at the window's interval (every 3.5 s) until the verdict is VERDICT
                      (default: confirmed), at most SECONDS (a number, such as 30 or 2.5).
                      Prints the status line it ends on.

Verdicts: off, waiting, confirmed, notReachable, notInjected, unreadable, noRuntime.

Options:
  -h, --help          Print this help.
  -v, --version       Print the version.

Exit status:
  0   done; for status, the patch is confirmed in the running Antigravity
  1   the on or off run, or the preset write, failed (the reason on standard error); or
      standard output could not be written
  2   usage error: unknown command or option, missing or bad value; nothing was done
  3   wait: the verdict was not reached in time
  10  status: off                 13  status: notInjected
  11  status: waiting             14  status: unreadable
  12  status: notReachable        15  status: noRuntime
  130 on, off: interrupted by Ctrl-C (SIGINT); 143 by SIGTERM, 129 by SIGHUP. The install
      or uninstall goes on in the background and ends by itself.

Messages of corvellactl's own start with "corvellactl: "; the status and error lines of the
window are printed as the window shows them.
)");

const QCommandLineOption helpOption(QStringList { QStringLiteral("h"), QStringLiteral("help") });
const QCommandLineOption versionOption(
    QStringList { QStringLiteral("v"), QStringLiteral("version") });

// A message of the program's own, in its one form: after the program's name, in lower case.
void say(QTextStream &err, const QString &message)
{
    err << program << ": " << message << Qt::endl;
}

int usageError(QTextStream &err, const QString &message)
{
    say(err, message);
    say(err, QStringLiteral("run '%1 --help' for usage").arg(program));
    return ExitStatus::usage;
}

// A command line parser's complaint ("Unknown option 'jsn'.") in the program's own form.
QString parserError(const QCommandLineParser &parser)
{
    QString text = parser.errorText();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Runs the event loop until done() holds or the time is up. done() is asked again at every
// change of the status line, at the end of every run and at an interruption, when one is watched
// for; once it has held, the loop ends without asking again (events already queued may still
// change the controller before it has ended). Returns whether it held.
bool runUntil(PatchController &controller, const std::function<bool()> &done,
    std::optional<milliseconds> limit, const Interruption *interruption = nullptr)
{
    if (done())
        return true;
    bool held = false;
    QEventLoop loop;
    const auto lookAgain = [&] {
        if (!held && done()) {
            held = true;
            loop.quit();
        }
    };
    QObject::connect(&controller, &PatchController::statusMessageChanged, &loop, lookAgain);
    QObject::connect(&controller, &PatchController::runFinished, &loop, lookAgain);
    if (interruption)
        QObject::connect(interruption, &Interruption::interrupted, &loop, lookAgain);
    QTimer timeUp;
    timeUp.setSingleShot(true);
    timeUp.setTimerType(Qt::PreciseTimer);
    if (limit) {
        QObject::connect(&timeUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeUp.start(*limit);
    }
    loop.exec();
    return held;
}

// Whether the status line states a verdict, rather than a check still out or a run's progress.
bool settled(const PatchController &controller)
{
    return !controller.isBusy() && !controller.verdictPending();
}

Verdict verdictOf(const PatchController &controller)
{
    return controller.liveVerdict().kind;
}

std::optional<Verdict> verdictNamed(const QString &name)
{
    for (const Verdict verdict :
        { Verdict::off, Verdict::waiting, Verdict::confirmed, Verdict::notReachable,
            Verdict::notInjected, Verdict::unreadable, Verdict::noRuntime }) {
        if (verdictName(verdict) == name)
            return verdict;
    }
    return std::nullopt;
}

template<typename Preset> QString rawValueList()
{
    QStringList names;
    for (const Preset preset : Presets::allCases<Preset>())
        names.append(Presets::rawValue(preset));
    return names.join(QStringLiteral(", "));
}

// The case an option names; an option left out names none, and so does a bad value, which is
// reported.
template<typename Preset>
bool presetOption(const QCommandLineParser &parser, const QString &option, const char *what,
    std::optional<Preset> &preset, QTextStream &err)
{
    if (!parser.isSet(option))
        return true;
    const QString value = parser.value(option);
    preset = Presets::fromRawValue<Preset>(value);
    if (preset)
        return true;
    usageError(err,
        QStringLiteral("unknown %1 preset '%2'; valid: %3")
            .arg(QLatin1String(what), value, rawValueList<Preset>()));
    return false;
}

// The raw value an omitted preset keeps: the file's, when it names a case, else the case the
// window shows for it (the first), which is what its picker would write.
template<typename Preset> QString keptRawValue(const QJsonValue &value)
{
    if (value.isString() && Presets::fromRawValue<Preset>(value.toString()))
        return value.toString();
    return Presets::rawValue(Presets::allCases<Preset>().front());
}

int status(const std::shared_ptr<const Platform> &platform, bool json, QTextStream &out)
{
    // Its construction refreshes everything and, with the patch on and the editor running,
    // starts the live check whose verdict is waited for. The service manager is asked once, by
    // that refresh: isEnabled and agentLoaded are its one answer.
    // A run under way elsewhere is reported as it stands, not waited for.
    PatchController controller(platform);
    (void)runUntil(
        controller, [&controller] { return controller.isBusy() || settled(controller); },
        platform->liveCheckDeadline + verdictMargin);
    const std::optional<RunKind> run = runUnderWay(controller.home().targetDir());

    const Verdict verdict = verdictOf(controller);
    if (json) {
        const QJsonObject state {
            { QStringLiteral("enabled"), controller.isEnabled() },
            { QStringLiteral("agentLoaded"), controller.agentLoaded() },
            { QStringLiteral("editorRunning"), controller.antigravityRunning() },
            { QStringLiteral("fontsInstalled"), controller.hasFonts() },
            { QStringLiteral("dayPreset"), Presets::rawValue(controller.dayPreset()) },
            { QStringLiteral("nightPreset"), Presets::rawValue(controller.nightPreset()) },
            { QStringLiteral("verdict"), verdictName(verdict) },
            { QStringLiteral("message"), controller.statusMessage() },
            { QStringLiteral("run"),
                !run ? QJsonValue(QJsonValue::Null)
                     : QJsonValue(*run == RunKind::enabling ? QStringLiteral("enabling")
                                                            : QStringLiteral("disabling")) },
        };
        out << QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)) << '\n';
    } else {
        out << (controller.isEnabled() ? WindowLines::on : WindowLines::off) << '\n'
            << controller.statusMessage() << '\n'
            << (controller.antigravityRunning() ? WindowLines::editorRunning
                                                : WindowLines::editorNotRunning)
            << '\n'
            << (controller.hasFonts() ? WindowLines::fontsReady : WindowLines::fontsMissing)
            << '\n';
    }
    out.flush();
    return exitStatusOf(verdict);
}

// The name of a run of the kind.
QString runName(bool enabling)
{
    return enabling ? QStringLiteral("install") : QStringLiteral("uninstall");
}

int switchPatch(const std::shared_ptr<const Platform> &platform, bool on, QTextStream &err)
{
    // Watched for before the run starts: from then on, a signal only ends the waiting for it.
    const Interruption interruption;
    const auto interrupted = [&interruption, &err](const QString &what) {
        say(err, QStringLiteral("interrupted; ") + what);
        return ExitStatus::interrupted + *interruption.caught();
    };
    PatchController controller(platform);
    // Asked for while another run is under way (a window's, another corvellactl's), the switch
    // runs once that one has ended, rather than being dropped for it as a window's would be.
    controller.setWaitsForRunsElsewhere(true);
    bool waitedElsewhere = false;
    QObject::connect(
        &controller, &PatchController::waitingForRunElsewhere, &controller, [&](bool enabling) {
            waitedElsewhere = true;
            say(err,
                QStringLiteral("waiting for the %1 under way elsewhere to end")
                    .arg(runName(enabling)));
        });
    // A controller made while a run is under way elsewhere shows that run, and takes no switch
    // until it has ended. Events handled in the same turn as that end may show the next run
    // already: the switch is asked for only once the controller is idle with no turn between.
    bool announced = false;
    while (controller.isBusy()) {
        if (!announced) {
            say(err,
                QStringLiteral("waiting for the %1 under way elsewhere to end")
                    .arg(runName(controller.statusMessage() == Texts::enabling)));
            announced = true;
        }
        (void)runUntil(
            controller,
            [&controller, &interruption] { return !controller.isBusy() || interruption.caught(); },
            std::nullopt, &interruption);
        if (interruption.caught())
            return interrupted(QStringLiteral("the %1 was not started").arg(runName(on)));
    }

    QString shown;
    QObject::connect(&controller, &PatchController::statusMessageChanged, &controller, [&] {
        // Every assignment notifies; a line is printed when it changes.
        if (controller.statusMessage() == shown)
            return;
        shown = controller.statusMessage();
        err << shown << Qt::endl;
    });
    std::optional<QString> outcome;
    QObject::connect(&controller, &PatchController::runFinished, &controller,
        [&outcome](bool, const QString &errorText) { outcome = errorText; });

    // Not busy, and no event comes in between: the switch is taken.
    controller.toggleEnabled(on);
    // A run has no deadline, in the window neither: it runs to its end, held by its keeper, also
    // when the program is interrupted and leaves.
    (void)runUntil(
        controller,
        [&outcome, &interruption] { return outcome.has_value() || interruption.caught(); },
        std::nullopt, &interruption);
    if (!outcome) {
        // Once it has waited for another run, it cannot tell whether its own has begun.
        return interrupted(waitedElsewhere
                ? QStringLiteral("the run under way goes on in the background and ends by itself")
                : QStringLiteral("the %1 goes on in the background and ends by itself")
                      .arg(runName(on)));
    }
    if (!outcome->isEmpty()) {
        err << *outcome << Qt::endl;
        return ExitStatus::failed;
    }
    return ExitStatus::success;
}

int preset(const std::shared_ptr<const Platform> &platform, std::optional<DayPreset> day,
    std::optional<NightPreset> night, QTextStream &err)
{
    // The pickers' edit: both presets, the one not chosen as it stands. Taken from the file
    // inside the edit, under the configuration's lock, so that a preset changed by another
    // process meanwhile is kept too. Unlike a pick, a failed write is reported.
    const auto edit = [day, night](QJsonObject &config) {
        const QLatin1String dayKey("preset");
        const QLatin1String nightKey("darkPreset");
        config.insert(
            dayKey, day ? Presets::rawValue(*day) : keptRawValue<DayPreset>(config.value(dayKey)));
        config.insert(nightKey,
            night ? Presets::rawValue(*night) : keptRawValue<NightPreset>(config.value(nightKey)));
    };
    const std::optional<PatchError> failure = PatchHome(platform).updateUserConfig(edit);
    if (failure) {
        err << failure->description << Qt::endl;
        return ExitStatus::failed;
    }
    return ExitStatus::success;
}

int wait(const std::shared_ptr<const Platform> &platform, Verdict target, milliseconds limit,
    QTextStream &out, QTextStream &err)
{
    PatchController controller(platform);
    // The controller's own ticks run the environment check and the live checks, as the window's
    // do. Beside them the whole state is derived again at every tick, as a new status would, so
    // that the patch switched on or off meanwhile (in a window, by another corvellactl) is seen.
    QTimer refresh;
    refresh.setTimerType(Qt::PreciseTimer);
    refresh.setInterval(platform->refreshInterval);
    QObject::connect(&refresh, &QTimer::timeout, &controller, [&controller] {
        if (!controller.isBusy())
            controller.refreshState();
    });
    refresh.start();

    // The status line that states the verdict, as it was then: a tick may follow at once.
    QString reachedOn;
    const bool reached = runUntil(
        controller,
        [&controller, &reachedOn, target] {
            if (!settled(controller) || verdictOf(controller) != target)
                return false;
            reachedOn = controller.statusMessage();
            return true;
        },
        limit);
    if (reached) {
        out << reachedOn << Qt::endl;
        return ExitStatus::success;
    }
    out << controller.statusMessage() << Qt::endl;
    say(err,
        QStringLiteral("timed out waiting for %1; the verdict is %2")
            .arg(verdictName(target), verdictName(verdictOf(controller))));
    return ExitStatus::timedOut;
}

// The command's own options, parsed after the command's name. Returns false, having reported
// why, when they are not right.
bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
    const QList<QCommandLineOption> &options, QTextStream &err)
{
    parser.addOption(helpOption);
    parser.addOptions(options);
    if (!parser.parse(QStringList { program } + arguments)) {
        usageError(err, parserError(parser));
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        usageError(err,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        return false;
    }
    return true;
}

} // namespace

int exitStatusOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::confirmed:
        return ExitStatus::success;
    case Verdict::off:
        return ExitStatus::off;
    case Verdict::waiting:
        return ExitStatus::waiting;
    case Verdict::notReachable:
        return ExitStatus::notReachable;
    case Verdict::notInjected:
        return ExitStatus::notInjected;
    case Verdict::unreadable:
        return ExitStatus::unreadable;
    case Verdict::noRuntime:
        return ExitStatus::noRuntime;
    }
    return ExitStatus::waiting;
}

namespace {

// run() but for the check of standard output.
int runCommandLine(const QStringList &arguments, const std::shared_ptr<const Platform> &platform,
    QTextStream &out, QTextStream &err)
{
    // The command's name ends the program's own options; what follows is the command's.
    QCommandLineParser top;
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    top.addOption(helpOption);
    top.addOption(versionOption);
    if (!top.parse(arguments.isEmpty() ? QStringList { program } : arguments))
        return usageError(err, parserError(top));
    if (top.isSet(helpOption)) {
        out << helpText << Qt::flush;
        return ExitStatus::success;
    }
    if (top.isSet(versionOption)) {
        out << program << ' ' << QStringLiteral(CORVELLA_VERSION) << Qt::endl;
        return ExitStatus::success;
    }
    const QStringList positional = top.positionalArguments();
    if (positional.isEmpty())
        return usageError(err, QStringLiteral("no command given"));
    const QString command = positional.first();
    const QStringList rest = positional.mid(1);

    QCommandLineParser parser;
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption dayOption(QStringLiteral("day"), {}, QStringLiteral("NAME"));
    const QCommandLineOption nightOption(QStringLiteral("night"), {}, QStringLiteral("NAME"));
    const QCommandLineOption untilOption(
        QStringLiteral("until"), {}, QStringLiteral("VERDICT"), verdictName(Verdict::confirmed));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));

    QList<QCommandLineOption> options;
    if (command == u"status")
        options = { jsonOption };
    else if (command == u"preset")
        options = { dayOption, nightOption };
    else if (command == u"wait")
        options = { untilOption, timeoutOption };
    else if (command != u"on" && command != u"off")
        return usageError(err, QStringLiteral("unknown command '%1'").arg(command));
    if (!parseCommandLine(parser, rest, options, err))
        return ExitStatus::usage;
    if (parser.isSet(helpOption)) {
        out << helpText << Qt::flush;
        return ExitStatus::success;
    }

    if (command == u"status")
        return status(platform, parser.isSet(jsonOption), out);
    if (command == u"on" || command == u"off")
        return switchPatch(platform, command == u"on", err);

    if (command == u"preset") {
        if (!parser.isSet(dayOption) && !parser.isSet(nightOption))
            return usageError(err, QStringLiteral("preset needs --day, --night or both"));
        std::optional<DayPreset> day;
        std::optional<NightPreset> night;
        if (!presetOption(parser, QStringLiteral("day"), "day", day, err)
            || !presetOption(parser, QStringLiteral("night"), "night", night, err))
            return ExitStatus::usage;
        return preset(platform, day, night, err);
    }

    // wait
    const std::optional<Verdict> target = verdictNamed(parser.value(untilOption));
    if (!target) {
        return usageError(err,
            QStringLiteral("unknown verdict '%1'; valid: off, waiting, confirmed, notReachable, "
                           "notInjected, unreadable, noRuntime")
                .arg(parser.value(untilOption)));
    }
    if (!parser.isSet(timeoutOption))
        return usageError(err, QStringLiteral("wait needs --timeout SECONDS"));
    bool number = false;
    const double seconds = parser.value(timeoutOption).toDouble(&number);
    if (!number || !std::isfinite(seconds) || seconds <= 0 || seconds > longestWaitSeconds) {
        return usageError(err,
            QStringLiteral("bad timeout '%1': a number of seconds above 0, at most %2")
                .arg(parser.value(timeoutOption))
                .arg(longestWaitSeconds, 0, 'f', 0));
    }
    return wait(platform, *target, milliseconds(std::llround(seconds * 1000)), out, err);
}

} // namespace

int run(const QStringList &arguments, std::shared_ptr<const Platform> platform, QTextStream &out,
    QTextStream &err)
{
    const int status = runCommandLine(arguments, platform, out, err);
    // A script reading the results must not take a part, or none, for all of them.
    out.flush();
    if (out.status() == QTextStream::Ok)
        return status;
    const QIODevice *device = out.device();
    const QString reason = device ? device->errorString() : QString();
    say(err,
        QStringLiteral("cannot write to standard output: %1")
            .arg(reason.isEmpty() ? QStringLiteral("unknown error") : reason));
    return ExitStatus::failed;
}

} // namespace Companion
