#include "ui/secondary/Glyphs.h"

#include <QFontDatabase>
#include <QQmlEngine>

namespace kestro {

namespace {

// Code points named by the screens, then the icons of ours that have none.
constexpr GlyphEntry kTable[] = {
    {0xF00A0, "play_arrow", 0xE037}, // resume, play placeholder
    {0xF0056, "pause", 0xE034},
    {0xF0053, "pause_circle", 0xE035},     // row menu: pause
    {0xF647, "close", 0xE5CD},             // live card: cancel
    {0xF3E9, "cancel", 0xE5C9},            // row action: cancel
    {0xF616, "block", 0xE14B},             // status: cancelled
    {0xF12D, "insert_drive_file", 0xE24D}, // generic file
    {0xF8ED, "music_note", 0xE405},        // audio
    {0xF48C, "movie", 0xE02C},             // video
    {0xEFAE, "description", 0xE873},       // documents
    {0xEE76, "apps", 0xE5C3},
    {0xF091, "folder", 0xE2C7},          // any other category
    {0xF800, "queue", 0xE03C},           // queue mark
    {0xF7FE, "hourglass_empty", 0xE88B}, // status: queued
    {0xF012B, "schedule", 0xE8B5},       // status: scheduled
    {0xF6DF, "download", 0xF090},        // status: downloading
    {0xF8B7, "merge_type", 0xE252},      // status: merging
    {0xF635, "check_circle", 0xE86C},    // status: completed
    {0xF713, "error", 0xE000},           // status: error
    {0xF712, "error_outline", 0xE001},   // error message
    {0xF00E9, "refresh", 0xE5D5},        // retry
    {0xF01B5, "speed", 0xE9E4},
    {0xF44A, "timer", 0xE425},        // remaining time
    {0xF609, "view_week", 0xE8F3},    // connections
    {0xF00A2, "play_circle", 0xE038}, // open file, menu resume
    {0xF696, "delete_outline", 0xE92E},
    {0xF0367, "remove_circle_outline", 0xE15D},
    {0xF8DC, "more_vert", 0xE5D4},
    {0xF56D, "open_in_new", 0xE89E}, // open with
    {0xF77D, "folder_open", 0xE2C8},
    {0xF6E6, "edit", 0xE3C9}, // rename
    {0xF85A, "link", 0xE157}, // copy address
    {0xF82E, "arrow_upward", 0xE5D8},
    {0xF82B, "arrow_downward", 0xE5DB},
    {0xF815, "info_outline", 0xE88F}, // properties
    {0, "warning", 0xE002},           // update failed
    {0, "system_update", 0xE923},     // update offer

    {0, "help", 0xE8FD},
    {0, "browser", 0xE894},
    {0, "settings", 0xE8B8},
    {0, "add", 0xE145},
    {0, "add_link", 0xE178},
    {0, "fetch", 0xF090},
    {0, "clear", 0xE5CD},
    {0, "copy", 0xE14D},
    {0, "cut", 0xE14E},
    {0, "paste", 0xE14F},
    {0, "select_all", 0xE162},
    {0, "window_minimize", 0xE931},
    {0, "window_maximize", 0xE3C6},
    {0, "window_restore", 0xE3E0},
    {0, "window_close", 0xE5CD},
    // The settings sheet, the about card and the guide.
    {0, "tune", 0xE429},
    {0, "palette", 0xE40A},
    {0, "dark_mode", 0xE3A9},
    {0, "light_mode", 0xE430},
    {0, "language", 0xE894},
    {0, "layers", 0xE53B},
    {0, "clipboard", 0xE14F},
    {0, "replay", 0xE042},
    {0, "category", 0xE617},
    {0, "filter", 0xE152},
    {0, "notifications", 0xE7F4},
    {0, "volume", 0xE050},
    {0, "floating", 0xE8AA},
    {0, "keyboard", 0xE312},
    {0, "tray", 0xE931},
    {0, "power", 0xE8AC},
    {0, "extension", 0xE87B},
    {0, "vpn", 0xE0DA},
    {0, "public", 0xE80B},
    {0, "desktop", 0xE30C},
    {0, "history", 0xE889},
    {0, "code", 0xE86F},
    {0, "delete", 0xE872},
    {0, "chat", 0xE0B7},
    {0, "send", 0xE163},
    {0, "email", 0xE0BE},
    {0, "gavel", 0xE90E},
    {0, "info", 0xE88E},
    {0, "check", 0xE5CA},
    {0, "system_update", 0xE62A},
    {0, "warning", 0xE002},
    {0, "arrow_back", 0xE5C4},
    {0, "video_library", 0xE04A},
    {0, "swap_vert", 0xE8D5},
    {0, "flash", 0xE3E7},
    {0, "computer", 0xE30A},
    {0, "torrent", 0xE8D5},  // swap_vert: the torrent tile
    {0, "fetching", 0xE627}, // sync: metadata on its way
    {0, "seeds", 0xE2C3},    // cloud_upload
    {0, "peers", 0xE7FB},    // people
    {0, "checked", 0xE834},
    {0, "unchecked", 0xE835},
    {0, "torrent_file", 0xE226}, // attach_file: browse for a .torrent
    // The in-app browser.
    {0, "desktop_windows", 0xE30C}, // browser: desktop mode on
    {0, "smartphone", 0xE32C},      // browser: desktop mode off
    {0, "arrow_forward", 0xE5C8},
    {0, "file_download", 0xE2C4}, // browser: detected media
    // More filter chips beyond the row's edge.
    {0, "chevron_left", 0xE5CB},
    {0, "chevron_right", 0xE5CC},
};

QString text(char32_t glyph)
{
    return QString::fromUcs4(&glyph, 1);
}

} // namespace

std::optional<char32_t> Glyphs::fontGlyphFor(char32_t codePoint)
{
    for (const auto &e : kTable)
        if (e.codePoint && e.codePoint == codePoint)
            return e.fontGlyph;
    return std::nullopt;
}

std::optional<char32_t> Glyphs::fontGlyphNamed(const QString &name)
{
    for (const auto &e : kTable)
        if (name == QLatin1String(e.name))
            return e.fontGlyph;
    return std::nullopt;
}

QString Glyphs::fontPath()
{
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString Glyphs::family()
{
    static const QString loaded = [] {
        const int id = QFontDatabase::addApplicationFont(fontPath());
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return loaded;
}

QString Glyphs::cp(uint codePoint)
{
    const auto glyph = fontGlyphFor(codePoint);
    return glyph ? text(*glyph) : QString();
}

QString Glyphs::named(const QString &name)
{
    const auto glyph = fontGlyphNamed(name);
    return glyph ? text(*glyph) : QString();
}

Glyphs *Glyphs::create(QQmlEngine *, QJSEngine *)
{
    return new Glyphs;
}

} // namespace kestro
