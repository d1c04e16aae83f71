// SPDX-License-Identifier: MIT
// The configuration's text: read keeping its spelling, written back with it. A reader of the
// spelling (SpellingReader) follows Qt's JSON reader through the text, for the numbers it holds;
// objectIn reads what the patch's scripts read, and written spells an edited configuration the
// way the file spelled it.
#include "ConfigText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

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

} // namespace

namespace ConfigText {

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

std::optional<Read> configIn(const QByteArray &bytes)
{
    std::optional<QJsonObject> object = objectIn(bytes);
    if (!object)
        return std::nullopt;
    return Read { std::move(*object), bytes };
}

Read configOrEmpty(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return {};
    return configIn(*bytes).value_or(Read {});
}

// A key's value that the edit left as base had it keeps base's spelling of the numbers in it;
// any other is spelled as the JSON writer spells it.
QByteArray written(const QJsonObject &config, const Read &base)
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

} // namespace ConfigText

bool isTrue(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() == 1.0;
    return false;
}
