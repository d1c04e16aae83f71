// SPDX-License-Identifier: MIT
// The user configuration file on disk: whole reads, in-place writes that a crash cannot leave
// halfway for Corvella, and the lock every Corvella process edits under.
#include "ConfigFile.h"
#include "ConfigText.h"
#include "PatchHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Held exclusively while the file's bytes change and shared while they are read, so that no
// reader in this process finds a write of this process halfway done. Only the changes themselves
// hold it, never the flush to the disk, so a refresh on the GUI thread waits for no more than a
// few writes.
std::shared_mutex &contentLock()
{
    static std::shared_mutex lock;
    return lock;
}

using Posix::Descriptor;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The complete text of a write under way, beside the file: .config.json.pending. It takes its
// name only once it is written whole and on the disk, and keeps it until the file holds the same
// text; while it is there it is the configuration.
QString pendingPath(const QString &path)
{
    return folderOf(path) + QStringLiteral("/.") + fileNameOf(path) + QStringLiteral(".pending");
}

// How a temporary beside the file begins (.config.json.partial-), six letters or digits follow.
// Every temporary is made and given its final name while its maker holds the edit lock, so one
// found by the lock's holder was left by a process that died.
QString partialPrefix(const QString &path)
{
    return QStringLiteral(".") + fileNameOf(path) + QStringLiteral(".partial-");
}

