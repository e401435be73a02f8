#pragma once

#include <QString>

namespace kestro::clipforge {

// The site's addresses and the player-API keys, in one place. The keys are
// build options (CLIPFORGE_PLAYER_API_KEY, CLIPFORGE_MUSIC_API_KEY); tests
// and the host map stand fixture servers in for the hosts.
struct ClipforgeConfig {
    QString mainDomain = QStringLiteral("youtube.com");
    QString wwwHost = QStringLiteral("www.youtube.com");
    QString musicHost = QStringLiteral("music.youtube.com");
    QString shortLinkDomain = QStringLiteral("youtu.be");
    QString imageHost = QStringLiteral("i.ytimg.com"); // thumbnails
    QString playerApiKey;
    QString musicPlayerApiKey;

    // "https://www.youtube.com"
    QString origin() const { return QStringLiteral("https://") + wwwHost; }

    static const ClipforgeConfig &current();
};

} // namespace kestro::clipforge
