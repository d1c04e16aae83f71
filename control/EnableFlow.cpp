// SPDX-License-Identifier: MIT
// Switching the patch on and off.
#include "Background.h"
#include "PatchController.h"
#include "PatchNames.h"
#include "RunLock.h"
#include "Texts.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <variant>

namespace {

PatchError scriptFailure(const CommandResult &result, const QString &emptyOutputPrefix)
{
    const QString description = result.output.isEmpty()
        ? emptyOutputPrefix + QString::number(result.exitCode) + u')'
        : result.output;
    return { description };
}

// The slow part of an enable or disable run, on its background thread. Returns the failure,
// if any.
std::optional<PatchError> switchPatch(const ControllerShared &shared, bool on, int runLockFd)
{
    const PatchHome &home = *shared.home;
    const PathOrError runtime = home.ensureRuntimeNode();
    if (!runtime.ok())
        return runtime.error;
    const QString script = home.resolveInstallScript();

    if (on) {
        // No script to run (something other than a file where the patch home's own script
        // belongs, and nothing deployed): node would wait for ever on a named pipe there.
        if (script.isEmpty())
            return PatchError { Texts::installScriptNotFound + QStringLiteral(" “")
                + home.targetDir() + PatchNames::installScriptSuffix + QStringLiteral("”") };
        // Written before the install runs, with the presets the user sees right now. Without the
        // wish on record the install does not run: the patch would run while the switch, which
        // reads the wish from the file, shows it off.
        const DayPreset day = shared.dayPreset.load();
        const NightPreset night = shared.nightPreset.load();
        const std::optional<PatchError> notWritten
            = home.updateUserConfig([day, night](QJsonObject &config) {
                  config.insert(QLatin1String("enabled"), true);
                  config.insert(QLatin1String("preset"), Presets::rawValue(day));
                  config.insert(QLatin1String("darkPreset"), Presets::rawValue(night));
              });
        if (notWritten)
            return notWritten;
        const CommandResult result = home.runThroughKeeper(runtime.path,
            { PatchNames::nodeWarningFlag, script, QStringLiteral("install") }, std::nullopt,
            runLockFd);
        if (result.exitCode != 0)
            return scriptFailure(result, Texts::installFailedPrefix);
        return std::nullopt;
    }

    // Without a script there is nothing to uninstall: the wish alone is recorded.
    if (PatchFiles::isRegularFile(script)) {
        const CommandResult result = home.runThroughKeeper(runtime.path,
            { PatchNames::nodeWarningFlag, script, QStringLiteral("uninstall") }, std::nullopt,
            runLockFd);
        if (result.exitCode != 0)
            return scriptFailure(result, Texts::uninstallFailedPrefix);
    }
    // The patch is off by now whether or not this is written; the switch, which needs the agent
    // loaded as well, shows it off either way.
    (void)home.updateUserConfig(
        [](QJsonObject &config) { config.insert(QLatin1String("enabled"), false); });
    return std::nullopt;
}

} // namespace

void PatchController::toggleEnabled(bool on)
{
    if (m_isBusy)
        return;
    setIsBusy(true);
    m_ownRun = true;
    setErrorText(QString());
    setStatusMessage(on ? Texts::enabling : Texts::disabling);

    auto run = [weak = std::weak_ptr(m_shared), on, waits = m_waitsForRunsElsewhere] {
        const std::shared_ptr<ControllerShared> shared = weak.lock();
        if (!shared || !shared->attached())
            return; // the window closed before the run began: nothing runs, nothing is written
        // One run at a time on the patch home, whoever asks: the exclusion is taken before
        // anything is deployed or written, and held until the outcome is on record.
        const QString targetDir = shared->home->targetDir();
        const RunKind kind = on ? RunKind::enabling : RunKind::disabling;
        std::variant<RunLock, RunKind> taken = RunLock::tryTake(targetDir, kind);
        if (const RunKind *elsewhere = std::get_if<RunKind>(&taken)) {
            const RunKind holder = *elsewhere;
            if (!waits) {
                // The run under way elsewhere is shown instead; none is added to it.
                shared->deliver([holder](PatchController &controller) {
                    controller.m_ownRun = false;
                    controller.followRunElsewhere(holder);
                });
                return;
            }
            shared->deliver([holder](PatchController &controller) {
                emit controller.waitingForRunElsewhere(holder == RunKind::enabling);
            });
            while (std::holds_alternative<RunKind>(taken)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!shared->attached())
                    return;
                taken = RunLock::tryTake(targetDir, kind);
            }
        }
        RunLock lock = std::get<RunLock>(std::move(taken));
        const std::optional<PatchError> failure = switchPatch(*shared, on, lock.fd());
        // Released before the outcome is shown, so that the refresh after it finds no run.
        lock.release();
        shared->deliver(
            [on, failure](PatchController &controller) { controller.finishRun(on, failure); });
    };
    // Without a thread the run ends here, with the reason on the error line.
    if (const std::optional<PatchError> notStarted
        = startBackgroundWork(m_home->platform(), WorkClass::userInitiated, std::move(run)))
        finishRun(on, notStarted);
}

void PatchController::finishRun(bool on, const std::optional<PatchError> &failure)
{
    m_ownRun = false;
    setIsBusy(false);
    if (failure)
        setErrorText(failure->description);
    refreshState();
    emit runFinished(on, failure ? failure->description : QString());
}
