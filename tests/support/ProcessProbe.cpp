/*
 * Reads process facts from /proc/PID/stat. The fields after the command name are split on spaces:
 * the first is the state letter and the second the parent's pid. A process whose file cannot be
 * read counts as not running and as no one's child.
 */
#include "support/ProcessProbe.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, ...
QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or ')', so splitting starts
    // two bytes after the last ')'. "12 (a b) S 1 ..." gives "S", "1", ...
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return {};
    return text.mid(close + 2).split(' ');
}

} // namespace

namespace ProcessProbe {

bool Running(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    if (fields.isEmpty() || fields.first().isEmpty())
        return false;
    const char state = fields.first().at(0);
    // Z is a zombie and X is dead; every other state letter counts as running.
    return state != 'Z' && state != 'X';
}

QList<qint64> ChildrenOf(qint64 parent) {
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        // Field 1 is the parent pid. A process that ends during the scan yields no fields and is
        // skipped.
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

} // namespace ProcessProbe
