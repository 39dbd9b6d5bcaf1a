#include "download/DashManifest.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The manifest as a small element tree: MPDs are short, and inheritance between levels is far
// simpler to follow on a tree than while streaming.
struct Node {
    QString name;
    QHash<QString, QString> attributes;
    QString text;
    std::vector<std::unique_ptr<Node>> children;

    QList<const Node*> all(QStringView childName) const {
        QList<const Node*> found;
        for (const auto& child : children) {
            if (child->name == childName)
                found.append(child.get());
        }
        return found;
    }
    const Node* first(QStringView childName) const {
        for (const auto& child : children) {
            if (child->name == childName)
                return child.get();
        }
        return nullptr;
    }
    QString attribute(const QString& key) const { return attributes.value(key); }
    bool has(const QString& key) const { return attributes.contains(key); }
};

constexpr int MaxDepth = 32;
constexpr int MaxNodes = 400000;

std::unique_ptr<Node> readTree(const QByteArray& text, QString& error) {
    QXmlStreamReader reader(text);
    std::unique_ptr<Node> root;
    std::vector<Node*> stack;
    int nodes = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++nodes > MaxNodes || int(stack.size()) >= MaxDepth) {
                error = QStringLiteral("manifest too large");
                return nullptr;
            }
            auto node = std::make_unique<Node>();
            node->name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->attributes.insert(a.name().toString(), a.value().toString());
            Node* raw = node.get();
            if (stack.empty()) {
                if (root) {
                    error = QStringLiteral("bad manifest");
                    return nullptr;
                }
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty())
                stack.pop_back();
        } else if (token == QXmlStreamReader::Characters && !stack.empty()) {
            if (stack.back()->text.size() < 8192)
                stack.back()->text += reader.text().left(8192);
        }
    }
    if (reader.hasError() || !root) {
        error = QStringLiteral("bad manifest");
        return nullptr;
    }
    return root;
}

QUrl withBase(const QUrl& base, const Node* node) {
    const Node* baseUrl = node ? node->first(u"BaseURL") : nullptr;
    if (!baseUrl)
        return base;
    return base.resolved(QUrl(baseUrl->text.trimmed(), QUrl::TolerantMode));
}

bool hasProtection(const Node* node) {
    return node && node->first(u"ContentProtection") != nullptr;
}

// "100-199" into offset and length.
bool parseRange(const QString& text, qint64& offset, qint64& length) {
    const qsizetype dash = text.indexOf(u'-');
    if (dash <= 0)
        return false;
    bool okFirst = false;
    bool okLast = false;
    const qint64 first = text.left(dash).trimmed().toLongLong(&okFirst);
    const qint64 last = text.mid(dash + 1).trimmed().toLongLong(&okLast);
    if (!okFirst || !okLast || first < 0 || last < first || last > (qint64(1) << 50))
        return false;
    offset = first;
    length = last - first + 1;
    return true;
}

// One identifier of a template with its optional width ("$Number%05d$").
bool substitute(QString& out, const QString& pattern, const QString& id, qint64 number, qint64 time,
                qint64 bandwidth) {
    out.clear();
    qsizetype i = 0;
    while (i < pattern.size()) {
        const qsizetype open = pattern.indexOf(u'$', i);
        if (open < 0) {
            out += pattern.mid(i);
            break;
        }
        out += pattern.mid(i, open - i);
        const qsizetype close = pattern.indexOf(u'$', open + 1);
        if (close < 0)
            return false;
        const QString name = pattern.mid(open + 1, close - open - 1);
        i = close + 1;
        if (name.isEmpty()) {
            out += u'$';
            continue;
        }
        if (name == u"RepresentationID") {
            out += id;
            continue;
        }
        QString identifier = name;
        int width = 1;
        const qsizetype percent = name.indexOf(u'%');
        if (percent >= 0) {
            identifier = name.left(percent);
            static const QRegularExpression format(QStringLiteral("^%0?(\\d{1,2})d$"));
            const QRegularExpressionMatch match = format.match(name.mid(percent));
            if (!match.hasMatch())
                return false;
            width = match.captured(1).toInt();
        }
        qint64 value = 0;
        if (identifier == u"Number")
            value = number;
        else if (identifier == u"Time")
            value = time;
        else if (identifier == u"Bandwidth")
            value = bandwidth;
        else
            return false;
        out += QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    }
    return true;
}

