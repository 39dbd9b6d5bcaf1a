#pragma once

#include <QComboBox>

// A drop-down list with a thin coloured border whose text is a value of its own: it may be set
// to a text that is no entry of the list, and filling the list leaves it alone. The user picks
// entries from the list but cannot type.
class SkinnedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SkinnedComboBox(QWidget* parent = nullptr);

    QString text() const;
    // Selects the entry of that text when there is one; raises textChanged when the text changes.
    void setText(const QString& text);
    // Inserts at index (-1: at the end) without touching the text.
    void addEntry(const QString& item, int index = -1);
    // Empties the list; the text stays.
    void clearEntries();
    QStringList items() const;

signals:
    void textChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTextSilently(const QString& text);
};
