#pragma once

#include "download/DashManifest.h"

#include <QList>
#include <QString>
#include <QUrl>

struct DashManifestNode;

// Reads one representation into the manifest: what it is, then its segments from a template, a
// list or a single file. A step that finds it unusable says why in the manifest's error and
// returns false.
class DashManifestReader {
public:
    static bool representation(DashManifest& manifest, const DashManifestNode* set,
                               const DashManifestNode* rep, const QUrl& setBase,
                               double periodDuration);

private:
    struct SegmentInfo;
    using Representation = DashManifest::Representation;
    using Segment = DashManifest::Segment;

    DashManifestReader(DashManifest& manifest, const QUrl& base, double periodDuration)
        : m_manifest(manifest), m_base(base), m_periodDuration(periodDuration) {}

    // False for a track that is no part of a joined file.
    static bool describe(Representation& out, const DashManifestNode* set,
                         const DashManifestNode* rep);
    bool fail(const char* reason) {
        m_manifest.m_error = QString::fromLatin1(reason);
        return false;
    }
    bool add(const Segment& segment);
    QUrl address(const QString& reference) const {
        return m_base.resolved(QUrl(reference, QUrl::TolerantMode));
    }

    bool fromTemplate(const SegmentInfo& info);
    bool templateTimeline(const DashManifestNode* timeline, const QString& media, qint64 timescale,
                          qint64 number);
    bool templateDuration(const SegmentInfo& info, const QString& media, qint64 timescale,
                          qint64 number);
    bool fromList(const SegmentInfo& info);
    bool listLengths(const DashManifestNode* timeline, qsizetype entries, qint64 timescale,
                     QList<double>& lengths);
    bool listInitialization(const DashManifestNode* list, const SegmentInfo& info);
    bool fromSingleFile(const DashManifestNode* set, const DashManifestNode* rep,
                        const SegmentInfo& info);
    bool check();

    DashManifest& m_manifest;
    const QUrl m_base;
    const double m_periodDuration;
    Representation m_out;
};
