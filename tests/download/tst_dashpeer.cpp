// The DASH reader against a peer: the real manifests the npm package mpd-parser tests itself
// with, and the output its parser expects for them (fetched by the mpd_parser_package test).
// For every manifest we read, the representations (picture and sound: count, bandwidth,
// resolution) and each one's segments (count, total duration, first address) agree with the
// peer's; a manifest we refuse is listed with its reason, and only for a reason we mean.
#include "download/DashManifest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

namespace {

// That folder holds expected.json with the peer's parsed output per manifest name, and a
// manifests/ folder of .mpd files under the same names.
const QString PackageDir = QStringLiteral(TESSALY_MPD_PARSER_DIR);

// What we refuse to read, and mean to: the reason, and what the manifest then holds.
const QList<std::pair<QString, QByteArray>> Refusals = {
    {QStringLiteral("live DASH stream"), "type=\"dynamic\""},
    {QStringLiteral("multi-period DASH stream"), "</Period>"},
    {QStringLiteral("protected stream"), "<ContentProtection"}};

// One representation as the peer's JSON describes it, in the form the test compares.
struct Expected {
    QString group; // "video", "audio", "subtitles"
    QString name;
    qint64 bandwidth = 0;
    QSize resolution;
    int segments = 0;
    // Sum of the peer's segment durations, in seconds.
    double duration = 0;
    QString firstAddress;
    // Addressed by a segment index inside one file: the peer lists the segments only once it
    // has fetched the index.
    bool indexed = false;
};

// Top-level playlists become video entries; mediaGroups AUDIO and SUBTITLES nest group, then
// label, then playlists. NAME and BANDWIDTH go through QVariant, so a numeric name still becomes a
// string, for example 1 becomes "1".
QList<Expected> expectedOf(const QJsonObject& manifest) {
    QList<Expected> out;
    auto add = [&out](const QJsonObject& playlist, const QString& group) {
        const QJsonObject attributes = playlist["attributes"].toObject();
        Expected e;
        e.group = group;
        e.name = attributes["NAME"].toVariant().toString();
        e.bandwidth = attributes["BANDWIDTH"].toVariant().toLongLong();
        const QJsonObject resolution = attributes["RESOLUTION"].toObject();
        if (!resolution.isEmpty())
            e.resolution = QSize(resolution["width"].toInt(), resolution["height"].toInt());
        const QJsonArray segments = playlist["segments"].toArray();
        e.segments = int(segments.size());
        for (const QJsonValue& segment : segments)
            e.duration += segment.toObject()["duration"].toDouble();
        e.firstAddress = segments.first().toObject()["resolvedUri"].toString();
        // Indexed only when the peer has a sidx and listed no segments.
        e.indexed = playlist.contains("sidx") && segments.isEmpty();
        out.append(e);
    };
    for (const QJsonValue& playlist : manifest["playlists"].toArray())
        add(playlist.toObject(), QStringLiteral("video"));
    const QJsonObject groups = manifest["mediaGroups"].toObject();
    for (const auto& [type, group] : {std::pair{"AUDIO", "audio"}, {"SUBTITLES", "subtitles"}}) {
        const QJsonObject named = groups[QLatin1String(type)].toObject();
        for (const QJsonValue& labels : named) {
            const QJsonObject byLabel = labels.toObject();
            for (const QJsonValue& label : byLabel) {
                for (const QJsonValue& playlist : label.toObject()["playlists"].toArray())
                    add(playlist.toObject(), QLatin1String(group));
            }
        }
    }
    return out;
}

// A one-line summary for failure messages, with the total duration summed over the segments.
QString describe(const DashManifest::Representation& rep) {
    double total = 0;
    for (const DashManifest::Segment& segment : rep.segments)
        total += segment.duration;
    return QStringLiteral("%1 %2 bit/s %3x%4, %5 segments, %6 s")
        .arg(rep.id)
        .arg(rep.bandwidth)
        .arg(rep.resolution.width())
        .arg(rep.resolution.height())
        .arg(rep.segments.size())
        .arg(total);
}

} // namespace

class TestDashPeer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void manifests_data();
    void manifests();

private:
    QJsonObject m_expected;
};

void TestDashPeer::initTestCase() {
    QFile file(PackageDir + QStringLiteral("/expected.json"));
    // Skips rather than fails when the package has not been fetched.
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("the peer's manifests are not here: run the mpd_parser_package test first");
    m_expected = QJsonDocument::fromJson(file.readAll()).object();
    // At least ten entries, so an empty or cut-short file fails instead of passing with no rows.
    QVERIFY(m_expected.size() >= 10);
}

