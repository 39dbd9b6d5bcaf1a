#include "download/ContentDisposition.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

class Reader {
public:
    explicit Reader(const QByteArray& text) : m_text(text) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }
    void skip() { ++m_at; }
    void skipSpaces() {
        while (!atEnd() && isSpace(peek()))
            ++m_at;
    }
    // Up to (not including) any of the stop characters, trimmed.
    QByteArray until(const char* stops) {
        const qsizetype start = m_at;
        while (!atEnd() && !std::strchr(stops, peek()))
            ++m_at;
        return m_text.mid(start, m_at - start).trimmed();
    }
    // A quoted string's content; the opening quote is next. An unterminated one runs to the end.
    QByteArray quoted() {
        QByteArray value;
        ++m_at;
        while (!atEnd()) {
            const char c = m_text[m_at++];
            if (c == '"')
                break;
            if (c == '\\' && !atEnd())
                value += m_text[m_at++];
            else
                value += c;
        }
        return value;
    }

private:
    const QByteArray& m_text;
    qsizetype m_at = 0;
};

// Valid UTF-8 as such; anything else as Latin-1, as browsers read raw header bytes.
QString decodeRaw(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An extended value: charset "'" [language] "'" percent-encoded bytes. Nothing when the charset
// is unknown, the shape is wrong or the bytes are not valid in the charset.
std::optional<QString> decodeExtended(const QByteArray& value) {
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QByteArray charset = value.left(first).toLower();
    QByteArray bytes;
    for (qsizetype i = second + 1; i < value.size(); ++i) {
        if (value[i] != '%') {
            bytes += value[i];
            continue;
        }
        const int high = i + 2 < value.size() ? hexValue(value[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(value[i + 2]);
        if (low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    if (charset != "utf-8")
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// The last part of a path; "" for a folder or a name that only names one.
QString lastPart(const QString& name) {
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString part = name.mid(slash + 1).trimmed();
    if (part == u"." || part == u"..")
        return QString();
    return part;
}

} // namespace

ContentDisposition::ContentDisposition(const QByteArray& headerValue) {
    Reader reader(headerValue);
    reader.skipSpaces();
    const QByteArray type = reader.until(";=");
    std::optional<QString> plain;
    std::optional<QString> extended;
    // A value that starts with a parameter has no type.
    bool pendingParameter = !reader.atEnd() && reader.peek() == '=';
    QByteArray name = pendingParameter ? type.toLower() : QByteArray();
    if (!pendingParameter)
        m_type = QString::fromLatin1(type).toLower();
    for (;;) {
        if (!pendingParameter) {
            if (reader.atEnd())
                break;
            reader.skip(); // ';'
            name = reader.until(";=").toLower();
            if (reader.atEnd() || reader.peek() != '=')
                continue;
        }
        pendingParameter = false;
        reader.skip(); // '='
        reader.skipSpaces();
        const bool isQuoted = !reader.atEnd() && reader.peek() == '"';
        const QByteArray value = isQuoted ? reader.quoted() : reader.until(";");
        if (isQuoted)
            reader.until(";"); // anything after the closing quote
        // The first of each name counts.
        if (name == "filename" && !plain)
            plain = decodeRaw(value);
        else if (name == "filename*" && !extended)
            extended = decodeExtended(value);
    }
    if (extended && !lastPart(*extended).isEmpty())
        m_fileName = lastPart(*extended);
    else if (plain)
        m_fileName = lastPart(*plain);
}
