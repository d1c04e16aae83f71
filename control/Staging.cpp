// SPDX-License-Identifier: MIT
#include "Staging.h"

#include <QFile>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Staging {

namespace {

const QByteArray stagingMark = ".corvella-staging-";

// Whether name is the staging prefix and six letters or digits.
bool isStagingName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

QByteArray stagingTemplate(const QByteArray &destination)
{
    // lastIndexOf gives -1 when there is no slash, so the name stays whole: "node" becomes
    // ".corvella-staging-node.XXXXXX", and "/a/node" becomes "/a/.corvella-staging-node.XXXXXX".
    const qsizetype slash = destination.lastIndexOf('/');
    return destination.left(slash + 1) + stagingMark + destination.mid(slash + 1) + ".XXXXXX";
}

void removeLeftoverStaging(const fs::path &folder, const QString &finalName)
{
    // The prefix ends in a dot, so a finalName of "node" matches only ".corvella-staging-node."
    // followed by six characters. This keeps another name that starts with "node" out of the
    // match.
    const std::string prefix = (stagingMark + QFile::encodeName(finalName) + '.').toStdString();
    std::error_code error;
    // The loop stops at the first error. A folder that cannot be listed has nothing removed from
    // it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        if (!isStagingName(entry.filename().string(), prefix))
            continue;
        // A link is removed as a link; it is never opened. Where the file system keeps no locks
        // a copy under way cannot be told from a leftover: nothing is removed there.
        const Descriptor held(
            ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        // An entry that cannot be opened is still removed. A link refused by O_NOFOLLOW is one
        // such entry. Only an entry that opens and is locked by someone else is skipped.
        if (held.valid() && Posix::tryLock(held.get(), LOCK_EX) != 0)
            continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

int openRegularFile(const QByteArray &path, bool followLink, int &error)
{
    const int fd = ::open(
        path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // When fstat itself fails, status stays zeroed and the error reads ENOENT.
        error = S_ISDIR(status.st_mode) ? EISDIR : ENOENT;
        ::close(fd);
        return -1;
    }
    return fd;
}

int copyBytes(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n
            = Posix::retryOnInterrupt([&] { return ::read(in, buffer, sizeof buffer); });
        // A read of 0 bytes is end of file and returns 0. A negative read returns its errno.
        if (n <= 0)
            return n < 0 ? errno : 0;
        if (const int error = Posix::writeAll(out, buffer, std::size_t(n)))
            return error;
    }
}

} // namespace Staging
