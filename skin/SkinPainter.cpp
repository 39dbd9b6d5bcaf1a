// Paints the application's pictures: the window background, the guide page, the tray
// states and the picture buttons (normal, hover, pressed, disabled).
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kBlue(0x5D, 0x8E, 0xE8);
const QColor kDeep(0x2B, 0x55, 0xA8);

bool save(const QImage& image, const QString& folder, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage background() {
    QImage image(800, 500, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, kDeep);
    sky.setColorAt(0.18, kBlue);
    sky.setColorAt(1, kBlue.lighter(125));
    p.fillRect(image.rect(), sky);
    // title band and navigation bar
    p.fillRect(QRect(0, 0, 800, 21), kDeep.darker(120));
    p.fillRect(QRect(0, 21, 800, 69), QColor(255, 255, 255, 28));
    // the tessellated motif the name comes from
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 8; ++col) {
            const double x = 500 + col * 38 + (row % 2) * 19;
            const double y = 92 + row * 9;
            QPainterPath tri;
            tri.moveTo(x, y);
            tri.lineTo(x + 19, y + 9);
            tri.lineTo(x - 19, y + 9);
            tri.closeSubpath();
            p.drawPath(tri);
        }
    }
    p.fillRect(QRect(24, 144, 756, 316), QColor(255, 255, 255, 60));
    return image;
}

QImage guide() {
    QImage image(754, 314, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // three steps: a browser plays, a clip is offered, a file is saved
    const QColor colours[3] = {kBlue, QColor(0x3C, 0xB3, 0x71), QColor(0xF2, 0x9E, 0x38)};
    for (int i = 0; i < 3; ++i) {
        const QRectF box(40 + i * 240, 80, 180, 150);
        p.setPen(QPen(colours[i].darker(130), 3));
        p.setBrush(colours[i].lighter(160));
        p.drawRoundedRect(box, 14, 14);
        if (i < 2) {
            p.setPen(QPen(kDeep, 6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(box.right() + 12, 155), QPointF(box.right() + 48, 155));
            p.drawLine(QPointF(box.right() + 36, 143), QPointF(box.right() + 48, 155));
            p.drawLine(QPointF(box.right() + 36, 167), QPointF(box.right() + 48, 155));
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kDeep);
    QPolygonF play({QPointF(110, 125), QPointF(160, 155), QPointF(110, 185)});
    p.drawPolygon(play);
    p.drawRect(QRectF(345, 120, 70, 70));
    p.drawRect(QRectF(600, 115, 40, 50));
    QPolygonF down({QPointF(585, 165), QPointF(655, 165), QPointF(620, 200)});
    p.drawPolygon(down);
    return image;
}

QImage trayIcon(bool active) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = active ? QColor(0x2E, 0xA0, 0x4F) : QColor(0x8A, 0x8A, 0x8A);
    p.setPen(QPen(base.darker(150), 2));
    p.setBrush(base);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(10, 12), QPointF(22, 12), QPointF(16, 22)}));
    p.drawRect(QRectF(13, 6, 6, 7));
    return image;
}

// state: 0 normal, 1 hover, 2 pressed, 3 disabled
QImage button(const QSize& size, int state, int glyph) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = state == 1 ? kBlue.lighter(130) : state == 2 ? kDeep : kBlue;
    if (state == 3)
        face = QColor(0xB0, 0xB8, 0xC8);
    p.setPen(QPen(face.darker(140), 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    p.setPen(QPen(Qt::white, size.height() > 30 ? 3 : 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF g = QRectF(QPointF(0, 0), QSizeF(size))
                         .adjusted(size.width() * 0.3, size.height() * 0.3, -size.width() * 0.3,
                                   -size.height() * 0.3);
    switch (glyph) {
    case 0: // minimise
        p.drawLine(g.bottomLeft(), g.bottomRight());
        break;
    case 1: // exit
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.bottomLeft(), g.topRight());
        break;
    default: { // navigation: a distinct bar count per button
        for (int i = 0; i <= glyph - 2; ++i) {
            const double y = g.top() + i * (g.height() / 6.0);
            p.drawLine(QPointF(g.left(), y), QPointF(g.right(), y));
        }
        break;
    }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skinpainter FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = save(background(), folder, QStringLiteral("bg_qorv.bmp"));
    ok &= save(guide(), folder, QStringLiteral("guide.png"));
    ok &= save(trayIcon(true), folder, QStringLiteral("tray_active.png"));
    ok &= save(trayIcon(false), folder, QStringLiteral("tray_inactive.png"));
    const char* states[4] = {"normal", "hover", "pressed", "disabled"};
    const struct {
        const char* name;
        QSize size;
        int glyph;
    } buttons[] = {
        {"minimize", {22, 21}, 0}, {"exit", {22, 21}, 1},    {"guide", {78, 69}, 2},
        {"download", {80, 69}, 3}, {"convert", {80, 69}, 4}, {"options", {80, 69}, 5},
        {"about", {80, 69}, 6},    {"sites", {80, 69}, 7},   {"start", {48, 48}, 2},
        {"stop", {48, 48}, 3},     {"delete", {48, 48}, 4},  {"location", {48, 48}, 5},
    };
    for (const auto& b : buttons)
        for (int s = 0; s < 4; ++s)
            ok &= save(
                button(b.size, s, b.glyph), folder,
                QStringLiteral("%1_%2.png").arg(QLatin1String(b.name), QLatin1String(states[s])));
    return ok ? 0 : 1;
}
