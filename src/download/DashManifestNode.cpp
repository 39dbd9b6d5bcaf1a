#include "download/DashManifestNode.h"

#include <QXmlStreamReader>

namespace {

constexpr int MaxDepth = 32;
constexpr int MaxNodes = 400000;
} // namespace

std::unique_ptr<DashManifestNode> DashManifestNode::read(const QByteArray& text, QString& error) {
    QXmlStreamReader reader(text);
    std::unique_ptr<DashManifestNode> root;
    std::vector<DashManifestNode*> stack;
    int nodes = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++nodes > MaxNodes || int(stack.size()) >= MaxDepth) {
                error = QStringLiteral("manifest too large");
                return nullptr;
            }
            auto node = std::make_unique<DashManifestNode>();
            node->name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->attributes.insert(a.name().toString(), a.value().toString());
            DashManifestNode* raw = node.get();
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

QUrl DashManifestNode::withBase(const QUrl& base, const DashManifestNode* node) {
    const DashManifestNode* baseUrl = node ? node->first(u"BaseURL") : nullptr;
    if (!baseUrl)
        return base;
    return base.resolved(QUrl(baseUrl->text.trimmed(), QUrl::TolerantMode));
}

bool DashManifestNode::hasProtection(const DashManifestNode* node) {
    return node && node->first(u"ContentProtection") != nullptr;
}
