#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <memory>
#include <vector>

// The manifest as a small element tree: MPDs are short, and inheritance between levels is far
// simpler to follow on a tree than while streaming.
struct DashManifestNode {
    QString name;
    QHash<QString, QString> attributes;
    QString text;
    std::vector<std::unique_ptr<DashManifestNode>> children;

    QList<const DashManifestNode*> all(QStringView childName) const {
        QList<const DashManifestNode*> found;
        for (const auto& child : children) {
            if (child->name == childName)
                found.append(child.get());
        }
        return found;
    }
    const DashManifestNode* first(QStringView childName) const {
        for (const auto& child : children) {
            if (child->name == childName)
                return child.get();
        }
        return nullptr;
    }
    QString attribute(const QString& key) const { return attributes.value(key); }
    bool has(const QString& key) const { return attributes.contains(key); }

    // The tree of a manifest's text; null, with error, when it is malformed or too large.
    static std::unique_ptr<DashManifestNode> read(const QByteArray& text, QString& error);
    // base, resolved against the BaseURL of node (which may be null).
    static QUrl withBase(const QUrl& base, const DashManifestNode* node);
    static bool hasProtection(const DashManifestNode* node);
};
