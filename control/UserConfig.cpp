// The patch's user configuration file and the presets stored in it.
#include "PatchController.h"
#include "Texts.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <mutex>

namespace {

// Serialises every read-edit-write of the file in this process (both windows, the GUI thread's
// preset choices and the background enable and disable edits), so that no write starts from
// a stale read.
std::mutex &userConfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

QJsonObject readObjectAt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    return document.object();
}

} // namespace

QJsonObject PatchHome::readUserConfig() const
{
    return readObjectAt(targetDir() + PatchNames::userConfigSuffix);
}

void PatchHome::updateUserConfig(const std::function<void(QJsonObject &)> &edit) const
{
    std::lock_guard lock(userConfigMutex());

    const QString patchHome = targetDir();
    QDir().mkpath(patchHome + PatchNames::userDirSuffix);

    QJsonObject config = readUserConfig();
    if (config.isEmpty()) {
        config = readObjectAt(
            resourcesDirectory() + PatchNames::resourcePatchSuffix + PatchNames::userConfigSuffix);
    }

    edit(config);

    // The whole new file is written beside the old one and then takes its place, so a crash in
    // the middle never leaves a truncated file that the next write would replace with the
    // template. A link at the path is followed: its target is what gets replaced.
    QSaveFile file(patchHome + PatchNames::userConfigSuffix);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(config).toJson(QJsonDocument::Indented));
    file.commit();
}

void PatchController::applyPresets(DayPreset day, NightPreset night)
{
    setDayPreset(day);
    setNightPreset(night);
    m_home->updateUserConfig([day, night](QJsonObject &config) {
        config.insert(QLatin1String("preset"), Presets::rawValue(day));
        config.insert(QLatin1String("darkPreset"), Presets::rawValue(night));
    });
}
