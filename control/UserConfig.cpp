// The patch's user configuration file and the presets stored in it.
#include "PatchController.h"
#include "Texts.h"
#include "platform/FilePlacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const std::optional<QByteArray> bytes = PatchFiles::readRegularFile(path);
    if (!bytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return {};
    return document.object();
}

// Whether the folder the file lives in (behind a link at the path, the folder of the file it
// names) refuses us a new file there, while the file itself may still be writable.
bool folderRefusesNewFiles(const QString &path)
{
    const QFileInfo info(path);
    const QString file = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EPERM;
}

// The last resort when no new file can be made beside the old one: the bytes go over the old
// file itself. The room they need is claimed first, so a full disk or a size limit leaves the old
// file whole; only an I/O error in the middle of the writes could still leave it mixed.
bool writeInPlace(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && reserveFileRoom(fd, off_t(bytes.size())) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Replaces the file's content with bytes, or leaves the old file exactly as it was. The new
// content is written whole beside the old file and then takes its place, so a failure at any
// step, a full disk or a crash never leaves a truncated file that the next write would replace
// with the template. A link at the path is followed: its target is what gets replaced.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The file buffers: a full disk often shows only when the buffer is flushed.
        if (file.write(bytes) == bytes.size() && file.flush())
            return file.commit();
        // Discards the new file; the old one is never touched.
        file.cancelWriting();
        return false;
    }
    if (folderRefusesNewFiles(path))
        return writeInPlace(path, bytes);
    return false;
}

} // namespace

QJsonObject PatchHome::readUserConfig() const
{
    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return {};
    return readObjectAt(patchHome + PatchNames::userConfigSuffix);
}

void PatchHome::updateUserConfig(const std::function<void(QJsonObject &)> &edit) const
{
    std::lock_guard lock(userConfigMutex());

    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return;
    QDir().mkpath(patchHome + PatchNames::userDirSuffix);

    const QString path = patchHome + PatchNames::userConfigSuffix;
    QJsonObject config = readObjectAt(path);
    if (config.isEmpty()) {
        config = readObjectAt(
            resourcesDirectory() + PatchNames::resourcePatchSuffix + PatchNames::userConfigSuffix);
    }

    edit(config);

    // A failed write is dropped without a message; the old file stays as it was.
    writeWhole(path, QJsonDocument(config).toJson(QJsonDocument::Indented));
}

void PatchController::applyPresets(DayPreset day, NightPreset night)
{
    // The window may hand over any number: one that is no case changes nothing.
    if (!Presets::isCase(day) || !Presets::isCase(night))
        return;
    setDayPreset(day);
    setNightPreset(night);
    m_home->updateUserConfig([day, night](QJsonObject &config) {
        config.insert(QLatin1String("preset"), Presets::rawValue(day));
        config.insert(QLatin1String("darkPreset"), Presets::rawValue(night));
    });
}