// Segment information inherited from the adaptation set, overridden by the representation.
struct SegmentInfo {
    const Node* templ = nullptr;
    const Node* templOuter = nullptr;
    const Node* list = nullptr;
    const Node* listOuter = nullptr;
    const Node* base = nullptr;

    QString templateAttribute(const QString& key) const {
        if (templ && templ->has(key))
            return templ->attribute(key);
        return templOuter ? templOuter->attribute(key) : QString();
    }
    const Node* timeline() const {
        const Node* own = templ ? templ->first(u"SegmentTimeline") : nullptr;
        return own ? own : (templOuter ? templOuter->first(u"SegmentTimeline") : nullptr);
    }
    QString listAttribute(const QString& key) const {
        if (list && list->has(key))
            return list->attribute(key);
        return listOuter ? listOuter->attribute(key) : QString();
    }
};

} // namespace

// Reads one representation into the manifest: what it is, then its segments from a template, a
// list or a single file. A step that finds it unusable says why in the manifest's error and
// returns false.
class DashReader {
public:
    static bool representation(DashManifest& manifest, const Node* set, const Node* rep,
                               const QUrl& setBase, double periodDuration);

private:
    using Representation = DashManifest::Representation;
    using Segment = DashManifest::Segment;

    DashReader(DashManifest& manifest, const QUrl& base, double periodDuration)
        : mManifest(manifest), mBase(base), mPeriodDuration(periodDuration) {}

    // False for a track that is no part of a joined file.
    static bool describe(Representation& out, const Node* set, const Node* rep);
    bool fail(const char* reason) {
        mManifest.mError = QString::fromLatin1(reason);
        return false;
    }
    bool add(const Segment& segment);
    QUrl address(const QString& reference) const {
        return mBase.resolved(QUrl(reference, QUrl::TolerantMode));
    }

    bool fromTemplate(const SegmentInfo& info);
    bool templateTimeline(const Node* timeline, const QString& media, qint64 timescale,
                          qint64 number);
    bool templateDuration(const SegmentInfo& info, const QString& media, qint64 timescale,
                          qint64 number);
    bool fromList(const SegmentInfo& info);
    bool listLengths(const Node* timeline, qsizetype entries, qint64 timescale,
                     QList<double>& lengths);
    bool listInitialization(const Node* list, const SegmentInfo& info);
    bool fromSingleFile(const Node* set, const Node* rep, const SegmentInfo& info);
    bool check();

    DashManifest& mManifest;
    const QUrl mBase;
    const double mPeriodDuration;
    Representation mOut;
};

namespace {

// The representation's own attribute, else the adaptation set's.
QString inherited(const Node* set, const Node* rep, const QString& key) {
    return rep->has(key) ? rep->attribute(key) : set->attribute(key);
}

// A timescale attribute: 1 when absent; false when malformed.
bool readTimescale(const QString& text, qint64& timescale) {
    bool ok = true;
    timescale = text.isEmpty() ? 1 : text.toLongLong(&ok);
    return ok && timescale > 0;
}

} // namespace

bool DashReader::representation(DashManifest& manifest, const Node* set, const Node* rep,
                                const QUrl& setBase, double periodDuration) {
    DashReader reader(manifest, withBase(setBase, rep), periodDuration);
    if (!describe(reader.mOut, set, rep))
        return true;
    SegmentInfo info;
    info.templ = rep->first(u"SegmentTemplate");
    info.templOuter = set->first(u"SegmentTemplate");
    info.list = rep->first(u"SegmentList");
    info.listOuter = set->first(u"SegmentList");
    info.base = rep->first(u"SegmentBase");

    bool ok = false;
    if (info.templ || info.templOuter)
        ok = reader.fromTemplate(info);
    else if (info.list || info.listOuter)
        ok = reader.fromList(info);
    else
        ok = reader.fromSingleFile(set, rep, info);
    if (!ok || !reader.check())
        return false;
    manifest.mRepresentations.append(reader.mOut);
    return true;
}

