/*
 * Every message goes through an optional answerer before any box is built. show and showWithLabels
 * ask it first and return its answer without showing anything; otherwise they run a modal
 * QMessageBox and return the button pressed. notify asks it too, but it shows a non-modal box that
 * deletes itself when closed. The answerer is held in one function-local static, so setAnswerer
 * replaces it for every later message in the process.
 */
#include "ui/MessageBox.h"

#include <QAbstractButton>

namespace {

// Built on first use and empty at first, so until setAnswerer runs, every message reaches the
// user.
MessageBox::Answerer& answerer() {
    static MessageBox::Answerer installed;
    return installed;
}

std::optional<QMessageBox::StandardButton> answered(const MessageBox::Record& record) {
    const MessageBox::Answerer& answer = answerer();
    // An empty answerer gives nullopt, the same as an answerer that declines to answer.
    return answer ? answer(record) : std::nullopt;
}

} // namespace

QMessageBox::StandardButton MessageBox::show(const QString& text, QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons,
                                             const QString& caption, QWidget* parent) {
    return showWithLabels(text, icon, buttons, caption, {}, parent);
}

void MessageBox::notify(const QString& text, QMessageBox::Icon icon, const QString& caption,
                        QWidget* parent) {
    if (answered({text, caption, icon, QMessageBox::Ok}))
        return;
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
    if (const auto answer = answered({text, caption, icon, buttons}))
        return *answer;
    QMessageBox box(icon, caption, text, buttons, parent);
    for (const auto& [button, label] : labels) {
        if (QAbstractButton* b = box.button(button))
            b->setText(label);
    }
    // exec returns the pressed button's standard value, even when its label was replaced.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::setAnswerer(Answerer answerer) {
    ::answerer() = std::move(answerer);
}
