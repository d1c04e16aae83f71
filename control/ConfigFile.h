// SPDX-License-Identifier: MIT
#pragma once

// The user configuration file on disk (<patch home>/user/config.json): how every Corvella process
// reads it as one whole configuration, writes it in place so that neither a moment of the write
// nor a crash in its middle leaves a third configuration, and keeps out of the other processes'
// way. What the text says is ConfigText.h's business; docs/design.md tells the whole story
// ("The configuration file").

#include "posix/Descriptors.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

#include <sys/types.h>

namespace ConfigFiles {

// The largest configuration read or rewritten: no real one comes near it. A larger file counts
// as unreadable, and is neither read whole (a sparse file of gigabytes would take minutes and
// gigabytes of memory) nor written over.
inline constexpr qint64 sizeLimit = qint64(16) << 20;

// What a write reports besides the system's errors: something other than a regular file or a
// folder at the path; another process holding the edit lock longer than an edit waits; a file
// larger than sizeLimit, which is left as it is.
inline constexpr int notARegularFile = -1;
inline constexpr int heldByAnotherProcess = -2;
inline constexpr int tooLarge = -3;

// Serialises every read-edit-write of the file in this process (every window's, the GUI thread's
// preset choices and the background enable and disable edits), so that no write starts from a
// stale read. Other processes are kept out by EditLock.
[[nodiscard]] std::mutex &editMutex();

// The bytes of the regular file at path, links followed; nothing for anything else, or for a
// file larger than sizeLimit. For the carried template, which no process writes, and for the
// configuration under the edit lock, which no other Corvella process writes meanwhile.
[[nodiscard]] std::optional<QByteArray> readPlain(const QString &path);

// The configuration file at path as Corvella reads it: the text of a write under way (or cut
// short by its process's death) once that write has begun to change the file, otherwise the
// file's bytes, never bytes that another process changed while they were read. Waits for no
// other process: the folder's lock is only tried. A reader that finds a dead process's write
// halfway, and can take every lock at once, finishes it. Nothing, as readPlain, for a file that
// is not there, not a regular file or too large.
[[nodiscard]] std::optional<QByteArray> read(const QString &path);

// The lock on the configuration's folder (a flock on user/ itself) that every Corvella process
// (each window's, each corvellactl's) takes for each read-edit-write, inside editMutex: no
// process writes back a read that another's write has made stale. The folder carries it, not a
// file of ours beside the configuration, which would be a stranger among the patch's files. The
// kernel drops it with the descriptor, also when its process dies.
class EditLock
{
public:
    enum class Wait {
        no, // tried once
        upToPatience, // tried again and again for up to 3 s
    };

    EditLock(const QString &folder, Wait wait);
    ~EditLock();
    EditLock(const EditLock &) = delete;
    EditLock &operator=(const EditLock &) = delete;

    // 0 when the lock is held, and also when there is no folder to lock or it cannot carry a
    // lock (flock fails with anything but EWOULDBLOCK: each process then edits as if alone, as
    // before, without waiting); heldByAnotherProcess when another holds it still.
    [[nodiscard]] int error() const { return m_error; }
    // Whether this process really holds it: only then are other writers' leftovers its to clear.
    [[nodiscard]] bool held() const { return m_held; }
    // The open folder, or -1.
    [[nodiscard]] int folder() const { return m_folder.get(); }

private:
    Posix::Descriptor m_folder;
    int m_error = 0;
    bool m_held = false;
};

// With the edit lock held, before the file is read for an edit: puts the text of a write that
// its process left halfway (killed, crashed) in place, and clears what such writes leave behind.
// Returns 0 or the error (foundSize as for write); the write then stays to be finished.
[[nodiscard]] int finishInterrupted(const QString &path, const EditLock &lock, off_t &foundSize);

// With the edit lock held: writes bytes as the configuration at path, into the file itself so
// that it stays the same file (its links, owner, mode and extended attributes stay with it), and
// makes a new file only where nothing is at all. A link at the path is followed, but only to a
// regular file. Returns 0 or the error; on an error the configuration is as it was (oldBytes,
// the file's bytes as last read, put back should the write fail halfway). A file larger than
// sizeLimit is not written over: its size is then in foundSize.
[[nodiscard]] int write(const QString &path, const QByteArray &bytes,
    const std::optional<QByteArray> &oldBytes, const EditLock &lock, off_t &foundSize);

// With the edit lock held: keeps the bytes of the file at path, which hold no configuration, in
// a copy beside it (config.json.unreadable-<UTC time>), unless a copy already holds exactly
// them; the newest three copies are kept. Returns 0 or the error; on an error nothing new is
// left in the folder.
[[nodiscard]] int keepUnreadable(
    const QString &path, const QByteArray &bytes, const EditLock &lock);

} // namespace ConfigFiles
