#pragma once

#include "youtube/clipforge/StreamData.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace kestro::clipforge {

// A master playlist as YouTube writes it: variant streams and audio renditions.
class HlsManifest {
public:
    struct Entry {
        QHash<QString, QString> attributes; // values as written, quotes kept
        QString url;
    };

    // FormatError for a media line without URI or a variant line without address.
    static HlsManifest parse(const QString &text);

    const QList<Entry> &entries() const { return m_entries; }

    // One record per kept entry, in order; FormatError when an entry's address
    // lacks its itag or its size parts are unreadable.
    QList<std::shared_ptr<const StreamData>> streamData() const;

private:
    QList<Entry> m_entries;
};

} // namespace kestro::clipforge
