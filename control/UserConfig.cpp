// SPDX-License-Identifier: MIT
// The patch's user configuration file and the presets stored in it.
#include "PatchController.h"
#include "PatchNames.h"
#include "Texts.h"
#include "platform/FilePlacement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serialises every read-edit-write of the file in this process (both windows, the GUI thread's
// preset choices and the background enable and disable edits), so that no write starts from
// a stale read. Other processes are kept out by a lock on the folder (lockAgainstOtherProcesses).
std::mutex &userConfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Held exclusively while the file's bytes change and shared while they are read, so that no
// reader in this process finds a write halfway done. Only the changes themselves hold it, never
// the flush to the disk, so a refresh on the GUI thread waits for no more than a few writes.
std::shared_mutex &userConfigContentLock()
{
    static std::shared_mutex lock;
    return lock;
}

// A configuration file as read: its object, and the bytes it was read from.
struct ConfigFile
{
    QJsonObject object;
    QByteArray bytes;
};

// A JSON value as the file spells it, kept for its numbers. The JSON reader holds a number as a
// 64-bit integer or a double, so one longer than either holds (12345678901234567890, say) would
// come back from a write with other digits (12345678901234567000). Writing the file's own
// spelling back keeps every digit.
struct Spelling
{
    enum class Kind { other, number, array, object };

    Kind kind = Kind::other;
    QByteArray number; // a number's text, exactly as written
    bool refused = false; // a number the JSON reader refuses (refusedByTheReader)
    bool holdsRefused = false; // an array or object with such a number somewhere inside
    std::vector<Spelling> items; // an array's
    std::vector<Spelling> members; // an object's, in the file's order
    QHash<QString, qsizetype> memberIndex; // the last member of each name, as the reader keeps

    [[nodiscard]] const Spelling *member(const QString &key) const
    {
        const auto found = memberIndex.constFind(key);
        return found == memberIndex.constEnd() ? nullptr : &members[std::size_t(*found)];
    }
};

// Whether the JSON reader refuses a number spelled as JSON has it. It refuses the whole text for a
// number past the largest double (1e400) or so small that it comes out as zero (1e-400), although
// such a number is JSON: the patch's scripts read it as an infinity or a zero.
bool refusedByTheReader(const QByteArray &number)
{
    // Without an exponent, it takes over 300 digits to leave the range.
    if (!number.contains('e') && !number.contains('E') && number.size() < 300)
        return false;
    QJsonParseError error;
    (void)QJsonDocument::fromJson('[' + number + ']', &error);
    return error.error != QJsonParseError::NoError;
}

// The value the patch's scripts take a refused number for: an infinity for one past the largest
// double, a zero for one below the smallest, each with the number's sign. Which of them depends
// on the power of ten of its first digit other than 0 alone.
double refusedNumberValue(const QByteArray &number)
{
    const bool negative = number.startsWith('-');
    const double sign = negative ? -1.0 : 1.0;
    qsizetype exponentAt = number.indexOf('e');
    if (exponentAt < 0)
        exponentAt = number.indexOf('E');
    const QByteArray mantissa
        = number.mid(negative ? 1 : 0, (exponentAt < 0 ? number.size() : exponentAt) - negative);
    qsizetype point = mantissa.indexOf('.');
    if (point < 0)
        point = mantissa.size();
    qsizetype first = 0;
    while (first < mantissa.size() && (mantissa[first] == '0' || mantissa[first] == '.'))
        ++first;
    if (first == mantissa.size())
        return std::copysign(0.0, sign);
    qint64 power = first < point ? point - first - 1 : point - first;
    if (exponentAt >= 0) {
        qsizetype at = exponentAt + 1;
        const bool negativeExponent = at < number.size() && number[at] == '-';
        if (at < number.size() && (number[at] == '-' || number[at] == '+'))
            ++at;
        qint64 exponent = 0;
        constexpr qint64 farPastTheRange = Q_INT64_C(1000000000000);
        for (; at < number.size(); ++at)
            exponent = std::min(exponent * 10 + (number[at] - '0'), farPastTheRange);
        power += negativeExponent ? -exponent : exponent;
    }
    return std::copysign(power >= 0 ? std::numeric_limits<double>::infinity() : 0.0, sign);
}