// Whether a file of size bytes stays within this process's file-size limit. A write past the
// limit is cut short wherever it falls, so it is refused before any byte changes.
bool withinSizeLimit(off_t size)
{
    rlimit limit = {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || rlim_t(size) <= limit.rlim_cur;
}

// Writes all the bytes at offset. Returns 0 or the error.
int writeAt(int fd, const QByteArray &bytes, off_t offset)
{
    return Posix::writeAllAt(fd, bytes.constData(), std::size_t(bytes.size()), offset);
}

// The rest of the open file, up to sizeLimit; nothing on an error or for a larger file, of which
// no more than one byte past the limit is read.
std::optional<QByteArray> readAll(int fd)
{
    QByteArray bytes;
    if (Posix::readAll(fd, bytes, std::size_t(ConfigFiles::sizeLimit)) != 0)
        return std::nullopt;
    return bytes;
}

// Flushes a folder's entries (a name given or taken away) to the disk. Some file systems cannot,
// and their folders are left as they are.
void syncFolder(int folderFd)
{
    if (folderFd >= 0)
        (void)Posix::syncToDisk(folderFd);
}

// What tells one state of a file from another: which file it is, its size, mode and the times of
// its last change. A write within the same tick of the clock as the one before keeps the times,
// which is why read() also looks for a pending copy before and after.
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec modified {};
    timespec changed {};

    [[nodiscard]] bool operator==(const Stamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && mode == other.mode && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat &status)
{
#ifdef __APPLE__
    return { status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_mtimespec,
        status.st_ctimespec };
#else
    return { status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_mtim,
        status.st_ctim };
#endif
}

// What is at the pending copy's name: nothing, or an entry (its stamp) and, when it is a regular
// file holding a configuration, its text (unless only the entry was asked for).
struct PendingLook
{
    bool present = false;
    Stamp stamp {};
    bool regular = false;
    std::optional<QByteArray> text;

    [[nodiscard]] bool sameAs(const PendingLook &other) const
    {
        return present == other.present && (!present || stamp == other.stamp);
    }
};

PendingLook lookAtPending(const QString &path, bool withText = true)
{
    PendingLook look;
    const QByteArray name = encoded(pendingPath(path));
    struct stat seen = {};
    // A folder that cannot be looked into shows none.
    if (::lstat(name.constData(), &seen) != 0)
        return look;
    look.present = true;
    look.stamp = stampOf(seen);
    look.regular = S_ISREG(seen.st_mode);
    if (!withText || !look.regular || qint64(seen.st_size) > ConfigFiles::sizeLimit)
        return look;
    const Descriptor file(
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened = {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !(stampOf(opened) == look.stamp))
        return look;
    std::optional<QByteArray> text = readAll(file.get());
    if (text && ConfigText::objectIn(*text))
        look.text = std::move(text);
    return look;
}

// Takes the pending copy away once the file holds its text, and on the disk. Its going is not
// flushed by itself (the next write's flush takes it along): should the system stop before, the
// copy comes back holding what the file holds, and the next Corvella writes that again.
// Returns 0 or the error.
int removePending(const QString &path)
{
    if (::unlink(encoded(pendingPath(path)).constData()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// Takes away the temporaries that writers which died left beside the file. Only regular files
// of that name go; nothing else is touched.
void removePartials(const QString &path)
{
    const QString folder = folderOf(path);
    const QStringList names = QDir(folder).entryList(
        { partialPrefix(path) + QStringLiteral("*") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray leftover = encoded(folder + QLatin1Char('/') + name);
        struct stat seen = {};
        if (::lstat(leftover.constData(), &seen) == 0 && S_ISREG(seen.st_mode))
            ::unlink(leftover.constData());
    }
}

// A new temporary beside the file at path, made only where nothing is (the mode is narrowed by
// the umask, as for any new file). Returns the descriptor, its name in name, or -1 with errno.
int makeTemporary(const QString &path, mode_t mode, QByteArray &name)
{
    static constexpr char characters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray prefix = encoded(folderOf(path) + QLatin1Char('/') + partialPrefix(path));
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name.append(
                characters[QRandomGenerator::global()->bounded(int(sizeof characters) - 1)]);
        const int fd = ::open(name.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes bytes into a new temporary beside the file at path and flushes them to the disk;
// exactMode gives the temporary exactly mode, whatever the umask. Returns 0 and the temporary's
// name in name, or the error, and then nothing is left.
int writeTemporary(
    const QString &path, const QByteArray &bytes, mode_t mode, bool exactMode, QByteArray &name)
{
    if (!withinSizeLimit(off_t(bytes.size())))
        return EFBIG;
    Descriptor file(makeTemporary(path, mode, name));
    if (!file.valid())
        return errno;
    const auto discard = [&name](int error) {
        ::unlink(name.constData());
        return error;
    };
    if (exactMode && ::fchmod(file.get(), mode) != 0)
        return discard(errno);
    if (const int error = writeAt(file.get(), bytes, 0))
        return discard(error);
    if (const int error = Posix::syncToDisk(file.get()))
        return discard(error);
    if (file.reset() != 0)
        return discard(errno);
    return 0;
}

// Puts the complete text of the write about to begin beside the file, as its pending copy: into a
// temporary first, flushed, then under its name, and the name flushed. Returns 0 or the error;
// on an error nothing is left.
int stagePending(const QString &path, const QByteArray &bytes, int folderFd)
{
    QByteArray temporary;
    if (const int error = writeTemporary(path, bytes, 0600, false, temporary))
        return error;
    if (::rename(temporary.constData(), encoded(pendingPath(path)).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    syncFolder(folderFd);
    return 0;
}

// Puts bytes in place of the old content (oldSize bytes) of the regular file at fd, reading as
// the old configuration or the new one at every step: blanks grow a longer file first (claiming
// the room: a full disk stops it here, undone), then the new text goes over the old in one write,
// padded with blanks, and the padding is cut. touched: the text's own write failed halfway (an
// I/O error, or a copy-on-write file system out of room), so the old bytes may not be whole.
int overwrite(int fd, off_t oldSize, const QByteArray &bytes, bool &touched)
{
    const off_t newSize = off_t(bytes.size());
    const off_t span = std::max(oldSize, newSize);
    if (!withinSizeLimit(span))
        return EFBIG;
    {
        std::unique_lock lock(contentLock());
        if (newSize > oldSize) {
            if (const int error = writeAt(fd, QByteArray(newSize - oldSize, ' '), oldSize)) {
                (void)::ftruncate(fd, oldSize);
                return error;
            }
        }
        QByteArray padded = bytes;
        padded.append(span - newSize, ' ');
        touched = true;
        if (const int error = writeAt(fd, padded, 0))
            return error;
        if (span > newSize && ::ftruncate(fd, newSize) != 0)
            return errno; // the padding stays, and the file still reads as the new configuration
    }
    return Posix::syncToDisk(fd);
}

// Makes a new file at path holding bytes: written whole and flushed under a temporary name first,
// then given the name only where nothing has it (a link that leads nowhere included). Returns 0,
// the error, or EEXIST when something came to the name meanwhile; nothing is left on an error.
int makeNewFile(const QString &path, const QByteArray &bytes, int folderFd)
{
    QByteArray temporary;
    if (const int error = writeTemporary(path, bytes, 0666, false, temporary))
        return error;
    const QByteArray name = encoded(path);
    int error = ::link(temporary.constData(), name.constData()) == 0 ? 0 : errno;
    // A file system without hard links: the temporary takes the name itself, which would replace
    // only what came to it in this very instant.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS
        || error == EMLINK)
        error = ::rename(temporary.constData(), name.constData()) == 0 ? 0 : errno;
    ::unlink(temporary.constData());
    if (error == 0)
        syncFolder(folderFd);
    return error;
}

// Writes bytes into the file at path itself (see ConfigFiles::write). With staged, the text is
// first put beside the file as its pending copy, which goes once the file holds it; where that
// copy cannot be made (a folder that takes no new file, a full disk) the file is written in place
// all the same, as the last resort, without it.
int writeOver(const QString &path, const QByteArray &bytes,
    const std::optional<QByteArray> &oldBytes, int folderFd, bool staged, off_t &foundSize)
{
    const QByteArray name = encoded(path);
    int error = ENOENT;
    // The path may change between the look at it and the open; a few looks settle it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat seen = {};
        if (::stat(name.constData(), &seen) != 0) {
            error = errno;
            if (error != ENOENT)
                return error;
            error = makeNewFile(path, bytes, folderFd);
            if (error != EEXIST)
                return error;
            error = ENOENT; // something came, or a link there leads nowhere: look again
            continue;
        }
        if (!S_ISREG(seen.st_mode))
            return S_ISDIR(seen.st_mode) ? EISDIR : ConfigFiles::notARegularFile;
        // Without blocking: should a named pipe have taken the file's place meanwhile, the open
        // does not wait for a reader.
        Descriptor file(::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) {
            error = errno;
            if (error == ENOENT)
                continue;
            return error;
        }
        struct stat opened = {};
        if (::fstat(file.get(), &opened) != 0)
            return errno;
        if (!S_ISREG(opened.st_mode))
            return ConfigFiles::notARegularFile;
        if (qint64(opened.st_size) > ConfigFiles::sizeLimit) {
            foundSize = opened.st_size;
            return ConfigFiles::tooLarge;
        }
        const bool pending = staged && stagePending(path, bytes, folderFd) == 0;
        bool touched = false;
        error = overwrite(file.get(), opened.st_size, bytes, touched);
        // Failed halfway through its bytes: the old ones are put back where that can be done.
        struct stat now = {};
        if (error && touched && oldBytes && ::fstat(file.get(), &now) == 0) {
            bool again = false;
            if (overwrite(file.get(), now.st_size, *oldBytes, again) == 0)
                touched = false;
        }
        const int closed = file.reset() == 0 ? 0 : errno;
        // Otherwise the pending copy stays, and the configuration is its text until the next
        // Corvella puts it in place.
        if (pending && (error == 0 || !touched))
            (void)removePending(path);
        return error ? error : closed;
    }
    return error;
}

// How long an edit waits for another process's edit of the configuration to end: far longer than
// any edit takes, short of leaving an enable behind a process that has stopped in the middle of
// one for good. Past it the edit fails like any write that cannot be made.
constexpr std::chrono::milliseconds otherProcessesEditPatience { 3000 };

// How often a reader that takes no lock reads the file again because a write overlapped its
// read, before it takes what it read last. Each time a write has moved on meanwhile: no real
// writer comes near that many in a row.
constexpr int readAttempts = 20;

// A reader that finds a dead writer's pending copy while nobody holds the edit lock puts it in
// place, when it can take every lock without waiting (the window's thread reads too).
void finishIfFree(const QString &path, int folderFd)
{
    std::unique_lock edit(ConfigFiles::editMutex(), std::try_to_lock);
    if (!edit.owns_lock() || Posix::tryLock(folderFd, LOCK_EX) != 0)
        return;
    const PendingLook pending = lookAtPending(path);
    off_t foundSize = 0;
    if (pending.text
        && writeOver(path, *pending.text, std::nullopt, folderFd, false, foundSize) == 0)
        (void)removePending(path);
    ::flock(folderFd, LOCK_UN);
}

// The file's bytes, read once, and whether nothing about it changed while they were read: the
// same file at the path before and after, with the same size and times.
std::optional<QByteArray> readOnce(const QString &path, bool &steady)
{
    steady = true;
    std::shared_lock lock(contentLock());
    const QByteArray name = encoded(path);
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat before = {};
    if (!file.valid() || ::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode)
        || qint64(before.st_size) > ConfigFiles::sizeLimit)
        return std::nullopt;
    std::optional<QByteArray> bytes = readAll(file.get());
    struct stat after = {};
    struct stat there = {};
    steady = ::fstat(file.get(), &after) == 0 && stampOf(after) == stampOf(before)
        && ::stat(name.constData(), &there) == 0 && there.st_ino == before.st_ino
        && there.st_dev == before.st_dev;
    return bytes;
}

} // namespace

namespace ConfigFiles {

std::mutex &editMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QByteArray> readPlain(const QString &path)
{
    std::shared_lock lock(contentLock());
    return PatchFiles::readRegularFile(path, sizeLimit);
}

// Every Corvella writer holds the edit lock exclusively from before its pending copy appears
// until it is gone again, so a reader that holds it shared reads the file between two writes.
// When another holds it, a pending copy is the configuration; without one the file is read, and
// read again should a write have come meanwhile: a pending copy seen before or after the read,
// or the file changed (see Stamp). A write that begins and ends within the read would have to
// change the file within the same tick of the clock as the write before it.
std::optional<QByteArray> read(const QString &path)
{
    const Descriptor folder(
        ::open(encoded(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<QByteArray> last;
    std::chrono::microseconds pause { 50 };
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const bool shared = folder.valid() && Posix::tryLock(folder.get(), LOCK_SH) == 0;
        const PendingLook pending = lookAtPending(path);
        if (pending.text) {
            if (shared) {
                // Its writer is gone: a live one would hold the lock.
                ::flock(folder.get(), LOCK_UN);
                finishIfFree(path, folder.get());
            }
            return pending.text;
        }
        bool steady = false;
        last = readOnce(path, steady);
        if (shared) {
            ::flock(folder.get(), LOCK_UN);
            return last;
        }
        if (steady && lookAtPending(path, false).sameAs(pending))
            return last;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    return last;
}

EditLock::EditLock(const QString &folder, Wait wait)
    : m_folder(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // Without a folder to open there is nothing to lock, and the write fails on its own (or, in a
    // folder that can be written but not read, goes ahead as it did before).
    if (!m_folder.valid())
        return;
    // Waited for by looking again and again rather than by a blocking flock, so that the wait
    // has an end.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + otherProcessesEditPatience;
    std::chrono::microseconds pause { 50 };
    for (;;) {
        const int error = Posix::tryLock(m_folder.get(), LOCK_EX);
        if (error == 0) {
            m_held = true;
            return;
        }
        // Any other error is no other process in the way but a folder that carries no lock (a
        // file system that keeps none: ENOLCK, EINVAL, EOPNOTSUPP): the edit is neither held
        // back nor said to be, and goes ahead with this process's own mutex alone.
        if (error != EWOULDBLOCK)
            return;
        if (wait == Wait::no || Clock::now() >= giveUp) {
            m_error = heldByAnotherProcess;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

EditLock::~EditLock()
{
    // Unlocked before the descriptor is closed: a child another thread is starting at this moment
    // holds a copy of every descriptor until it closes them, and would keep the next edit out.
    if (m_held)
        (void)::flock(m_folder.get(), LOCK_UN);
}

int finishInterrupted(const QString &path, const EditLock &lock, off_t &foundSize)
{
    if (lock.held())
        removePartials(path);
    const PendingLook pending = lookAtPending(path);
    if (!pending.present)
        return 0;
    if (!pending.text) {
        // No write of Corvella's: a file there that holds no configuration is taken away, so that
        // it is not taken for one later; anything else at the name stays.
        if (pending.regular)
            ::unlink(encoded(pendingPath(path)).constData());
        return 0;
    }
    if (const int error
        = writeOver(path, *pending.text, std::nullopt, lock.folder(), false, foundSize))
        return error;
    return removePending(path);
}

int write(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &oldBytes,
    const EditLock &lock, off_t &foundSize)
{
    return writeOver(path, bytes, oldBytes, lock.folder(), true, foundSize);
}

} // namespace ConfigFiles

namespace {

// A copy of a configuration that could not be read, kept beside it before an edit writes over it:
// the file's name, ".unreadable-" and the UTC time the copy was made, as in
// config.json.unreadable-20261214T150102Z. A later copy made within the same second takes a
// number after the time (…Z-2, …Z-3), so that the copies still go from the oldest to the newest.
struct UnreadableCopy
{
    QString time; // as in the name
    int number = 1;

    [[nodiscard]] QString name(const QString &fileName) const
    {
        QString name = fileName + QStringLiteral(".unreadable-") + time;
        if (number > 1)
            name += QLatin1Char('-') + QString::number(number);
        return name;
    }
    [[nodiscard]] bool operator<(const UnreadableCopy &other) const
    {
        return time != other.time ? time < other.time : number < other.number;
    }
};

// Only a few copies are kept: the oldest goes when another is made.
constexpr std::size_t unreadableCopiesKept = 3;

// The copies of the file named fileName in folder, from the oldest to the newest.
std::vector<UnreadableCopy> unreadableCopies(const QString &folder, const QString &fileName)
{
    const QRegularExpression copyName(QStringLiteral("^")
        + QRegularExpression::escape(fileName + QStringLiteral(".unreadable-"))
        + QStringLiteral("([0-9]{8}T[0-9]{6}Z)(?:-([1-9][0-9]{0,8}))?$"));
    std::vector<UnreadableCopy> copies;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = copyName.match(name);
        if (!match.hasMatch())
            continue;
        const QString number = match.captured(2);
        copies.push_back({ match.captured(1), number.isEmpty() ? 1 : number.toInt() });
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

} // namespace

// The copy is written in full under another name and only then given its own, so that no copy
// is ever found cut short; like the configuration, it is for its owner's eyes only.
int ConfigFiles::keepUnreadable(const QString &path, const QByteArray &bytes, const EditLock &lock)
{
    const QString folder = folderOf(path);
    const QString fileName = fileNameOf(path);
    std::vector<UnreadableCopy> copies = unreadableCopies(folder, fileName);
    for (const UnreadableCopy &copy : copies) {
        if (PatchFiles::readRegularFile(folder + QLatin1Char('/') + copy.name(fileName), sizeLimit)
            == bytes)
            return 0;
    }

    UnreadableCopy made {
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")), 1
    };
    for (const UnreadableCopy &copy : copies) {
        if (copy.time == made.time)
            made.number = std::max(made.number, copy.number + 1);
    }
    // Something else of that name (a folder, a link that leads nowhere) is not replaced.
    struct stat there = {};
    while (
        ::lstat(encoded(folder + QLatin1Char('/') + made.name(fileName)).constData(), &there) == 0)
        ++made.number;
    const QByteArray name = encoded(folder + QLatin1Char('/') + made.name(fileName));

    QByteArray temporary;
    if (const int error = writeTemporary(path, bytes, 0600, true, temporary))
        return error;
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    syncFolder(lock.folder());

    copies.push_back(made);
    for (std::size_t dropped = 0; copies.size() - dropped > unreadableCopiesKept; ++dropped)
        ::unlink(encoded(folder + QLatin1Char('/') + copies[dropped].name(fileName)).constData());
    return 0;
}
