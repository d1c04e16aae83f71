// SPDX-License-Identifier: MIT
#pragma once
// Small helpers over POSIX descriptors that the whole core shares, the keeper included: an owning
// descriptor, whole reads and writes that ride over interruptions, a folder's entries, and a sync
// that reaches the disk. Standard C++ and the C library only.

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace Posix {

// An open descriptor, closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(other.release())
    { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over: it is no longer closed here.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Closes it; the result of close() counts, for a file just written.
    int reset()
    {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Calls f again for as long as it fails with EINTR; returns its last result.
template<typename Call> auto retryOnInterrupt(Call f)
{
    for (;;) {
        const auto result = f();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

namespace Detail {

// Calls write(from, count, done) until all size bytes are taken, riding over interruptions.
// Returns 0 or the error (EIO for a write that took nothing).
template<typename Write>
[[nodiscard]] int writeWhole(const char *data, std::size_t size, Write write)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(data + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += std::size_t(n);
    }
    return 0;
}

} // namespace Detail

// Writes all the bytes, however many calls it takes. Returns 0 or the error (EIO for a write
// that took nothing).
[[nodiscard]] inline int writeAll(int fd, const char *data, std::size_t size)
{
    return Detail::writeWhole(data, size, [fd](const char *from, std::size_t count, std::size_t) {
        return ::write(fd, from, count);
    });
}

[[nodiscard]] inline int writeAll(int fd, std::string_view bytes)
{
    return writeAll(fd, bytes.data(), bytes.size());
}

// The same at an offset, with pwrite: one call, unless the system takes fewer bytes than asked.
[[nodiscard]] inline int writeAllAt(int fd, const char *data, std::size_t size, off_t offset)
{
    return Detail::writeWhole(
        data, size, [fd, offset](const char *from, std::size_t count, std::size_t done) {
            return ::pwrite(fd, from, count, offset + off_t(done));
        });
}

// Reads what is left of the descriptor, appending it to bytes (a std::string or QByteArray: any
// container with size() and append(const char *, count)). With a limit, stops one byte past it
// and returns EFBIG: no more than that is ever read. Returns 0 at the end of the file, or the
// error.
template<typename Bytes>
[[nodiscard]] int readAll(int fd, Bytes &bytes, std::size_t limit = std::size_t(-1))
{
    char buffer[1 << 16];
    for (;;) {
        const std::size_t have = std::size_t(bytes.size());
        const std::size_t room = have > limit ? 0 : limit - have;
        const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        bytes.append(buffer, decltype(bytes.size())(n));
        if (std::size_t(bytes.size()) > limit)
            return EFBIG;
    }
}

// Calls visit(folderFd, entry) for each entry of the open folder listing but "." and "..", until
// it returns false. Returns false when the folder cannot be opened.
template<typename Visit> bool forEachEntry(const char *folder, Visit visit)
{
    DIR *listing = ::opendir(folder);
    if (!listing)
        return false;
    const int folderFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (!visit(folderFd, *entry))
            break;
    }
    ::closedir(listing);
    return true;
}

// Asks for a flock (LOCK_SH or LOCK_EX) without waiting, again after an interruption. Returns 0;
// EWOULDBLOCK while another open file holds a lock in the way (also where the system says EAGAIN);
// or another error, which says nothing of other holders: a file system that keeps no locks gives
// ENOLCK, EINVAL, EOPNOTSUPP or ENOSYS.
[[nodiscard]] inline int tryLock(int fd, int operation)
{
    if (retryOnInterrupt([fd, operation] { return ::flock(fd, operation | LOCK_NB); }) == 0)
        return 0;
    return errno == EAGAIN ? EWOULDBLOCK : errno;
}

// Flushes the file's data, or a folder's entries, to the disk itself. On macOS fsync only hands
// the data to the drive, whose cache may still lose it at a power cut: F_FULLFSYNC asks the drive
// to write it out, and a file system that cannot do that gets fsync. Returns 0 or the error.
[[nodiscard]] inline int syncToDisk(int fd)
{
#ifdef F_FULLFSYNC
    if (retryOnInterrupt([fd] { return ::fcntl(fd, F_FULLFSYNC); }) == 0)
        return 0;
#endif
    return retryOnInterrupt([fd] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

} // namespace Posix
