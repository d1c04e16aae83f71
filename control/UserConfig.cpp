// SPDX-License-Identifier: MIT
// The patch's user configuration and the presets stored in it: reading it, and each edit made
// in turn under the locks that keep every other edit out. What its text says is ConfigText.cpp's,
// the file on disk ConfigFile.cpp's, the edits that wait their turn ConfigEditQueue.cpp's.
#include "ConfigEdits.h"
#include "ConfigText.h"
#include "PatchController.h"
#include "PatchNames.h"
#include "Texts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// What an edit reports when it could not be written. Another process holding the configuration's
// lock past the wait is said in words that tell the user who is in the way: the system's words
// for it ("Resource temporarily unavailable") would not.
PatchError writeFailure(const QString &path, int error, off_t foundSize = 0)
{
    QString reason;
    if (error == ConfigFiles::notARegularFile)
        reason = Texts::notARegularFile;
    else if (error == ConfigFiles::tooLarge)
        reason = Texts::configTooLargePrefix + QString::number(qint64(foundSize))
            + Texts::configTooLargeSuffix;
    else if (error == ConfigFiles::heldByAnotherProcess)
        reason = Texts::configHeldElsewhere;
    else
        reason = QString::fromLocal8Bit(std::strerror(error));
    return { Texts::configWriteFailed + QStringLiteral(" “") + path + QStringLiteral("”: ")
        + reason };
}

} // namespace

std::optional<PatchError> ConfigEdits::editInTurn(
    const PatchHome &home, const Edit &edit, ConfigFiles::EditLock::Wait wait, bool *heldElsewhere)
{
    const QString patchHome = home.targetDir();
    if (patchHome.isEmpty())
        return PatchError { Texts::noHomeDirectory };
    std::error_code folderError;
    std::filesystem::create_directories(
        PatchFiles::toPath(patchHome + PatchNames::userDirSuffix), folderError);

    const QString path = patchHome + PatchNames::userConfigSuffix;
    // Held until the file is written.
    const ConfigFiles::EditLock lock(patchHome + PatchNames::userDirSuffix, wait);
    if (const int error = lock.error()) {
        if (heldElsewhere)
            *heldElsewhere = error == ConfigFiles::heldByAnotherProcess;
        return writeFailure(path, error);
    }
    off_t foundSize = 0;
    // A write that its process left halfway is the configuration: it is finished before it is
    // read.
    if (const int error = ConfigFiles::finishInterrupted(path, lock, foundSize))
        return writeFailure(path, error, foundSize);

    const std::optional<QByteArray> bytes = ConfigFiles::readPlain(path);
    const std::optional<ConfigText::Read> read
        = bytes ? ConfigText::configIn(*bytes) : std::nullopt;
    ConfigText::Read base = read.value_or(ConfigText::Read {});
    if (base.object.isEmpty()) {
        // Bytes that hold no configuration are about to be written over. Unless they are blank,
        // a copy beside the file keeps them for the user first; without it the file stays as is.
        if (bytes && !read && !bytes->trimmed().isEmpty()) {
            if (const int error = ConfigFiles::keepUnreadable(path, *bytes, lock))
                return writeFailure(path, error);
        }
        base = ConfigText::configOrEmpty(ConfigFiles::readPlain(home.resourcesDirectory()
            + PatchNames::resourcePatchSuffix + PatchNames::userConfigSuffix));
    }

    QJsonObject config = base.object;
    edit(config);

    int error = ConfigFiles::write(path, ConfigText::written(config, base), bytes, lock, foundSize);
    // Without its folder the file cannot be made; the folder's own failure says why.
    if (error == ENOENT && folderError)
        error = folderError.value();
    if (error)
        return writeFailure(path, error, foundSize);
    return std::nullopt;
}

QJsonObject PatchHome::readUserConfig() const
{
    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return {};
    const QString path = patchHome + PatchNames::userConfigSuffix;
    QJsonObject config = ConfigText::configOrEmpty(ConfigFiles::read(path)).object;
    for (const auto &edit : ConfigEdits::queuedFor(path))
        edit(config);
    return config;
}

std::optional<PatchError> PatchHome::updateUserConfig(
    const std::function<void(QJsonObject &)> &edit) const
{
    std::lock_guard lock(ConfigFiles::editMutex());
    return ConfigEdits::editInTurn(*this, edit, ConfigFiles::EditLock::Wait::upToPatience);
}

void PatchController::applyPresets(DayPreset day, NightPreset night)
{
    // The window may hand over any number: one that is no case changes nothing.
    if (!Presets::isCase(day) || !Presets::isCase(night))
        return;
    setDayPreset(day);
    setNightPreset(night);
    // Written at once when nothing is in the way; otherwise in the background, after the picks
    // before it, so that the window never waits for another process's edit. A failed write is
    // dropped without a message: the next refresh shows what the file holds (until then the
    // refreshes show the pick, see readUserConfig).
    m_home->updateUserConfigWithoutWaiting([day, night](QJsonObject &config) {
        config.insert(QLatin1String("preset"), Presets::rawValue(day));
        config.insert(QLatin1String("darkPreset"), Presets::rawValue(night));
    });
}
