#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// Every message of the application goes through here, so that tests can answer in advance
// and read what was said. With TESSALY_MESSAGE_LOG set in the environment (used when a test
// runs the whole program), messages are appended to that file and answered automatically.
class MessageBox {
public:
    struct Record {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    static QMessageBox::StandardButton show(const QString& text,
                                            QMessageBox::Icon icon = QMessageBox::NoIcon,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            const QString& caption = QString(),
                                            QWidget* parent = nullptr);

    // A message that holds nothing up: shown beside the window, closed when the user likes.
    static void notify(const QString& text, QMessageBox::Icon icon, const QString& caption,
                       QWidget* parent = nullptr);

    // Test control: answer the next messages without showing them.
    static void setAutomatic(bool automatic);
    static bool isAutomatic();
    static void queueAnswer(QMessageBox::StandardButton answer);
    static QList<Record> shown();
    static QStringList shownTexts();
    static void clearShown();

    // Lets the caller relabel a button (the update wizard's "Install").
    static QMessageBox::StandardButton
    showWithLabels(const QString& text, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons, const QString& caption,
                   const QList<QPair<QMessageBox::StandardButton, QString>>& labels,
                   QWidget* parent = nullptr);
};
