#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QFile>
#include <QQueue>

namespace {

struct State {
    bool initialised = false;
    bool automatic = false;
    QString logPath;
    QQueue<QMessageBox::StandardButton> answers;
    QList<MessageBox::Record> shown;
};

State& state() {
    static State s;
    if (!s.initialised) {
        s.initialised = true;
        s.logPath = qEnvironmentVariable("TESSALY_MESSAGE_LOG");
        if (!s.logPath.isEmpty())
            s.automatic = true;
        // Answers for a whole-program run, e.g. "No,Yes".
        const QStringList answers =
            qEnvironmentVariable("TESSALY_MESSAGE_ANSWERS").split(u',', Qt::SkipEmptyParts);
        for (const QString& a : answers) {
            const QString t = a.trimmed().toLower();
            if (t == u"yes")
                s.answers.enqueue(QMessageBox::Yes);
            else if (t == u"no")
                s.answers.enqueue(QMessageBox::No);
            else if (t == u"ok")
                s.answers.enqueue(QMessageBox::Ok);
            else if (t == u"cancel")
                s.answers.enqueue(QMessageBox::Cancel);
        }
    }
    return s;
}

QMessageBox::StandardButton defaultAnswer(QMessageBox::StandardButtons buttons) {
    for (QMessageBox::StandardButton b :
         {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::No}) {
        if (buttons & b)
            return b;
    }
    return QMessageBox::NoButton;
}

} // namespace

QMessageBox::StandardButton MessageBox::show(const QString& text, QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons,
                                             const QString& caption, QWidget* parent) {
    return showWithLabels(text, icon, buttons, caption, {}, parent);
}

void MessageBox::notify(const QString& text, QMessageBox::Icon icon, const QString& caption,
                        QWidget* parent) {
    State& s = state();
    if (s.automatic) {
        // Recorded and logged as a message is; nothing waits for an answer.
        const QMessageBox::StandardButton unused =
            showWithLabels(text, icon, QMessageBox::Ok, caption, {}, parent);
        Q_UNUSED(unused);
        return;
    }
    s.shown.append({text, caption, icon, QMessageBox::Ok});
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("notice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QMessageBox::StandardButton
MessageBox::showWithLabels(const QString& text, QMessageBox::Icon icon,
                           QMessageBox::StandardButtons buttons, const QString& caption,
                           const QList<QPair<QMessageBox::StandardButton, QString>>& labels,
                           QWidget* parent) {
    State& s = state();
    s.shown.append({text, caption, icon, buttons});
    if (s.automatic) {
        QMessageBox::StandardButton answer = defaultAnswer(buttons);
        if (!s.answers.isEmpty())
            answer = s.answers.dequeue();
        if (!s.logPath.isEmpty()) {
            QFile log(s.logPath);
            if (log.open(QIODevice::Append)) {
                QString line = caption + u'|' + text;
                line.replace(u'\n', QLatin1String("\\n"));
                log.write(line.toUtf8() + '\n');
            }
        }
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    for (const auto& [button, label] : labels) {
        if (QAbstractButton* b = box.button(button))
            b->setText(label);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::setAutomatic(bool automatic) {
    state().automatic = automatic;
}

bool MessageBox::isAutomatic() {
    return state().automatic;
}

void MessageBox::queueAnswer(QMessageBox::StandardButton answer) {
    state().answers.enqueue(answer);
}

QList<MessageBox::Record> MessageBox::shown() {
    return state().shown;
}

QStringList MessageBox::shownTexts() {
    QStringList texts;
    for (const Record& r : state().shown)
        texts << r.text;
    return texts;
}

void MessageBox::clearShown() {
    state().shown.clear();
}
