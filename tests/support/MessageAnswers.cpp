/*
 * Process-wide state behind MessageAnswers. An answerer registered with MessageBox before main
 * records every message and appends it to the log file when one is set. In automatic mode it then
 * returns the next queued button, or the default for the box's buttons; otherwise it returns no
 * answer. The static functions only read or change this one State.
 */
#include "support/MessageAnswers.h"

#include <QFile>
#include <QQueue>

namespace {

struct State {
    bool automatic = false;
    QString logPath;
    QQueue<QMessageBox::StandardButton> answers;
    QList<MessageAnswers::Record> shown;
};

State& state() {
    // A function-local static is built on first use, so it already exists when the initializer
    // below runs before main.
    static State s;
    return s;
}

std::optional<QMessageBox::StandardButton> answer(const MessageAnswers::Record& record) {
    State& s = state();
    // Recording and logging happen whether or not answers are automatic.
    s.shown.append(record);
    if (!s.logPath.isEmpty()) {
        QFile log(s.logPath);
        if (log.open(QIODevice::Append)) {
            QString line = record.caption + u'|' + record.text;
            // Line breaks are escaped so each message stays one log line. A log file that fails to
            // open is skipped silently.
            line.replace(u'\n', QLatin1String("\\n"));
            log.write(line.toUtf8() + '\n');
        }
    }
    if (!s.automatic)
        return std::nullopt;
    // Queued answers are used first-in first-out, one per message, before any default applies.
    if (!s.answers.isEmpty())
        return s.answers.dequeue();
    return MessageAnswers::defaultAnswer(record.buttons);
}

// Before main, so that no message of a test goes unrecorded.
[[maybe_unused]] const bool installed = [] {
    MessageBox::setAnswerer(answer);
    return true;
}();

} // namespace

void MessageAnswers::setAutomatic(bool automatic) {
    state().automatic = automatic;
}

bool MessageAnswers::isAutomatic() {
    return state().automatic;
}

void MessageAnswers::queueAnswer(QMessageBox::StandardButton answer) {
    state().answers.enqueue(answer);
}

QList<MessageAnswers::Record> MessageAnswers::shown() {
    return state().shown;
}

QStringList MessageAnswers::shownTexts() {
    QStringList texts;
    for (const Record& r : state().shown)
        texts << r.text;
    return texts;
}

void MessageAnswers::clearShown() {
    state().shown.clear();
}

void MessageAnswers::logTo(const QString& path) {
    state().automatic = true;
    state().logPath = path;
}

// The first of Ok, Yes, Cancel, No that the box offers wins. Ok|Cancel gives Ok, Yes|No gives Yes,
// Cancel alone gives Cancel, and a box with none of the four gives NoButton.
QMessageBox::StandardButton MessageAnswers::defaultAnswer(QMessageBox::StandardButtons buttons) {
    for (QMessageBox::StandardButton b :
         {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::No}) {
        if (buttons & b)
            return b;
    }
    return QMessageBox::NoButton;
}
