/*
 * Wraps Qt's folder and file choosers behind one shared queue of answers. While the queue holds
 * strings, each chooser call of any kind takes the oldest string instead of opening a dialog.
 */
#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QQueue>

namespace {
QQueue<QString>& answers() {
    // A function-local static, so the queue is built on first use and shared by all three
    // choosers.
    static QQueue<QString> queue;
    return queue;
}
} // namespace

QString FileDialogs::browseForFolder(QWidget* parent, const QString& title, const QString& start) {
    if (!answers().isEmpty())
        return answers().dequeue();
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString FileDialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
    if (!answers().isEmpty())
        return answers().dequeue();
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString FileDialogs::saveFile(QWidget* parent, const QString& title, const QString& proposed,
                              const QString& filter) {
    if (!answers().isEmpty())
        return answers().dequeue();
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

void FileDialogs::queueAnswer(const QString& answer) {
    // Answers are used first in, first out, one per chooser call.
    answers().enqueue(answer);
}

void FileDialogs::clearAnswers() {
    // Drops leftover answers, so later calls open real dialogs again.
    answers().clear();
}
