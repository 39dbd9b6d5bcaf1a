#pragma once

#include <QList>
#include <QString>

// A collection of items under text keys that compare without regard to case, in the order
// of addition. Adding under a present key changes nothing.
template <typename T> class KeyedCollection {
public:
    bool Add(const T& item, const QString& key) {
        if (Contains(key))
            return false;
        m_entries.append({key, item});
        return true;
    }
    bool Remove(const QString& key) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].key.compare(key, Qt::CaseInsensitive) == 0) {
                m_entries.removeAt(i);
                return true;
            }
        }
        return false;
    }
    bool Contains(const QString& key) const { return find(key) != nullptr; }
    // The item under key, or a default item.
    T Item(const QString& key) const {
        const Entry* e = find(key);
        return e ? e->item : T();
    }
    bool ContainsItem(const T& item) const {
        for (const Entry& e : m_entries) {
            if (e.item == item)
                return true;
        }
        return false;
    }
    int Count() const { return int(m_entries.size()); }
    QList<QString> Keys() const {
        QList<QString> keys;
        for (const Entry& e : m_entries)
            keys << e.key;
        return keys;
    }

private:
    struct Entry {
        QString key;
        T item;
    };
    const Entry* find(const QString& key) const {
        for (const Entry& e : m_entries) {
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }
    QList<Entry> m_entries;
};
