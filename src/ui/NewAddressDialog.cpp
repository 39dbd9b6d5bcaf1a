/*
 * Builds a one-line address form and checks every edit. address() passes the typed text through
 * InstanceChannel::webAddress. An empty result disables OK and, unless the box is blank, shows a
 * hint. OK emits addressEntered with the normalised address before accepting, and the dialog
 * deletes itself on close. Two static helpers serve other callers: addressesIn collects web
 * addresses from dropped or pasted data, and isMonitoredType matches an address against a list of
 * file endings or a playlist check.
 */
#include "ui/NewAddressDialog.h"

#include "monitor/PlaylistDetection.h"
#include "platform/InstanceChannel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

const QString NewAddressDialog::Caption = QStringLiteral("New download");

NewAddressDialog::NewAddressDialog(const QString& address, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("NewAddressDialog"));
    setWindowTitle(Caption);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Address (http or https):"), this));
    txtAddress = new QLineEdit(address, this);
    txtAddress->setObjectName(QStringLiteral("txtAddress"));
    txtAddress->setMinimumWidth(420);
    txtAddress->setPlaceholderText(QStringLiteral("https://"));
    layout->addWidget(txtAddress);
    lblHint = new QLabel(this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    layout->addWidget(lblHint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    CmdOk = new QPushButton(QStringLiteral("OK"), this);
    CmdOk->setObjectName(QStringLiteral("CmdOk"));
    CmdOk->setDefault(true);
    CmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    buttons->addWidget(CmdOk);
    buttons->addWidget(CmdCancel);
    layout->addLayout(buttons);
    connect(txtAddress, &QLineEdit::textChanged, this, &NewAddressDialog::textChanged);
    connect(CmdOk, &QPushButton::clicked, this, &NewAddressDialog::take);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    txtAddress->selectAll();
    // Run once by hand, because the starting text was set before the connection existed, so OK and
    // the hint would otherwise not match it.
    textChanged();
}

QString NewAddressDialog::address() const {
    return InstanceChannel::webAddress(txtAddress->text());
}

void NewAddressDialog::textChanged() {
    const bool valid = !address().isEmpty();
    CmdOk->setEnabled(valid);
    // A blank box gets no hint; only non-blank text that webAddress turns down does.
    lblHint->setText(valid || txtAddress->text().trimmed().isEmpty()
                         ? QString()
                         : QStringLiteral("This is no http or https address."));
}

void NewAddressDialog::take() {
    const QString entered = address();
    // Text that is no address emits nothing and leaves the dialog open.
    if (entered.isEmpty())
        return;
    emit addressEntered(entered);
    accept();
}

QStringList NewAddressDialog::addressesIn(const QMimeData* data) {
    QStringList addresses;
    if (!data)
        return addresses;
    // Links are read first, each in its encoded form. An address that repeats after normalising is
    // kept only once.
    for (const QUrl& url : data->urls()) {
        const QString address = InstanceChannel::webAddress(QString::fromUtf8(url.toEncoded()));
        if (!address.isEmpty() && !addresses.contains(address))
            addresses << address;
    }
    // Lines of text are read only when no link gave an address, so data that carries both is not
    // counted twice.
    if (addresses.isEmpty() && data->hasText()) {
        for (const QString& line : data->text().split(u'\n', Qt::SkipEmptyParts)) {
            const QString address = InstanceChannel::webAddress(line);
            if (!address.isEmpty() && !addresses.contains(address))
                addresses << address;
        }
    }
    return addresses;
}

bool NewAddressDialog::isMonitoredType(const QString& address, const QString& fileTypes) {
    if (PlaylistDetection::isPlaylistAddress(address))
        return true;
    const QString name = QUrl(address).path().section(u'/', -1).toLower();
    const int dot = name.lastIndexOf(u'.');
    // A name with no dot never matches. The compared ending includes the dot, so each list entry
    // must include it too.
    return dot >= 0 && fileTypes.toLower().split(u';', Qt::SkipEmptyParts).contains(name.mid(dot));
}
