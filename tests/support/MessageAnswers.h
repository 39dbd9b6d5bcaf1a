#pragma once

#include "ui/MessageBox.h"

#include <QList>
#include <QString>
#include <QStringList>

// Stands in for the user at the application's message boxes: every message is recorded, and
// while automatic each is answered without being shown — by the queued answers first, then by
// the box's first button of Ok, Yes, Cancel, No. Installed before any test runs in every test
// that uses it.
class MessageAnswers {
public:
    using Record = MessageBox::Record;

    static void setAutomatic(bool automatic);
    static bool isAutomatic();
    static void queueAnswer(QMessageBox::StandardButton answer);
    static QList<Record> shown();
    static QStringList shownTexts();
    static void clearShown();
    // Automatic from now on, and every message appended to the file as one line
    // "caption|text" (line breaks written as \n): how the test copy of the whole program tells
    // what it said.
    static void logTo(const QString& path);

    // The answer an automatic run gives when nothing is queued.
    static QMessageBox::StandardButton defaultAnswer(QMessageBox::StandardButtons buttons);
};
