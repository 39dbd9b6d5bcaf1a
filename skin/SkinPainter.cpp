// Paints the application's pictures: the window background, the guide page, the tray
// states, the application icon and the picture buttons (normal, hover, pressed, disabled), each
// button and tray picture also at twice the size ("@2x") for screens of device pixel ratio 2.
// The pictograms come from the SVG sources in skin/icons.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cstdio>
#include <memory>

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

// The monitor's tray picture is the application's mark; switched off it is the same mark
// greyed and faded, so the two read as one program in two states.
QImage trayIcon(QSvgRenderer& mark, bool active, int scale) {
    QImage image(32 * scale, 32 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        mark.render(&p, QRectF(image.rect()));
    }
    if (active)
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 96 + qGray(line[x]) * 100 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 9 / 10);
        }
    }
    return image;
}

QImage applicationIcon(QSvgRenderer& mark, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    mark.render(&p, QRectF(image.rect()));
    return image;
}

enum State { Normal, Hover, Pressed, Disabled, StateCount };
const char* const kStateNames[StateCount] = {"normal", "hover", "pressed", "disabled"};

// The button's face in one state, at 1x coordinates on a painter already scaled.
void paintFace(QPainter& p, const QSize& size, State state) {
    QColor face = state == Hover ? kBlue.lighter(130) : state == Pressed ? kDeep : kBlue;
    if (state == Disabled)
        face = QColor(0xB0, 0xB8, 0xC8);
    p.setPen(QPen(face.darker(140), 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
}

// The pictogram is drawn white in its source and coloured here, so one source serves every
// state: a shadow gives it depth on the live faces, a pressed button sinks it by a pixel, a
// disabled one washes it out.
QImage tinted(const QImage& glyph, const QColor& colour) {
    QImage copy = glyph;
    QPainter p(&copy);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(copy.rect(), colour);
    return copy;
}

QImage button(const QSize& size, const QRectF& glyphArea, QSvgRenderer& glyphSource, State state,
              int scale) {
    QImage glyph(size * scale, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter p(&glyph);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        glyphSource.render(&p, glyphArea.translated(0, state == Pressed ? 1 : 0));
    }
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    paintFace(p, size, state);
    p.resetTransform();
    if (state == Disabled) {
        p.drawImage(0, 0, tinted(glyph, QColor(0xEE, 0xF1, 0xF6)));
    } else {
        p.drawImage(0, scale, tinted(glyph, QColor(0x14, 0x2C, 0x5E, 110)));
        p.drawImage(0, 0, glyph);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A review sheet: every button in every state at 1x and 2x over the window's own colours,
// then the tray states and the application icon.
QImage overview(const QString& folder, const QStringList& names) {
    // Every picture pixel for pixel: the reader would give an "@2x" file half its size.
    auto pixels = [](const QString& file) {
        QImage image(file);
        image.setDevicePixelRatio(1);
        return image;
    };
    auto picture = [&](const QString& name, int state, bool doubled) {
        return pixels(folder + u'/' + name + u'_' + QLatin1String(kStateNames[state]) +
                      (doubled ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
    };
    const int column = 268;
    int height = 256 + 30;
    for (const QString& name : names)
        height += picture(name, Normal, true).height() + 12;
    QImage sheet(StateCount * column + 20, height, QImage::Format_RGB32);
    QPainter p(&sheet);
    QLinearGradient sky(0, 0, 0, sheet.height());
    sky.setColorAt(0, kDeep);
    sky.setColorAt(1, kBlue.lighter(125));
    p.fillRect(sheet.rect(), sky);
    int y = 10;
    for (const QString& name : names) {
        for (int s = 0; s < StateCount; ++s) {
            const QImage one = picture(name, s, false);
            p.drawImage(10 + s * column, y, one);
            p.drawImage(10 + s * column + one.width() + 8, y, picture(name, s, true));
        }
        y += picture(name, Normal, true).height() + 12;
    }
    int x = 10;
    for (const char* tray : {"tray_active", "tray_inactive"}) {
        const QString base = folder + u'/' + QLatin1String(tray);
        p.drawImage(x, y, QImage(base + QStringLiteral(".png")));
        p.drawImage(x + 40, y, pixels(base + QStringLiteral("@2x.png")));
        x += 120;
    }
    p.drawImage(x, y, QImage(folder + QStringLiteral("/tessaly.png")));
    return sheet;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: skinpainter ICON_FOLDER OUTPUT_FOLDER [OVERVIEW_FILE]\n");
        return 2;
    }
    const QString icons = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    auto source = [&icons](const QString& name) {
        auto renderer =
            std::make_unique<QSvgRenderer>(icons + u'/' + name + QStringLiteral(".svg"));
        if (!renderer->isValid())
            std::fprintf(stderr, "cannot read the pictogram %s\n", qPrintable(name));
        return renderer;
    };

    bool ok = save(background(), folder, QStringLiteral("bg_qorv.bmp"));
    ok &= save(guide(), folder, QStringLiteral("guide.png"));

    const auto mark = source(QStringLiteral("tessaly"));
    ok &= mark->isValid();
    for (int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
        ok &= save(trayIcon(*mark, true, scale), folder, QStringLiteral("tray_active") + suffix);
        ok &= save(trayIcon(*mark, false, scale), folder, QStringLiteral("tray_inactive") + suffix);
    }
    ok &= save(applicationIcon(*mark, 256), folder, QStringLiteral("tessaly.png"));
    QFile::remove(folder + QStringLiteral("/tessaly.svg"));
    ok &= QFile::copy(icons + QStringLiteral("/tessaly.svg"),
                      folder + QStringLiteral("/tessaly.svg"));

    // Sizes are those of the windows' button geometry; navigation pictograms sit above the
    // caption the button writes at its foot.
    const QRectF title(5, 5, 12, 12), navigation(23, 10, 32, 32), job(10, 10, 28, 28);
    const struct {
        const char* name;
        QSize size;
        QRectF glyph;
    } buttons[] = {
        {"minimize", {22, 21}, title},
        {"maximize", {22, 21}, title},
        {"exit", {22, 21}, title},
        {"guide", {78, 69}, navigation},
        {"download", {80, 69}, navigation.translated(1, 0)},
        {"convert", {80, 69}, navigation.translated(1, 0)},
        {"options", {80, 69}, navigation.translated(1, 0)},
        {"about", {80, 69}, navigation.translated(1, 0)},
        {"sites", {80, 69}, navigation.translated(1, 0)},
        {"add", {48, 48}, job},
        {"start", {48, 48}, job},
        {"stop", {48, 48}, job},
        {"delete", {48, 48}, job},
        {"location", {48, 48}, job},
    };
    QStringList names;
    for (const auto& b : buttons) {
        const QString name = QLatin1String(b.name);
        names << name;
        const auto glyph = source(name);
        ok &= glyph->isValid();
        for (int s = 0; s < StateCount; ++s) {
            for (int scale : {1, 2}) {
                const QString file = QStringLiteral("%1_%2%3.png")
                                         .arg(name, QLatin1String(kStateNames[s]),
                                              scale == 1 ? QString() : QStringLiteral("@2x"));
                ok &= save(button(b.size, b.glyph, *glyph, State(s), scale), folder, file);
            }
        }
    }
    if (argc > 3)
        ok &= overview(folder, names).save(QString::fromLocal8Bit(argv[3]));
    return ok ? 0 : 1;
}