// Reads the spelling of a JSON text the way the JSON reader takes it apart. Anything it does not
// expect ends the reading without a spelling, and the writer then spells every value itself.
// It also notes where the text holds numbers the JSON reader refuses, and whether the text is
// JSON as written by the standard throughout (the JSON reader lets a few things pass that are
// not: "1.", ".5", control characters inside strings).
class SpellingReader
{
public:
    explicit SpellingReader(const QByteArray &text)
        : m_begin(text.constData())
        , m_at(text.constData())
        , m_end(text.constData() + text.size())
    { }

    // Where each refused number is in the text, and its length, in the text's order.
    [[nodiscard]] const std::vector<std::pair<qsizetype, qsizetype>> &refusedNumbers() const
    {
        return m_refused;
    }
    [[nodiscard]] bool isStandard() const { return m_standard; }

    std::optional<Spelling> read()
    {
        if (m_end - m_at >= 3 && std::memcmp(m_at, "\xEF\xBB\xBF", 3) == 0)
            m_at += 3; // the reader passes over a byte order mark
        Spelling value;
        if (!readValue(value, 0))
            return std::nullopt;
        skipBlanks();
        if (m_at != m_end)
            return std::nullopt;
        return value;
    }

private:
    // As deep as the JSON reader goes.
    static constexpr int depthLimit = 1024;

    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    [[nodiscard]] bool next(char c)
    {
        skipBlanks();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool readValue(Spelling &value, int depth)
    {
        skipBlanks();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return depth < depthLimit && readObject(value, depth + 1);
        case '[':
            return depth < depthLimit && readArray(value, depth + 1);
        case '"':
            return readString(nullptr);
        case 't':
            return readWord("true");
        case 'f':
            return readWord("false");
        case 'n':
            return readWord("null");
        default:
            return readNumber(value);
        }
    }

    bool readObject(Spelling &value, int depth)
    {
        ++m_at;
        value.kind = Spelling::Kind::object;
        if (next('}'))
            return true;
        do {
            QString key;
            skipBlanks();
            if (m_at == m_end || *m_at != '"' || !readString(&key) || !next(':'))
                return false;
            Spelling member;
            if (!readValue(member, depth))
                return false;
            value.holdsRefused = value.holdsRefused || member.refused || member.holdsRefused;
            value.memberIndex.insert(key, qsizetype(value.members.size()));
            value.members.push_back(std::move(member));
        } while (next(','));
        return next('}');
    }

    bool readArray(Spelling &value, int depth)
    {
        ++m_at;
        value.kind = Spelling::Kind::array;
        if (next(']'))
            return true;
        do {
            Spelling item;
            if (!readValue(item, depth))
                return false;
            value.holdsRefused = value.holdsRefused || item.refused || item.holdsRefused;
            value.items.push_back(std::move(item));
        } while (next(','));
        return next(']');
    }

    // A string, its text decoded into text when one is given (the object's keys).
    bool readString(QString *text)
    {
        ++m_at;
        const char *plain = m_at; // where the stretch without escapes began
        while (m_at < m_end) {
            const char c = *m_at;
            if (c != '"' && c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20)
                    m_standard = false;
                ++m_at;
                continue;
            }
            if (text)
                text->append(QString::fromUtf8(plain, m_at - plain));
            ++m_at;
            if (c == '"')
                return true;
            if (m_at == m_end)
                return false;
            const char escaped = *m_at++;
            char16_t unit = 0;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                unit = char16_t(escaped);
                break;
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                if (m_end - m_at < 4)
                    return false;
                bool ok = false;
                unit = char16_t(QByteArray(m_at, 4).toUShort(&ok, 16));
                if (!ok)
                    return false;
                m_at += 4;
                break;
            }
            default:
                return false;
            }
            if (text)
                text->append(QChar(unit));
            plain = m_at;
        }
        return false;
    }

    bool readWord(const char *word)
    {
        const std::size_t length = std::strlen(word);
        if (std::size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Takes what the JSON reader takes for a number. Only a number spelled as JSON has it is kept
    // as written ("1." and ".5" pass the reader, but would not pass another).
    bool readNumber(Spelling &value)
    {
        const char *start = m_at;
        const auto digits = [this] {
            const char *first = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - first;
        };
        bool strict = true;
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        const char *integer = m_at;
        const auto integerDigits = digits();
        strict = integerDigits > 0 && (integerDigits == 1 || *integer != '0');
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            strict = digits() > 0 && strict;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            strict = digits() > 0 && strict;
        }
        if (m_at == start)
            return false;
        if (strict) {
            value.kind = Spelling::Kind::number;
            value.number = QByteArray(start, m_at - start);
            value.refused = refusedByTheReader(value.number);
            if (value.refused)
                m_refused.emplace_back(start - m_begin, m_at - start);
        }
        m_standard = m_standard && strict;
        return true;
    }

    const char *m_begin;
    const char *m_at;
    const char *m_end;
    std::vector<std::pair<qsizetype, qsizetype>> m_refused;
    bool m_standard = true;
};

