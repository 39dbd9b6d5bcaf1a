// The skin's pictures as the windows load them: every button state, tray state and the
// application icon is a drawn pictogram at 1x and 2x, and a picture button on a screen of
// device pixel ratio 2 draws the sharp picture, not the small one blown up.
#include "ui/PictureButton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSet>
#include <QTest>

namespace {

QString skinFile(const QString& name) {
    return QStringLiteral(TESSALY_APP_DIR "/skin/") + name;
}

const char* const kStates[] = {"normal", "hover", "pressed", "disabled"};

// The buttons with the size of their place in the windows and where the pictogram sits.
struct ButtonPicture {
    const char* name;
    QSize size;
    QRect content;
};
const ButtonPicture kButtons[] = {
    {"minimize", {22, 21}, {5, 5, 12, 12}},  {"exit", {22, 21}, {5, 5, 12, 12}},
    {"guide", {78, 69}, {23, 10, 32, 32}},   {"download", {80, 69}, {24, 10, 32, 32}},
    {"convert", {80, 69}, {24, 10, 32, 32}}, {"options", {80, 69}, {24, 10, 32, 32}},
    {"about", {80, 69}, {24, 10, 32, 32}},   {"sites", {80, 69}, {24, 10, 32, 32}},
    {"start", {48, 48}, {10, 10, 28, 28}},   {"stop", {48, 48}, {10, 10, 28, 28}},
    {"delete", {48, 48}, {10, 10, 28, 28}},  {"location", {48, 48}, {10, 10, 28, 28}},
};

QImage load(const QString& file) {
    return QImage(skinFile(file)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The 2x picture brought back to 1x by averaging each 2x2 block.
QImage halved(const QImage& image) {
    QImage half(image.size() / 2, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb c = image.pixel(2 * x + dx, 2 * y + dy);
                    sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c), sum[3] += qAlpha(c);
                }
            }
            half.setPixel(x, y, qRgba(sum[0] / 4, sum[1] / 4, sum[2] / 4, sum[3] / 4));
        }
    }
    return half;
}

double meanDifference(const QImage& a, const QImage& b) {
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) +
                     qAbs(qBlue(p) - qBlue(q)) + qAbs(qAlpha(p) - qAlpha(q));
        }
    }
    return total / (4.0 * a.width() * a.height());
}

// A pictogram has edges across as well as along: flat bars repeat one column all the way.
int changingColumns(const QImage& image, const QRect& area) {
    int count = 0;
    for (int x = area.left() + 1; x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (image.pixel(x, y) != image.pixel(x - 1, y)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

int colourCount(const QImage& image, const QRect& area) {
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Pixels where the picture is opaque and the drawn result has another colour.
int differingPixels(const QImage& expected, const QImage& drawn) {
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = expected.pixel(x, y), got = drawn.pixel(x, y);
            if (qAlpha(want) == 255 &&
                (qAbs(qRed(want) - qRed(got)) > 2 || qAbs(qGreen(want) - qGreen(got)) > 2 ||
                 qAbs(qBlue(want) - qBlue(got)) > 2))
                ++differing;
        }
    }
    return differing;
}

} // namespace

class tst_Skin : public QObject {
    Q_OBJECT
private slots:
    void pictogram_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("content");
        QTest::addColumn<bool>("doubled");
        for (const ButtonPicture& b : kButtons) {
            for (const char* state : kStates) {
                const QString file =
                    QStringLiteral("%1_%2").arg(QLatin1String(b.name), QLatin1String(state));
                QTest::newRow(qPrintable(file)) << file << b.size << b.content << true;
            }
        }
        QTest::newRow("tray_active")
            << "tray_active" << QSize(32, 32) << QRect(0, 0, 32, 32) << true;
        QTest::newRow("tray_inactive")
            << "tray_inactive" << QSize(32, 32) << QRect(0, 0, 32, 32) << true;
        QTest::newRow("tessaly") << "tessaly" << QSize(256, 256) << QRect(0, 0, 256, 256) << false;
    }

    void pictogram() {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QRect, content);
        QFETCH(bool, doubled);
        const QImage one = load(file + QStringLiteral(".png"));
        QVERIFY2(!one.isNull(), qPrintable(file));
        // The windows place each button at exactly this size: anything else is stretched.
        QCOMPARE(one.size(), size);
        QVERIFY2(colourCount(one, content) >= 4, "a flat or two-colour picture");
        // Minimise is a bar by design; every other pictogram is more than bars.
        if (!file.startsWith(QLatin1String("minimize")))
            QVERIFY2(changingColumns(one, content) >= content.width() / 3, "no drawn shape");
        if (!doubled)
            return;
        const QImage two = load(file + QStringLiteral("@2x.png"));
        QVERIFY2(!two.isNull(), qPrintable(file + QStringLiteral("@2x")));
        QCOMPARE(two.size(), size * 2);
        // The same pictogram in the same place as at 1x.
        const double difference = meanDifference(halved(two), one);
        QVERIFY2(difference < 6, qPrintable(QString::number(difference)));
    }

    // Each button and each of its states has a picture of its own.
    void picturesAreDistinct() {
        QSet<QByteArray> seen;
        for (const ButtonPicture& b : kButtons) {
            for (const char* state : kStates) {
                const QImage image = load(
                    QStringLiteral("%1_%2.png").arg(QLatin1String(b.name), QLatin1String(state)));
                const QByteArray bits(reinterpret_cast<const char*>(image.constBits()),
                                      image.sizeInBytes());
                QVERIFY2(!seen.contains(bits), b.name);
                seen.insert(bits);
            }
        }
        QVERIFY(load(QStringLiteral("tray_active.png")) !=
                load(QStringLiteral("tray_inactive.png")));
        QVERIFY(QFile::exists(skinFile(QStringLiteral("tessaly.svg"))));
    }

    void sharpAtRatioTwo_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("state");
        QTest::newRow("normal") << "start"
                                << "normal";
        QTest::newRow("pressed") << "delete"
                                 << "pressed";
        QTest::newRow("disabled") << "location"
                                  << "disabled";
    }

    void sharpAtRatioTwo() {
        QFETCH(QString, skin);
        QFETCH(QString, state);
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        QDir::setCurrent(QStringLiteral(TESSALY_APP_DIR));
        PictureButton button(skin, QString());
        QCOMPARE(button.sizeHint(), QSize(48, 48));
        button.resize(button.sizeHint());
        if (state == QLatin1String("pressed"))
            button.setDown(true);
        else if (state == QLatin1String("disabled"))
            button.setEnabled(false);
        const QImage shot =
            button.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = load(skin + u'_' + state + QStringLiteral("@2x.png"));
        QCOMPARE(shot.size(), expected.size());
        QCOMPARE(differingPixels(expected, shot), 0);
    }

    // The tray takes its pictures as an icon of the 1x file name; the "@2x" sibling must be
    // what it shows on a dense screen.
    void trayIconSharpAtRatioTwo() {
        const QIcon icon(skinFile(QStringLiteral("tray_active.png")));
        const QImage drawn = icon.pixmap(QSize(32, 32), 2.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = load(QStringLiteral("tray_active@2x.png"));
        QCOMPARE(drawn.size(), expected.size());
        QCOMPARE(differingPixels(expected, drawn), 0);
    }
};

int main(int argc, char** argv) {
    // The screen of a high-density display, for the button test.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    tst_Skin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_skin.moc"
