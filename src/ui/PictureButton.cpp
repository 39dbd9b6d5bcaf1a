/*
 * Draws a button from per-state pictures that are loaded once in the constructor, and falls back
 * to a filled rectangle when a state has no picture. state() turns the enabled, down, checked and
 * hover flags into one of four states. picture() picks the @2x or the plain pixmap of that state
 * for the screen's pixel ratio. paintEvent stretches it over the whole widget and writes the
 * caption along the bottom. enterEvent and leaveEvent keep m_hover current and ask for a repaint.
 */
#include "ui/PictureButton.h"

#include <QPainter>

PictureButton::PictureButton(const QString& skinName, const QString& caption, QWidget* parent)
    : QAbstractButton(parent) {
    setText(caption);
    setCheckable(false);
    const char* states[StateCount] = {"normal", "hover", "pressed", "disabled"};
    for (int i = 0; i < StateCount; ++i) {
        // For skin "exit" and i = 1 this gives skin/exit_hover. The order of the names must match
        // the State enum, since the index also serves as the state.
        const QString base = QStringLiteral("skin/%1_%2").arg(skinName, QLatin1String(states[i]));
        m_pictures[i].load(base + QStringLiteral(".png"));
        m_doublePictures[i].load(base + QStringLiteral("@2x.png"));
    }
    setCursor(Qt::PointingHandCursor);
}

QSize PictureButton::sizeHint() const {
    // Without a normal picture the hint is 80 by 24 pixels; the @2x picture is not consulted here.
    return m_pictures[Normal].isNull() ? QSize(80, 24) : m_pictures[Normal].size();
}

PictureButton::State PictureButton::state() const {
    if (!isEnabled())
        return Disabled;
    if (isDown() || isChecked())
        return Pressed;
    return m_hover ? Hover : Normal;
}

QPixmap PictureButton::picture(State state, qreal devicePixelRatio) const {
    // On a ratio above 1 the @2x picture comes first; otherwise, or when it is missing, the plain
    // one is used. The @2x one is the last resort, so a single picture of either kind serves every
    // screen.
    if (devicePixelRatio > 1 && !m_doublePictures[state].isNull())
        return m_doublePictures[state];
    if (!m_pictures[state].isNull())
        return m_pictures[state];
    return m_doublePictures[state];
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const State current = state();
    const QPixmap face = picture(current, devicePixelRatioF());
    if (!face.isNull()) {
        // Between ratios (1.5, say) the larger picture is scaled down, smoothly.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), face);
    } else {
        p.fillRect(rect(),
                   current == Pressed ? QColor(0x2B, 0x55, 0xA8) : QColor(0x5D, 0x8E, 0xE8));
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