// The value with each refused number the spelling holds in place of its stand-in, valued as the
// patch's scripts value it.
QJsonValue withRefusedNumbers(const QJsonValue &value, const Spelling &spelling)
{
    if (spelling.refused)
        return refusedNumberValue(spelling.number);
    if (!spelling.holdsRefused)
        return value;
    if (spelling.kind == Spelling::Kind::object && value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (const Spelling *member = spelling.member(it.key()))
                it.value() = withRefusedNumbers(it.value(), *member);
        }
        return object;
    }
    if (spelling.kind == Spelling::Kind::array && value.isArray()
        && std::size_t(value.toArray().size()) == spelling.items.size()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array.replace(i, withRefusedNumbers(array.at(i), spelling.items[std::size_t(i)]));
        return array;
    }
    return value;
}

// The object a JSON text holds, as the patch's scripts read it; nothing for a text that is not
// JSON or holds no object. The JSON reader refuses a whole text for one number out of a double's
// range: such a text is read again with 0 standing in for each of those numbers, and their own
// values (an infinity or a zero) are put in the stand-ins' places. Their spellings stay in the
// text, for the writer.
std::optional<QJsonObject> objectIn(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError) {
        if (!document.isObject())
            return std::nullopt;
        return document.object();
    }
    if (error.error != QJsonParseError::IllegalNumber)
        return std::nullopt;
    // Only a text that is JSON to the letter: the refused numbers make no JSON of anything else.
    SpellingReader reader(text);
    const std::optional<Spelling> spelling = reader.read();
    if (!spelling || spelling->kind != Spelling::Kind::object || !spelling->holdsRefused
        || !reader.isStandard())
        return std::nullopt;
    QByteArray standIns;
    qsizetype copied = 0;
    for (const auto &[at, length] : reader.refusedNumbers()) {
        standIns.append(text.mid(copied, at - copied)).append('0');
        copied = at + length;
    }
    standIns.append(text.mid(copied));
    const QJsonDocument read = QJsonDocument::fromJson(standIns, &error);
    if (error.error != QJsonParseError::NoError || !read.isObject())
        return std::nullopt;
    return withRefusedNumbers(read.object(), *spelling).toObject();
}

// The largest configuration read or rewritten: no real one comes near it. A larger file counts
// as unreadable, and is neither read whole (a sparse file of gigabytes would take minutes and
// gigabytes of memory) nor written over.
constexpr qint64 configSizeLimit = qint64(16) << 20;

// The bytes of the configuration file (or of its template) at path; nothing when there is no
// regular file to read there, or one larger than configSizeLimit.
std::optional<QByteArray> readConfigBytes(const QString &path)
{
    std::shared_lock lock(userConfigContentLock());
    return PatchFiles::readRegularFile(path, configSizeLimit);
}

// The configuration in bytes; nothing when they hold no object.
std::optional<ConfigFile> configIn(const QByteArray &bytes)
{
    std::optional<QJsonObject> object = objectIn(bytes);
    if (!object)
        return std::nullopt;
    return ConfigFile { std::move(*object), bytes };
}

ConfigFile readConfigAt(const QString &path)
{
    const std::optional<QByteArray> bytes = readConfigBytes(path);
    if (!bytes)
        return {};
    return configIn(*bytes).value_or(ConfigFile {});
}

