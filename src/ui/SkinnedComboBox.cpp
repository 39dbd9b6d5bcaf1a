/*
 * Turns an editable QComboBox into a pick-only list whose line edit holds the text. The edit is
 * read-only, and eventFilter opens the popup on a press. setTextSilently writes the text with the
 * edit's signals blocked, so setText can compare before and after and emit textChanged at most
 * once. addEntry and clearEntries save the text first and restore it afterwards, because changing
 * the items can move the current index and with it the edit's text.
 */
#include "ui/SkinnedComboBox.h"

#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>

SkinnedComboBox::SkinnedComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setReadOnly(true);
    lineEdit()->installEventFilter(this);
    setStyleSheet(QStringLiteral("QComboBox { border: 1px solid rgb(127, 157, 185); }"));
    // The edit's own textChanged is forwarded, so a pick from the list reaches listeners too.
    connect(lineEdit(), &QLineEdit::textChanged, this, &SkinnedComboBox::textChanged);
}

QString SkinnedComboBox::text() const {
    return lineEdit()->text();
}

void SkinnedComboBox::setTextSilently(const QString& text) {
    const QSignalBlocker blocker(lineEdit());
    // findText gives -1 for a text that is no entry, which clears the selection before the text is
    // written.
    setCurrentIndex(findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    lineEdit()->setText(text);
}

void SkinnedComboBox::setText(const QString& text) {
    const QString before = this->text();
    setTextSilently(text);
    if (this->text() != before)
        emit textChanged(this->text());
}

void SkinnedComboBox::addEntry(const QString& item, int index) {
    const QString keep = text();
    {
        const QSignalBlocker blocker(lineEdit());
        insertItem(index < 0 ? count() : index, item);
    }
    // Inserting can select the new item and rewrite the edit; restoring the saved text undoes that
    // without a signal.
    setTextSilently(keep);
}

void SkinnedComboBox::clearEntries() {
    const QString keep = text();
    {
        const QSignalBlocker blocker(lineEdit());
        clear();
    }
    setTextSilently(keep);
}

QStringList SkinnedComboBox::items() const {
    QStringList list;
    for (int i = 0; i < count(); ++i)
        list << itemText(i);
    return list;
}

bool SkinnedComboBox::eventFilter(QObject* watched, QEvent* event) {
    // The text cannot be typed: a click on it opens the list, as on a plain drop-down list.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress && isEnabled()) {
        showPopup();
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}