bool DashReader::describe(Representation& out, const Node* set, const Node* rep) {
    out.id = rep->attribute(QStringLiteral("id"));
    out.bandwidth = rep->attribute(QStringLiteral("bandwidth")).toLongLong();
    const int width = inherited(set, rep, QStringLiteral("width")).toInt();
    const int height = inherited(set, rep, QStringLiteral("height")).toInt();
    if (width > 0 && height > 0)
        out.resolution = QSize(width, height);
    out.codecs = inherited(set, rep, QStringLiteral("codecs"));
    out.mimeType = inherited(set, rep, QStringLiteral("mimeType"));
    const QString contentType = inherited(set, rep, QStringLiteral("contentType"));
    // Subtitles and thumbnail pictures are no part of a joined file; taken for a picture
    // track they would be downloaded in its place.
    if (contentType == u"text" || contentType == u"image" || out.mimeType.startsWith(u"text/") ||
        out.mimeType.startsWith(u"image/") || out.mimeType == u"application/ttml+xml" ||
        out.codecs.startsWith(u"stpp") || out.codecs.startsWith(u"wvtt"))
        return false;
    if (contentType == u"video" || out.mimeType.startsWith(u"video/"))
        out.kind = DashManifest::Kind::Video;
    else if (contentType == u"audio" || out.mimeType.startsWith(u"audio/"))
        out.kind = DashManifest::Kind::Audio;
    return true;
}

bool DashReader::add(const Segment& segment) {
    if (mOut.segments.size() >= DashManifest::MaxSegments)
        return false;
    mOut.segments.append(segment);
    return true;
}

bool DashReader::fromTemplate(const SegmentInfo& info) {
    const QString media = info.templateAttribute(QStringLiteral("media"));
    if (media.isEmpty())
        return fail("template without media address");
    qint64 timescale = 1;
    if (!readTimescale(info.templateAttribute(QStringLiteral("timescale")), timescale))
        return fail("bad timescale");
    qint64 number = 1;
    if (!info.templateAttribute(QStringLiteral("startNumber")).isEmpty()) {
        bool ok = false;
        number = info.templateAttribute(QStringLiteral("startNumber")).toLongLong(&ok);
        if (!ok || number < 0 || number > (qint64(1) << 50))
            return fail("bad start number");
    }
    const QString init = info.templateAttribute(QStringLiteral("initialization"));
    if (!init.isEmpty()) {
        QString reference;
        if (!substitute(reference, init, mOut.id, number, 0, mOut.bandwidth))
            return fail("bad template");
        mOut.initialization.uri = address(reference);
    }
    if (const Node* timeline = info.timeline())
        return templateTimeline(timeline, media, timescale, number);
    return templateDuration(info, media, timescale, number);
}

bool DashReader::templateTimeline(const Node* timeline, const QString& media, qint64 timescale,
                                  qint64 number) {
    bool ok = true;
    qint64 time = 0;
    QString reference;
    const QList<const Node*> entries = timeline->all(u"S");
    for (qsizetype e = 0; e < entries.size(); ++e) {
        const Node* s = entries[e];
        if (s->has(QStringLiteral("t"))) {
            time = s->attribute(QStringLiteral("t")).toLongLong(&ok);
            if (!ok || time < 0 || time > (qint64(1) << 60))
                return fail("bad timeline");
        }
        const qint64 d = s->attribute(QStringLiteral("d")).toLongLong(&ok);
        if (!ok || d <= 0 || d > (qint64(1) << 50))
            return fail("bad timeline");
        qint64 repeat = 0;
        if (s->has(QStringLiteral("r"))) {
            repeat = s->attribute(QStringLiteral("r")).toLongLong(&ok);
            if (!ok || repeat < -1)
                return fail("bad timeline");
        }
        if (repeat == -1) {
            // Until the next entry's start, or the end of the period.
            qint64 end = 0;
            if (e + 1 < entries.size() && entries[e + 1]->has(QStringLiteral("t")))
                end = entries[e + 1]->attribute(QStringLiteral("t")).toLongLong();
            else
                end = qint64(mPeriodDuration * double(timescale));
            repeat = end > time ? (end - time + d - 1) / d - 1 : 0;
        }
        if (repeat >= DashManifest::MaxSegments)
            return fail("too many segments");
        for (qint64 r = 0; r <= repeat; ++r) {
            if (!substitute(reference, media, mOut.id, number, time, mOut.bandwidth))
                return fail("bad template");
            Segment segment;
            segment.uri = address(reference);
            segment.duration = double(d) / double(timescale);
            if (!add(segment))
                return fail("too many segments");
            ++number;
            time += d;
        }
    }
    return true;
}

