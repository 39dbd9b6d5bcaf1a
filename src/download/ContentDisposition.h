#pragma once

#include <QByteArray>
#include <QString>

// What a Content-Disposition header value tells: its disposition type and the file name the
// server proposes. Parameter names compare without regard to case; values may be tokens or
// quoted strings (with backslash escapes). "filename*" (charset UTF-8 or ISO-8859-1, an optional
// language, percent-encoded bytes) wins over "filename"; a plain "filename" is taken as UTF-8
// where it is valid, else as Latin-1, and never percent-decoded. Folder parts of the name are
// dropped: only its last part after "/" or "\" is kept. Forgiving like a browser: a value
// without a type or with unterminated quotes still gives what it can.
class ContentDisposition {
public:
    explicit ContentDisposition(const QByteArray& headerValue);

    // Lower-cased ("attachment", "inline", ...); "" when the value starts with a parameter.
    QString type() const { return m_type; }
    // "" when the value names none (or only ".", ".." or a folder).
    QString fileName() const { return m_fileName; }

private:
    QString m_type;
    QString m_fileName;
};
