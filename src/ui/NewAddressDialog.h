#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QMimeData;
class QLineEdit;
class QPushButton;

// "New download": a form for one http(s) address, typed or pasted. Accepting it hands the
// address on; the probe and the new-download dialog follow.
class NewAddressDialog : public QDialog {
    Q_OBJECT
public:
    // address: what the box starts with (the clipboard's address, say).
    explicit NewAddressDialog(const QString& address, QWidget* parent = nullptr);

    static const QString Caption;

    // The web addresses a drop or a paste carries: its links, else its lines of text.
    static QStringList addressesIn(const QMimeData* data);
    // The address names a file of one of fileTypes (";"-separated, each with its dot), or a
    // streaming playlist.
    static bool isMonitoredType(const QString& address, const QString& fileTypes);

    // The address as typed, complete, or "" while it is none.
    QString address() const;

signals:
    void addressEntered(const QString& address);

private slots:
    void textChanged();
    void take();

private:
    QLineEdit* txtAddress;
    QLabel* lblHint;
    QPushButton* CmdOk;
    QPushButton* CmdCancel;
};