bool DashReader::templateDuration(const SegmentInfo& info, const QString& media, qint64 timescale,
                                  qint64 number) {
    bool ok = false;
    const qint64 d = info.templateAttribute(QStringLiteral("duration")).toLongLong(&ok);
    if (!ok || d <= 0)
        return fail("template without duration");
    if (mPeriodDuration <= 0)
        return fail("manifest without duration");
    const double length = double(d) / double(timescale);
    const double count = std::ceil(mPeriodDuration / length - 1e-9);
    if (count > DashManifest::MaxSegments)
        return fail("too many segments");
    double left = mPeriodDuration;
    QString reference;
    for (qint64 k = 0; k < qint64(count); ++k) {
        if (!substitute(reference, media, mOut.id, number, qint64(k) * d, mOut.bandwidth))
            return fail("bad template");
        Segment segment;
        segment.uri = address(reference);
        segment.duration = std::min(length, left);
        left -= segment.duration;
        mOut.segments.append(segment);
        ++number;
    }
    return true;
}

bool DashReader::fromList(const SegmentInfo& info) {
    const Node* list = info.list ? info.list : info.listOuter;
    qint64 timescale = 1;
    if (!readTimescale(info.listAttribute(QStringLiteral("timescale")), timescale))
        return fail("bad timescale");
    const double length =
        info.listAttribute(QStringLiteral("duration")).toLongLong() / double(timescale);
    // A timeline gives each listed segment its own length.
    const Node* timeline = list->first(u"SegmentTimeline");
    if (!timeline && info.listOuter)
        timeline = info.listOuter->first(u"SegmentTimeline");
    const QList<const Node*> entries = list->all(u"SegmentURL");
    QList<double> lengths;
    if (timeline && !listLengths(timeline, entries.size(), timescale, lengths))
        return false;
    // Listed segments past the end of the period are not part of the presentation.
    qsizetype count = entries.size();
    if (timeline)
        count = lengths.size();
    else if (length > 0 && mPeriodDuration > 0)
        count = std::min(count, qsizetype(std::ceil(mPeriodDuration / length - 1e-9)));
    if (!listInitialization(list, info))
        return false;
    double left = mPeriodDuration;
    for (qsizetype k = 0; k < count; ++k) {
        const Node* entry = entries[k];
        Segment segment;
        const QString media = entry->attribute(QStringLiteral("media"));
        segment.uri = media.isEmpty() ? mBase : address(media);
        if (entry->has(QStringLiteral("mediaRange")) &&
            !parseRange(entry->attribute(QStringLiteral("mediaRange")), segment.offset,
                        segment.length))
            return fail("bad byte range");
        if (timeline)
            segment.duration = lengths[k];
        else
            segment.duration = mPeriodDuration > 0 ? std::min(length, left) : length;
        left -= segment.duration;
        if (!add(segment))
            return fail("too many segments");
    }
    if (mOut.segments.isEmpty())
        return fail("segment list without segments");
    return true;
}

bool DashReader::listLengths(const Node* timeline, qsizetype entries, qint64 timescale,
                             QList<double>& lengths) {
    for (const Node* s : timeline->all(u"S")) {
        bool ok = false;
        const qint64 d = s->attribute(QStringLiteral("d")).toLongLong(&ok);
        if (!ok || d <= 0 || d > (qint64(1) << 50))
            return fail("bad timeline");
        qint64 repeat = s->attribute(QStringLiteral("r")).toLongLong();
        // -1: as far as the list goes.
        if (repeat < 0)
            repeat = entries;
        for (qint64 r = 0; r <= repeat && lengths.size() < entries; ++r)
            lengths.append(double(d) / double(timescale));
    }
    return true;
}