// A single value as the JSON writer spells it.
QByteArray spelledByTheWriter(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

void appendIndent(QByteArray &text, int depth)
{
    text.append(qsizetype(4) * depth, ' ');
}

void writeValue(QByteArray &text, const QJsonValue &value, const Spelling *spelling, int depth);

// An object's members, one a line, in the object's order (its keys ascending); spellingOf gives
// the file's spelling of a member's value, when there is one to keep.
template<typename SpellingOf>
void writeObject(QByteArray &text, const QJsonObject &object, int depth, SpellingOf spellingOf)
{
    text.append("{\n");
    for (auto it = object.begin(); it != object.end(); ++it) {
        appendIndent(text, depth + 1);
        text.append(spelledByTheWriter(it.key()));
        text.append(": ");
        writeValue(text, it.value(), spellingOf(it.key()), depth + 1);
        text.append(std::next(it) == object.end() ? "\n" : ",\n");
    }
    appendIndent(text, depth);
    text.append('}');
}

// Written as the JSON writer indents it, but with the numbers spelled as the file spelled them.
void writeValue(QByteArray &text, const QJsonValue &value, const Spelling *spelling, int depth)
{
    if (value.isObject()) {
        const bool spelled = spelling && spelling->kind == Spelling::Kind::object;
        writeObject(text, value.toObject(), depth, [spelling, spelled](const QString &key) {
            return spelled ? spelling->member(key) : nullptr;
        });
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        const bool spelled = spelling && spelling->kind == Spelling::Kind::array
            && spelling->items.size() == std::size_t(array.size());
        text.append("[\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            appendIndent(text, depth + 1);
            writeValue(
                text, array.at(i), spelled ? &spelling->items[std::size_t(i)] : nullptr, depth + 1);
            text.append(i + 1 == array.size() ? "\n" : ",\n");
        }
        appendIndent(text, depth);
        text.append(']');
    } else if (value.isDouble() && spelling && spelling->kind == Spelling::Kind::number) {
        text.append(spelling->number);
    } else {
        text.append(spelledByTheWriter(value));
    }
}

// The configuration as written: pretty-printed with its keys ascending. Every key whose value the
// edit left as the base had it keeps the base's spelling of its numbers.
QByteArray configText(const QJsonObject &config, const ConfigFile &base)
{
    const std::optional<Spelling> spelling = SpellingReader(base.bytes).read();
    const bool spelled = spelling && spelling->kind == Spelling::Kind::object;
    QByteArray text;
    writeObject(text, config, 0, [&](const QString &key) -> const Spelling * {
        if (!spelled || base.object.value(key) != config.value(key))
            return nullptr;
        return spelling->member(key);
    });
    text.append('\n');
    // What a reader finds must be exactly the edited configuration; should the spellings fail
    // that, the writer's own spelling is used throughout.
    const std::optional<QJsonObject> readBack = objectIn(text);
    if (!readBack || *readBack != config)
        return QJsonDocument(config).toJson(QJsonDocument::Indented);
    return text;
}

// An open descriptor, closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes it; the result of close() counts, for a file just written.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// What writeOver reports when the path holds something other than a regular file or a folder:
// no system error says that.
constexpr int notARegularFile = -1;
// What writeOver reports for a file larger than configSizeLimit, which is left as it is.
constexpr int tooLarge = -3;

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
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(
            fd, bytes.constData() + done, std::size_t(bytes.size() - done), offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += n;
    }
    return 0;
}

