#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Every message of the application goes through here, so that whoever stands in for the user
// (a test) can answer instead and read what was said.
class MessageBox {
public:
    struct Record {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    // Sees every message before it is shown. An answer ends it unshown (a notice's answer is not
    // used); no answer shows it to the user.
    using Answerer = std::function<std::optional<QMessageBox::StandardButton>(const Record&)>;

    static QMessageBox::StandardButton show(const QString& text,
                                            QMessageBox::Icon icon = QMessageBox::NoIcon,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            const QString& caption = QString(),
                                            QWidget* parent = nullptr);

    // A message that holds nothing up: shown beside the window, closed when the user likes.
    static void notify(const QString& text, QMessageBox::Icon icon, const QString& caption,
                       QWidget* parent = nullptr);

    // Lets the caller relabel a button (the update wizard's "Install").
    static QMessageBox::StandardButton
    showWithLabels(const QString& text, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons, const QString& caption,
                   const QList<QPair<QMessageBox::StandardButton, QString>>& labels,
                   QWidget* parent = nullptr);

    // Installed by tests only; an empty one gives every message back to the user.
    static void setAnswerer(Answerer answerer);
};
