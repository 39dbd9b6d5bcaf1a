#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QQueue>

namespace {
QQueue<QString>& answers() {
    static QQueue<QString> queue;
    return queue;
}
} // namespace

QString FileDialogs::BrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    if (!answers().isEmpty())
        return answers().dequeue();
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString FileDialogs::OpenFile(QWidget* parent, const QString& title, const QString& filter) {
    if (!answers().isEmpty())
        return answers().dequeue();
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString FileDialogs::SaveFile(QWidget* parent, const QString& title, const QString& proposed,
                              const QString& filter) {
    if (!answers().isEmpty())
        return answers().dequeue();
    const QString chosen = QFileDialog::getSaveFileName(parent, title, proposed, filter);
    return chosen.isEmpty() ? proposed : chosen;
}

void FileDialogs::queueAnswer(const QString& answer) {
    answers().enqueue(answer);
}

void FileDialogs::clearAnswers() {
    answers().clear();
}
