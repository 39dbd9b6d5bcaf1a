#include "ui/PictureButton.h"

#include <QPainter>

PictureButton::PictureButton(const QString& skinName, const QString& caption, QWidget* parent)
    : QAbstractButton(parent) {
    setText(caption);
    setCheckable(false);
    const char* states[4] = {"normal", "hover", "pressed", "disabled"};
    for (int i = 0; i < 4; ++i)
        m_pictures[i].load(
            QStringLiteral("skin/%1_%2.png").arg(skinName, QLatin1String(states[i])));
    setCursor(Qt::PointingHandCursor);
}

QSize PictureButton::sizeHint() const {
    return m_pictures[0].isNull() ? QSize(80, 24) : m_pictures[0].size();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    int state = 0;
    if (!isEnabled())
        state = 3;
    else if (isDown() || isChecked())
        state = 2;
    else if (m_hover)
        state = 1;
    if (!m_pictures[state].isNull()) {
        p.drawPixmap(rect(), m_pictures[state]);
    } else {
        p.fillRect(rect(), state == 2 ? QColor(0x2B, 0x55, 0xA8) : QColor(0x5D, 0x8E, 0xE8));
    }
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? Qt::white : Qt::lightGray);
        QRect r = rect().adjusted(2, 2, -2, -4);
        p.drawText(r, Qt::AlignHCenter | Qt::AlignBottom, text());
    }
}

void PictureButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}