void TestDashPeer::manifests_data() {
    QTest::addColumn<QString>("name");
    // QtTest calls initTestCase before data functions, so the rows come from the loaded
    // expected.json keys.
    for (const QString& name : m_expected.keys())
        QTest::newRow(qPrintable(name)) << name;
}

void TestDashPeer::manifests() {
    QFETCH(QString, name);
    QFile file(PackageDir + QStringLiteral("/manifests/") + name + QStringLiteral(".mpd"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const DashManifest manifest =
        DashManifest::parse(text, QUrl(QStringLiteral("https://manifest.test/") + name + ".mpd"));
    const bool dynamic = text.contains("type=\"dynamic\"");
    if (!manifest.isValid()) {
        qInfo().noquote() << name << "refused:" << manifest.error();
        // A refusal counts only if its reason is listed and the text holds its mark; the
        // multi-period reason needs at least two "</Period>", so a one-period manifest refused as
        // multi-period fails.
        const auto meant = std::find_if(Refusals.cbegin(), Refusals.cend(), [&](const auto& r) {
            return r.first == manifest.error() &&
                   text.count(r.second) >= (r.first == u"multi-period DASH stream" ? 2 : 1);
        });
        QVERIFY2(meant != Refusals.cend(), qPrintable(manifest.error()));
        QVERIFY(manifest.representations().isEmpty());
        return;
    }
    QVERIFY2(!dynamic, "a live manifest was read as a finished one");

    const QJsonObject peer = m_expected[name].toObject();
    QList<Expected> expected = expectedOf(peer);
    // Subtitles are not part of a joined file: the reader leaves them out.
    for (const Expected& e : std::as_const(expected)) {
        if (e.group == u"subtitles")
            qInfo().noquote() << name << "left out: subtitles" << e.name;
    }
    // Removed after logging, so the counts compare only picture and sound.
    expected.removeIf([](const Expected& e) { return e.group == u"subtitles"; });

    QList<DashManifest::Representation> ours = manifest.representations();
    QStringList listed;
    for (const DashManifest::Representation& rep : ours)
        listed += describe(rep);
    // The counts are compared first; the match below then pairs each expected entry with one of
    // ours.
    QVERIFY2(ours.size() == expected.size(),
             qPrintable(QStringLiteral("%1 representations, the peer %2: %3")
                            .arg(ours.size())
                            .arg(expected.size())
                            .arg(listed.join(u"; "))));
    for (const Expected& e : std::as_const(expected)) {
        // Matched by name and bandwidth; each match is erased, so one representation cannot
        // satisfy two expected entries.
        const auto found = std::find_if(ours.begin(), ours.end(), [&](const auto& rep) {
            return rep.id == e.name && rep.bandwidth == e.bandwidth;
        });
        QVERIFY2(found != ours.end(), qPrintable(QStringLiteral("no representation %1 at %2: %3")
                                                     .arg(e.name)
                                                     .arg(e.bandwidth)
                                                     .arg(listed.join(u"; "))));
        const DashManifest::Representation rep = *found;
        ours.erase(found);
        const QString what = e.group + u' ' + describe(rep);
        QVERIFY2(rep.resolution == e.resolution, qPrintable(what));
        // The Audio kind must line up exactly with the peer's audio group.
        QCOMPARE(rep.kind == DashManifest::Kind::Audio, e.group == u"audio");
        double total = 0;
        for (const DashManifest::Segment& segment : rep.segments)
            total += segment.duration;
        if (e.indexed) {
            // One file, as long as the presentation.
            QVERIFY2(rep.segments.size() == 1, qPrintable(what));
            QVERIFY2(std::abs(total - peer["duration"].toDouble()) < 1e-3, qPrintable(what));
            continue;
        }
        QVERIFY2(rep.segments.size() == e.segments,
                 qPrintable(what + QStringLiteral(", the peer: %1 segments").arg(e.segments)));
        // The 1 ms tolerance absorbs differences in floating-point summation.
        QVERIFY2(std::abs(total - e.duration) < 1e-3,
                 qPrintable(what + QStringLiteral(", the peer: %1 s").arg(e.duration)));
        // Relative peer addresses resolve against a base this test does not share, so only
        // absolute http or https addresses are compared.
        if (e.firstAddress.startsWith(u"http"))
            QCOMPARE(rep.segments.front().uri.toString(), e.firstAddress);
    }
}

QTEST_GUILESS_MAIN(TestDashPeer)
#include "tst_dashpeer.moc"
