// SPDX-License-Identifier: MIT
// The probe speaks just enough of the D-Bus wire protocol to see the bus answer: the EXTERNAL
// authentication a bus daemon offers on a local socket, and the Hello call every connection
// starts with. It needs no bus library, so nothing in the process is left waiting when the bus
// never answers: the socket is closed at the end of the time given.
#include "SessionBusProbe.h"

#include <QByteArrayList>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SessionBusProbe {

namespace {

using Clock = std::chrono::steady_clock;

class Socket
{
public:
    explicit Socket(int fd)
        : m_fd(fd)
    { }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// A value of an address, with its %xx escapes undone.
QByteArray unescaped(const QByteArray &value)
{
    return QByteArray::fromPercentEncoding(value);
}

// The key=value pairs of one address ("unix:path=/run/user/1000/bus,guid=…").
struct Address
{
    QByteArray transport;
    QByteArrayList keys;
    QByteArrayList values;

    [[nodiscard]] std::optional<QByteArray> value(const char *key) const
    {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i] == key)
                return values[i];
        }
        return std::nullopt;
    }
};

Address parsed(const QByteArray &text)
{
    Address address;
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return address;
    address.transport = text.left(colon);
    const QByteArrayList pairs = text.mid(colon + 1).split(',');
    for (const QByteArray &pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0)
            continue;
        address.keys.append(pair.left(equals));
        address.values.append(unescaped(pair.mid(equals + 1)));
    }
    return address;
}

// The socket address a unix: address connects to; nullopt for one that only says where to
// listen (dir=, tmpdir=) or whose path does not fit.
std::optional<std::pair<sockaddr_un, socklen_t>> socketAddressOf(const Address &address)
{
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    QByteArray path;
    bool abstract = false;
    if (const auto given = address.value("path")) {
        path = *given;
    } else if (const auto given = address.value("abstract")) {
        path = *given;
        abstract = true;
    } else if (address.value("runtime") == QByteArray("yes")) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return std::nullopt;
        path = runtime + "/bus";
    } else {
        return std::nullopt;
    }
    const qsizetype offset = abstract ? 1 : 0;
    if (path.isEmpty() || std::size_t(path.size() + offset) >= sizeof(socketAddress.sun_path))
        return std::nullopt;
    std::memcpy(socketAddress.sun_path + offset, path.constData(), std::size_t(path.size()));
    const socklen_t length
        = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(offset + path.size()));
    return std::make_pair(socketAddress, abstract ? length : socklen_t(sizeof(socketAddress)));
}

// The milliseconds left until end, for poll.
int msLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits for events on fd until end; false when the time ran out or the socket failed.
bool waitFor(int fd, short events, Clock::time_point end)
{
    for (;;) {
        pollfd watched { fd, events, 0 };
        const int ready = ::poll(&watched, 1, msLeft(end));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (watched.revents & events) != 0;
    }
}

// Sends all the bytes: 0, ETIMEDOUT when the bus took no more of them in time, or the error.
int sendAll(int fd, const QByteArray &bytes, Clock::time_point end)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n
            = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, end))
                return ETIMEDOUT;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

// What a failed send says of the bus: a full queue means it reads nothing, a closed connection
// that it is not there.
Answer afterFailedSend(int error)
{
    return error == ETIMEDOUT ? Answer::silent : Answer::absent;
}

// What the bus sends until the line's end ("\r\n"), or until it sends anything at all when
// anyByte is set.
struct Received
{
    QByteArray bytes;
    // The bus closed the connection: the bus library fails as soon.
    bool closed = false;
    [[nodiscard]] bool nothing() const { return bytes.isEmpty() && !closed; }
};

Received receive(int fd, Clock::time_point end, bool anyByte)
{
    Received received;
    while (anyByte ? received.bytes.isEmpty() : !received.bytes.endsWith("\r\n")) {
        if (!waitFor(fd, POLLIN, end))
            return { {}, false };
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return { received.bytes, true };
        received.bytes.append(buffer, n);
        if (received.bytes.size() > 4096)
            break;
    }
    return received;
}

// The bus's Hello call, marshalled in little-endian order: no body, four header fields.
QByteArray helloCall()
{
    QByteArray message;
    const auto pad = [&message](int alignment) {
        while (message.size() % alignment != 0)
            message.append('\0');
    };
    const auto appendUint32 = [&message](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        message.append(bytes, 4);
    };
    message.append("l\x01\x00\x01", 4); // little-endian, method call, no flags, version 1
    appendUint32(0); // the body's length
    appendUint32(1); // the serial
    appendUint32(0); // the fields' length, filled in below
    const qsizetype fieldsStart = message.size();
    const auto field = [&](char code, char type, const QByteArray &value) {
        pad(8);
        message.append(code);
        message.append('\x01');
        message.append(type);
        message.append('\0');
        appendUint32(quint32(value.size()));
        message.append(value);
        message.append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    qToLittleEndian(quint32(message.size() - fieldsStart), message.data() + fieldsStart - 4);
    pad(8);
    return message;
}

// Greets the bus connected at fd as a client does and asks for a name.
Answer greet(int fd, Clock::time_point end)
{
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    QByteArray greeting("\0AUTH EXTERNAL ", 15);
    greeting += uid.toHex() + "\r\n";
    if (const int error = sendAll(fd, greeting, end))
        return afterFailedSend(error);
    const Received verdict = receive(fd, end, false);
    if (verdict.nothing())
        return Answer::silent;
    // Hung up on, or refused: the bus library gives up as soon, without waiting.
    if (verdict.closed)
        return Answer::absent;
    if (!verdict.bytes.startsWith("OK "))
        return Answer::answers;
    if (const int error = sendAll(fd, "BEGIN\r\n" + helloCall(), end))
        return afterFailedSend(error);
    const Received reply = receive(fd, end, true);
    if (reply.nothing())
        return Answer::silent;
    return reply.bytes.isEmpty() ? Answer::absent : Answer::answers;
}

} // namespace

QByteArray sessionAddress()
{
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    // The bus library's own fallback: the per-user bus of a systemd session, when it is a
    // socket of this user's.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QByteArray path = runtime + "/bus";
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode)
        || status.st_uid != ::geteuid())
        return {};
    return "unix:path=" + path.toPercentEncoding("/");
}

Answer probe(const QByteArray &addresses, std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    const QByteArrayList entries = addresses.split(';');
    for (const QByteArray &entry : entries) {
        if (entry.isEmpty())
            continue;
        const Address address = parsed(entry);
        if (address.transport != "unix")
            return Answer::unknown;
        const auto socketAddress = socketAddressOf(address);
        if (!socketAddress)
            continue;
        Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0)
            return Answer::unknown;
        int connected = -1;
        do
            connected = ::connect(socket.get(),
                reinterpret_cast<const sockaddr *>(&socketAddress->first), socketAddress->second);
        while (connected != 0 && errno == EINTR);
        if (connected != 0) {
            // A listener whose queue is full: the bus library would wait in its connect.
            if (errno == EAGAIN || errno == EINPROGRESS)
                return Answer::silent;
            continue; // nobody listens there: the library tries the next address
        }
        return greet(socket.get(), end);
    }
    return Answer::absent;
}

void silenceForThisRun()
{
    // An address of a transport no bus library knows: a connection fails at once, and the
    // library does not go looking for a bus elsewhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "corvella-silent-bus:");
}

} // namespace SessionBusProbe
