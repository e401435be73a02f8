#pragma once

#include "core/hls/HlsSegment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// A media playlist read into the segments to fetch, the initialisation
// section (fragmented MP4) first. A playlist may list millions of segments:
// it keeps its own text and a few numbers per segment, and builds each
// HlsSegment only when it is asked for.
class HlsPlaylist {
public:
    bool fragmentedMp4 = false;
    // "#EXT-X-ENDLIST" or a VOD type: the list is whole. Without either the
    // server still adds segments (a live stream).
    bool complete = false;
    bool hasHeader = false; // "#EXTM3U": the text is a playlist at all

    qsizetype size() const { return m_entries.size() + (m_init ? 1 : 0); }
    bool isEmpty() const { return size() == 0; }
    HlsSegment segment(qsizetype index) const;
    // All of them at once: for small playlists and tests.
    QList<HlsSegment> segments() const;

    // A later map tag naming another init section than the one before it: the
    // segments from `segmentIndex` on (as segment() counts them) follow it.
    struct MapChange {
        qsizetype segmentIndex = 0;
        HlsSegment init;
    };
    const QList<MapChange> &mapChanges() const { return m_mapChanges; }

    // The text the playlist was read from and its address: every segment follows from the two.
    const QByteArray &text() const { return m_text; }
    const QString &url() const { return m_url; }

    // Throws AppError ("errExtractionFailed") for SAMPLE-AES, an unknown key
    // method, a key without URI, a bad IV, or an address that is not http(s).
    static HlsPlaylist parse(const QByteArray &utf8, const QString &playlistUrl);
    static HlsPlaylist parse(const QString &text, const QString &playlistUrl);

    static bool isMaster(const QByteArray &utf8);
    static bool isMaster(const QString &text);

    // The variant with the highest BANDWIDTH (the later one on a tie), or
    // none when no variant has a usable http(s) address.
    static std::optional<QString> pickVariant(const QByteArray &utf8, const QString &playlistUrl);
    static std::optional<QString> pickVariant(const QString &text, const QString &playlistUrl);

    // The media playlist of the sound that the variant pickVariant chooses
    // takes from a separate rendition (its AUDIO group's DEFAULT=YES entry,
    // else the group's first), or none when its sound is in the variant itself.
    // Throws AppError ("errExtractionFailed") for an address that is not http(s).
    static std::optional<QString> audioRendition(const QByteArray &utf8, const QString &playlistUrl);

private:
    struct Key {
        QString uri;
        std::optional<QByteArray> iv;
    };
    struct Range {
        qint64 start;
        qint64 length;
    };
    // One media segment: where its line starts in m_text, its key and range
    // (indexes, -1: none). The line's end is found again when it is built.
    struct Entry {
        quint32 at;
        qint32 key;
        qint32 range;
    };

    QByteArray m_text;
    QString m_url;
    QString m_plainPrefix; // resolvePlaylistUrl of "x" without the "x"
    qint64 m_firstSequence = 0;
    std::optional<HlsSegment> m_init;
    QList<Key> m_keys;
    QList<Range> m_ranges;
    QList<Entry> m_entries;
    QList<MapChange> m_mapChanges;
};

// An absolute line is kept; a relative one is resolved against the
// playlist's address (the line itself when that fails).
QString resolvePlaylistUrl(const QString &playlistUrl, const QString &line);

} // namespace kestro
