#include "download/DashManifestReader.h"

#include "download/DashManifestNode.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using Node = DashManifestNode;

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

} // namespace
// Segment information inherited from the adaptation set, overridden by the representation.
struct DashManifestReader::SegmentInfo {
    const DashManifestNode* templ = nullptr;
    const DashManifestNode* templOuter = nullptr;
    const DashManifestNode* list = nullptr;
    const DashManifestNode* listOuter = nullptr;
    const DashManifestNode* base = nullptr;

    QString templateAttribute(const QString& key) const {
        if (templ && templ->has(key))
            return templ->attribute(key);
        return templOuter ? templOuter->attribute(key) : QString();
    }
    const DashManifestNode* timeline() const {
        const DashManifestNode* own = templ ? templ->first(u"SegmentTimeline") : nullptr;
        return own ? own : (templOuter ? templOuter->first(u"SegmentTimeline") : nullptr);
    }
    QString listAttribute(const QString& key) const {
        if (list && list->has(key))
            return list->attribute(key);
        return listOuter ? listOuter->attribute(key) : QString();
    }
};

bool DashManifestReader::representation(DashManifest& manifest, const Node* set, const Node* rep,
                                        const QUrl& setBase, double periodDuration) {
    DashManifestReader reader(manifest, DashManifestNode::withBase(setBase, rep), periodDuration);
    if (!describe(reader.m_out, set, rep))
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
    manifest.m_representations.append(reader.m_out);
    return true;
}

bool DashManifestReader::describe(Representation& out, const Node* set, const Node* rep) {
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

bool DashManifestReader::add(const Segment& segment) {
    if (m_out.segments.size() >= DashManifest::MaxSegments)
        return false;
    m_out.segments.append(segment);
    return true;
}

bool DashManifestReader::fromTemplate(const SegmentInfo& info) {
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
        if (!substitute(reference, init, m_out.id, number, 0, m_out.bandwidth))
            return fail("bad template");
        m_out.initialization.uri = address(reference);
    }
    if (const Node* timeline = info.timeline())
        return templateTimeline(timeline, media, timescale, number);
    return templateDuration(info, media, timescale, number);
}

bool DashManifestReader::templateTimeline(const Node* timeline, const QString& media,
                                          qint64 timescale, qint64 number) {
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
                end = qint64(m_periodDuration * double(timescale));
            repeat = end > time ? (end - time + d - 1) / d - 1 : 0;
        }
        if (repeat >= DashManifest::MaxSegments)
            return fail("too many segments");
        for (qint64 r = 0; r <= repeat; ++r) {
            if (!substitute(reference, media, m_out.id, number, time, m_out.bandwidth))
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

bool DashManifestReader::templateDuration(const SegmentInfo& info, const QString& media,
                                          qint64 timescale, qint64 number) {
    bool ok = false;
    const qint64 d = info.templateAttribute(QStringLiteral("duration")).toLongLong(&ok);
    if (!ok || d <= 0)
        return fail("template without duration");
    if (m_periodDuration <= 0)
        return fail("manifest without duration");
    const double length = double(d) / double(timescale);
    const double count = std::ceil(m_periodDuration / length - 1e-9);
    if (count > DashManifest::MaxSegments)
        return fail("too many segments");
    double left = m_periodDuration;
    QString reference;
    for (qint64 k = 0; k < qint64(count); ++k) {
        if (!substitute(reference, media, m_out.id, number, qint64(k) * d, m_out.bandwidth))
            return fail("bad template");
        Segment segment;
        segment.uri = address(reference);
        segment.duration = std::min(length, left);
        left -= segment.duration;
        m_out.segments.append(segment);
        ++number;
    }
    return true;
}

bool DashManifestReader::fromList(const SegmentInfo& info) {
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
    else if (length > 0 && m_periodDuration > 0)
        count = std::min(count, qsizetype(std::ceil(m_periodDuration / length - 1e-9)));
    if (!listInitialization(list, info))
        return false;
    double left = m_periodDuration;
    for (qsizetype k = 0; k < count; ++k) {
        const Node* entry = entries[k];
        Segment segment;
        const QString media = entry->attribute(QStringLiteral("media"));
        segment.uri = media.isEmpty() ? m_base : address(media);
        if (entry->has(QStringLiteral("mediaRange")) &&
            !parseRange(entry->attribute(QStringLiteral("mediaRange")), segment.offset,
                        segment.length))
            return fail("bad byte range");
        if (timeline)
            segment.duration = lengths[k];
        else
            segment.duration = m_periodDuration > 0 ? std::min(length, left) : length;
        left -= segment.duration;
        if (!add(segment))
            return fail("too many segments");
    }
    if (m_out.segments.isEmpty())
        return fail("segment list without segments");
    return true;
}

bool DashManifestReader::listLengths(const Node* timeline, qsizetype entries, qint64 timescale,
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

bool DashManifestReader::listInitialization(const Node* list, const SegmentInfo& info) {
    const Node* init = list->first(u"Initialization");
    if (!init && info.listOuter)
        init = info.listOuter->first(u"Initialization");
    if (!init)
        return true;
    const QString source = init->attribute(QStringLiteral("sourceURL"));
    m_out.initialization.uri = source.isEmpty() ? m_base : address(source);
    if (init->has(QStringLiteral("range")) &&
        !parseRange(init->attribute(QStringLiteral("range")), m_out.initialization.offset,
                    m_out.initialization.length))
        return fail("bad byte range");
    return true;
}

bool DashManifestReader::fromSingleFile(const Node* set, const Node* rep, const SegmentInfo& info) {
    // SegmentBase, or a BaseURL alone: the representation is one file.
    if (!rep->first(u"BaseURL") && !set->first(u"BaseURL") && !info.base)
        return fail("representation without address");
    Segment segment;
    segment.uri = m_base;
    segment.duration = std::max(0.0, m_periodDuration);
    m_out.segments.append(segment);
    return true;
}

bool DashManifestReader::check() {
    if (m_out.segments.isEmpty())
        return fail("representation without segments");
    for (const Segment& segment : m_out.segments) {
        if (!segment.uri.isValid() || segment.uri.isEmpty())
            return fail("bad segment address");
    }
    return true;
}
