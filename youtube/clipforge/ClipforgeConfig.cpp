/*
 * Builds the one shared configuration on first use: hosts keep their defaults, and the two keys
 * come from build options.
 */
#include "youtube/clipforge/ClipforgeConfig.h"

namespace kestro::clipforge {

const ClipforgeConfig &ClipforgeConfig::current()
{
    static const ClipforgeConfig config = [] {
        ClipforgeConfig c;
        // The macro must expand to a string literal, as QStringLiteral takes nothing else.
        c.playerApiKey = QStringLiteral(CLIPFORGE_PLAYER_API_KEY);
        c.musicPlayerApiKey = QStringLiteral(CLIPFORGE_MUSIC_API_KEY);
        return c;
    }();
    return config;
}

} // namespace kestro::clipforge