bool DashReader::listInitialization(const Node* list, const SegmentInfo& info) {
    const Node* init = list->first(u"Initialization");
    if (!init && info.listOuter)
        init = info.listOuter->first(u"Initialization");
    if (!init)
        return true;
    const QString source = init->attribute(QStringLiteral("sourceURL"));
    mOut.initialization.uri = source.isEmpty() ? mBase : address(source);
    if (init->has(QStringLiteral("range")) &&
        !parseRange(init->attribute(QStringLiteral("range")), mOut.initialization.offset,
                    mOut.initialization.length))
        return fail("bad byte range");
    return true;
}

bool DashReader::fromSingleFile(const Node* set, const Node* rep, const SegmentInfo& info) {
    // SegmentBase, or a BaseURL alone: the representation is one file.
    if (!rep->first(u"BaseURL") && !set->first(u"BaseURL") && !info.base)
        return fail("representation without address");
    Segment segment;
    segment.uri = mBase;
    segment.duration = std::max(0.0, mPeriodDuration);
    mOut.segments.append(segment);
    return true;
}

bool DashReader::check() {
    if (mOut.segments.isEmpty())
        return fail("representation without segments");
    for (const Segment& segment : mOut.segments) {
        if (!segment.uri.isValid() || segment.uri.isEmpty())
            return fail("bad segment address");
    }
    return true;
}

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
    std::unique_ptr<Node> root = readTree(text, manifest.mError);
    if (!root)
        return manifest;
    if (root->name != u"MPD") {
        manifest.mError = QStringLiteral("not a DASH manifest");
        return manifest;
    }
    if (root->attribute(QStringLiteral("type")) == u"dynamic") {
        manifest.mError = QStringLiteral("live DASH stream");
        return manifest;
    }
    // The periods of one stream may differ in their tracks and initialisation sections: read
    // as the first alone, the file would end early.
    if (root->all(u"Period").size() > 1) {
        manifest.mError = QStringLiteral("multi-period DASH stream");
        return manifest;
    }
    double duration = -1;
    if (root->has(QStringLiteral("mediaPresentationDuration")))
        duration = parseDuration(root->attribute(QStringLiteral("mediaPresentationDuration")));
    const Node* period = root->first(u"Period");
    if (!period) {
        manifest.mError = QStringLiteral("manifest without period");
        return manifest;
    }
    if (period->has(QStringLiteral("duration"))) {
        const double own = parseDuration(period->attribute(QStringLiteral("duration")));
        if (own > 0)
            duration = own;
    }
    const QUrl periodBase = withBase(withBase(base, root.get()), period);
    for (const Node* set : period->all(u"AdaptationSet")) {
        if (hasProtection(set)) {
            manifest.mError = QStringLiteral("protected stream");
            return manifest;
        }
        const QUrl setBase = withBase(periodBase, set);
        for (const Node* rep : set->all(u"Representation")) {
            if (hasProtection(rep)) {
                manifest.mError = QStringLiteral("protected stream");
                manifest.mRepresentations.clear();
                return manifest;
            }
            if (!DashReader::representation(manifest, set, rep, setBase, duration)) {
                manifest.mRepresentations.clear();
                return manifest;
            }
        }
    }
    if (manifest.mRepresentations.isEmpty()) {
        manifest.mError = QStringLiteral("manifest without representations");
        return manifest;
    }
    if (duration <= 0) {
        duration = 0;
        for (const Segment& segment : manifest.mRepresentations.front().segments)
            duration += segment.duration;
        if (!std::isfinite(duration) || duration < 0)
            duration = 0;
    }
    manifest.mDuration = duration;
    return manifest;
}

int DashManifest::bestAudio() const {
    int best = -1;
    for (qsizetype i = 0; i < mRepresentations.size(); ++i) {
        if (mRepresentations[i].kind == Kind::Audio &&
            (best < 0 || mRepresentations[i].bandwidth > mRepresentations[best].bandwidth))
            best = int(i);
    }
    return best;
}
