#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The folder and file choosers. Tests queue the user's answers instead of showing a
// dialog.
class FileDialogs {
public:
    // A chosen folder, or "" when the user cancelled.
    static QString browseForFolder(QWidget* parent, const QString& title,
                                   const QString& start = QString());
    // An existing file chosen to open, or "" when the user cancelled.
    static QString openFile(QWidget* parent, const QString& title, const QString& filter);

    // A file name to save to (proposed is offered first), or "" when the user cancelled.
    static QString saveFile(QWidget* parent, const QString& title, const QString& proposed,
                            const QString& filter);

    static void queueAnswer(const QString& answer);
    static void clearAnswers();
};
