#include "download/DashManifest.h"

#include "download/DashManifestNode.h"
#include "download/DashManifestReader.h"

#include <QRegularExpression>

#include <cmath>
#include <memory>

double DashManifest::parseDuration(const QString& text) {
    // Packagers write every field, "P0Y0M0DT0H0M16S"; a year and a month have no fixed length,
    // and are taken as 365 and 30 days, as players do.
    static const QRegularExpression pattern(QStringLiteral(
        "^P(?:(\\d+(?:\\.\\d+)?)Y)?(?:(\\d+(?:\\.\\d+)?)M)?(?:(\\d+(?:\\.\\d+)?)W)?(?:(\\d+(?:\\."
        "\\d+)?)D)?"
        "(?:T(?:(\\d+(?:\\.\\d+)?)H)?(?:(\\d+(?:\\.\\d+)?)M)?(?:(\\d+(?:\\.\\d+)?)S)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch() || text.trimmed() == u"P" || text.trimmed().endsWith(u'T'))
        return -1;
    const double days = match.captured(1).toDouble() * 365 + match.captured(2).toDouble() * 30 +
                        match.captured(3).toDouble() * 7 + match.captured(4).toDouble();
    const double hours = match.captured(5).toDouble();
    const double minutes = match.captured(6).toDouble();
    const double seconds = match.captured(7).toDouble();
    const double total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
    return std::isfinite(total) && total < 1e9 ? total : -1;
}

DashManifest DashManifest::parse(const QByteArray& text, const QUrl& base) {
    DashManifest manifest;
    std::unique_ptr<DashManifestNode> root = DashManifestNode::read(text, manifest.m_error);
    if (!root)
        return manifest;
    if (root->name != u"MPD") {
        manifest.m_error = QStringLiteral("not a DASH manifest");
        return manifest;
    }
    if (root->attribute(QStringLiteral("type")) == u"dynamic") {
        manifest.m_error = QStringLiteral("live DASH stream");
        return manifest;
    }
    // The periods of one stream may differ in their tracks and initialisation sections: read
    // as the first alone, the file would end early.
    if (root->all(u"Period").size() > 1) {
        manifest.m_error = QStringLiteral("multi-period DASH stream");
        return manifest;
    }
    double duration = -1;
    if (root->has(QStringLiteral("mediaPresentationDuration")))
        duration = parseDuration(root->attribute(QStringLiteral("mediaPresentationDuration")));
    const DashManifestNode* period = root->first(u"Period");
    if (!period) {
        manifest.m_error = QStringLiteral("manifest without period");
        return manifest;
    }
    if (period->has(QStringLiteral("duration"))) {
        const double own = parseDuration(period->attribute(QStringLiteral("duration")));
        if (own > 0)
            duration = own;
    }
    const QUrl periodBase =
        DashManifestNode::withBase(DashManifestNode::withBase(base, root.get()), period);
    for (const DashManifestNode* set : period->all(u"AdaptationSet")) {
        if (DashManifestNode::hasProtection(set)) {
            manifest.m_error = QStringLiteral("protected stream");
            return manifest;
        }
        const QUrl setBase = DashManifestNode::withBase(periodBase, set);
        for (const DashManifestNode* rep : set->all(u"Representation")) {
            if (DashManifestNode::hasProtection(rep)) {
                manifest.m_error = QStringLiteral("protected stream");
                manifest.m_representations.clear();
                return manifest;
            }
            if (!DashManifestReader::representation(manifest, set, rep, setBase, duration)) {
                manifest.m_representations.clear();
                return manifest;
            }
        }
    }
    if (manifest.m_representations.isEmpty()) {
        manifest.m_error = QStringLiteral("manifest without representations");
        return manifest;
    }
    if (duration <= 0) {
        duration = 0;
        for (const Segment& segment : manifest.m_representations.front().segments)
            duration += segment.duration;
        if (!std::isfinite(duration) || duration < 0)
            duration = 0;
    }
    manifest.m_duration = duration;
    return manifest;
}

int DashManifest::bestAudio() const {
    int best = -1;
    for (qsizetype i = 0; i < m_representations.size(); ++i) {
        if (m_representations[i].kind == Kind::Audio &&
            (best < 0 || m_representations[i].bandwidth > m_representations[best].bandwidth))
            best = int(i);
    }
    return best;
}