// Puts bytes in place of the old content (oldSize bytes) of the regular file open at fd. At every
// step the file reads as the old configuration or as the new one, never as something between:
// 1. a longer text first grows the file with blanks after the old text (still the old
//    configuration), which also claims the room the growth needs;
// 2. the room of the whole span is claimed, so that the next writes cannot run out of disk;
// 3. the new text goes over the old one in one write, padded with blanks to the old length when
//    it is shorter (from here on it reads as the new configuration);
// 4. the padding is cut off.
// A failure in steps 1 or 2 leaves the old bytes exactly as they were; only an I/O error in the
// middle of step 3 could still leave them otherwise.
int overwrite(int fd, off_t oldSize, const QByteArray &bytes)
{
    const off_t newSize = off_t(bytes.size());
    const off_t span = std::max(oldSize, newSize);
    if (!withinSizeLimit(span))
        return EFBIG;
    {
        std::unique_lock lock(userConfigContentLock());
        const auto undoGrowth = [&](int error) {
            if (span > oldSize)
                (void)::ftruncate(fd, oldSize);
            return error;
        };
        if (newSize > oldSize) {
            if (const int error = writeAt(fd, QByteArray(newSize - oldSize, ' '), oldSize))
                return undoGrowth(error);
        }
        // A file system that cannot claim room has had its growth written above already.
        const int claimed = reserveFileRoom(fd, span);
        if (claimed != 0 && claimed != EOPNOTSUPP && claimed != ENOTSUP && claimed != ENOSYS)
            return undoGrowth(claimed);
        QByteArray padded = bytes;
        padded.append(span - newSize, ' ');
        if (const int error = writeAt(fd, padded, 0))
            return error;
        if (span > newSize && ::ftruncate(fd, newSize) != 0)
            return errno; // the padding stays, and the file still reads as the new configuration
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes bytes into the file at path itself, so that it stays the same file: its links, owner,
// mode and extended attributes stay with it, and whoever holds it open sees the new content. A
// link at the path is followed, but only to a regular file; anything else (a folder, a named
// pipe, a socket, a device) is neither written nor replaced. A new file is made only where
// nothing is at all, never through a link that leads nowhere. Returns 0 or the error; on an
// error the file is as it was. A file larger than configSizeLimit is not written over either:
// its size is then in foundSize.
int writeOver(const QString &path, const QByteArray &bytes, off_t &foundSize)
{
    const QByteArray name = QFile::encodeName(path);
    int error = ENOENT;
    // The path may change between the look at it and the open; a few looks settle it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat seen = {};
        if (::stat(name.constData(), &seen) == 0) {
            if (!S_ISREG(seen.st_mode))
                return S_ISDIR(seen.st_mode) ? EISDIR : notARegularFile;
            // Without blocking: should a named pipe have taken the file's place meanwhile, the
            // open does not wait for a reader.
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
                return notARegularFile;
            if (qint64(opened.st_size) > configSizeLimit) {
                foundSize = opened.st_size;
                return tooLarge;
            }
            error = overwrite(file.get(), opened.st_size, bytes);
            const int closed = file.close();
            return error ? error : closed;
        }
        error = errno;
        if (error != ENOENT)
            return error;
        if (!withinSizeLimit(off_t(bytes.size())))
            return EFBIG;
        // Fails with EEXIST on anything at the path, a link that leads nowhere included.
        Descriptor file(
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno != EEXIST)
                return errno;
            error = ENOENT; // something came, or a link there leads nowhere: look again
            continue;
        }
        struct stat made = {};
        if (::fstat(file.get(), &made) != 0)
            made.st_ino = 0;
        error = overwrite(file.get(), 0, bytes);
        const int closed = file.close();
        error = error ? error : closed;
        // Takes away the file this call made, unless another has taken its place meanwhile.
        struct stat there = {};
        if (error && made.st_ino != 0 && ::lstat(name.constData(), &there) == 0
            && there.st_ino == made.st_ino && there.st_dev == made.st_dev)
            ::unlink(name.constData());
        return error;
    }
    return error;
}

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

// Keeps the bytes of the configuration at path, which hold no configuration, in a copy beside it,
// unless a copy already holds exactly them. The copy is written in full under another name and
// only then given its own, so that no copy is ever found cut short; like the configuration, it is
// for its owner's eyes only. folderFd is the open folder, or -1. Returns 0 or the error; on an
// error nothing new is left in the folder.
int keepUnreadable(const QString &path, const QByteArray &bytes, int folderFd)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash);
    const QString fileName = path.mid(slash + 1);
    std::vector<UnreadableCopy> copies = unreadableCopies(folder, fileName);
    for (const UnreadableCopy &copy : copies) {
        if (PatchFiles::readRegularFile(
                folder + QLatin1Char('/') + copy.name(fileName), configSizeLimit)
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
    while (::lstat(QFile::encodeName(folder + QLatin1Char('/') + made.name(fileName)).constData(),
               &there)
        == 0)
        ++made.number;
    const QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + made.name(fileName));

    if (!withinSizeLimit(off_t(bytes.size())))
        return EFBIG;
    QByteArray temporary
        = QFile::encodeName(folder + QStringLiteral("/.") + fileName + QStringLiteral(".XXXXXX"));
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        return errno;
    const auto discard = [&temporary](int error) {
        ::unlink(temporary.constData());
        return error;
    };
    if (::fchmod(file.get(), 0600) != 0)
        return discard(errno);
    if (const int error = writeAt(file.get(), bytes, 0))
        return discard(error);
    if (::fsync(file.get()) != 0)
        return discard(errno);
    if (const int error = file.close())
        return discard(error);
    if (::rename(temporary.constData(), name.constData()) != 0)
        return discard(errno);
    if (folderFd >= 0)
        (void)::fsync(folderFd);

    copies.push_back(made);
    for (std::size_t dropped = 0; copies.size() - dropped > unreadableCopiesKept; ++dropped)
        ::unlink(QFile::encodeName(folder + QLatin1Char('/') + copies[dropped].name(fileName))
                     .constData());
    return 0;
}

// How long an edit waits for another process's edit of the configuration to end: far longer than
// any edit takes, short of freezing a window, whose thread makes the preset edits, behind a
// process that has stopped in the middle of one. Past it the edit fails like any write that cannot
// be made.
constexpr std::chrono::milliseconds otherProcessesEditPatience { 3000 };

// Every read-edit-write of the configuration, in every Corvella process (each window's, each
// corvellactl's), holds an exclusive flock on the user/ folder, taken inside the process's own
// mutex: no process writes back a read that another's write has made stale. The folder carries
// it, not a file of ours beside the configuration, which would be a stranger among the patch's
// files; the lock goes with the descriptor, also when its process dies. It is waited for by
// looking again and again rather than by a blocking flock, so that the wait has an end. Returns
// 0 once it is held, or when the folder cannot carry one (a file system without flock: each
// process then edits as if alone, as before); EWOULDBLOCK when another process still holds it at
// the end of the wait.
int lockAgainstOtherProcesses(int folderFd)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + otherProcessesEditPatience;
    std::chrono::microseconds pause { 50 };
    for (;;) {
        if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return 0;
        if (Clock::now() >= giveUp)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

// What writeFailure reports when another process has held the configuration's lock for longer
// than an edit waits: the system's words for EWOULDBLOCK ("Resource temporarily unavailable")
// would not tell the user who is in the way.
constexpr int heldByAnotherProcess = -2;

PatchError writeFailure(const QString &path, int error, off_t foundSize = 0)
{
    QString reason;
    if (error == notARegularFile)
        reason = Texts::notARegularFile;
    else if (error == tooLarge)
        reason = Texts::configTooLargePrefix + QString::number(qint64(foundSize))
            + Texts::configTooLargeSuffix;
    else if (error == heldByAnotherProcess)
        reason = Texts::configHeldElsewhere;
    else
        reason = QString::fromLocal8Bit(std::strerror(error));
    return { Texts::configWriteFailed + QStringLiteral(" “") + path + QStringLiteral("”: ")
        + reason };
}

} // namespace

QJsonObject PatchHome::readUserConfig() const
{
    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return {};
    return readConfigAt(patchHome + PatchNames::userConfigSuffix).object;
}

std::optional<PatchError> PatchHome::updateUserConfig(
    const std::function<void(QJsonObject &)> &edit) const
{
    std::lock_guard lock(userConfigMutex());

    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return PatchError { Texts::noHomeDirectory };
    std::error_code folderError;
    std::filesystem::create_directories(
        PatchFiles::toPath(patchHome + PatchNames::userDirSuffix), folderError);

    const QString path = patchHome + PatchNames::userConfigSuffix;
    // Held until the file is written: closing the descriptor lets the next process in. Without a
    // folder to open there is nothing to lock, and the write fails on its own (or, in a folder
    // that can be written but not read, goes ahead as it did before).
    const Descriptor folder(
        ::open(QFile::encodeName(patchHome + PatchNames::userDirSuffix).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        if (lockAgainstOtherProcesses(folder.get()) != 0)
            return writeFailure(path, heldByAnotherProcess);
    }

    const std::optional<QByteArray> bytes = readConfigBytes(path);
    const std::optional<ConfigFile> read = bytes ? configIn(*bytes) : std::nullopt;
    ConfigFile base = read.value_or(ConfigFile {});
    if (base.object.isEmpty()) {
        // Bytes that hold no configuration are about to be written over. Unless they are blank,
        // a copy beside the file keeps them for the user first; without it the file stays as is.
        if (bytes && !read && !bytes->trimmed().isEmpty()) {
            if (const int error = keepUnreadable(path, *bytes, folder.get()))
                return writeFailure(path, error);
        }
        base = readConfigAt(
            resourcesDirectory() + PatchNames::resourcePatchSuffix + PatchNames::userConfigSuffix);
    }

    QJsonObject config = base.object;
    edit(config);

    off_t foundSize = 0;
    int error = writeOver(path, configText(config, base), foundSize);
    // Without its folder the file cannot be made; the folder's own failure says why.
    if (error == ENOENT && folderError)
        error = folderError.value();
    if (error)
        return writeFailure(path, error, foundSize);
    return std::nullopt;
}

void PatchController::applyPresets(DayPreset day, NightPreset night)
{
    // The window may hand over any number: one that is no case changes nothing.
    if (!Presets::isCase(day) || !Presets::isCase(night))
        return;
    setDayPreset(day);
    setNightPreset(night);
    // A failed write is dropped without a message: the next refresh shows what the file holds.
    (void)m_home->updateUserConfig([day, night](QJsonObject &config) {
        config.insert(QLatin1String("preset"), Presets::rawValue(day));
        config.insert(QLatin1String("darkPreset"), Presets::rawValue(night));
    });
}
