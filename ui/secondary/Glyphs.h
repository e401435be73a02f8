#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kestro {

// One icon as the screens name it (a Material Icons code point, or a name of
// ours for the icons that carry none) and the glyph of Debian's Material
// Icons font that draws it.
struct GlyphEntry {
    char32_t codePoint; // 0 for the named ones
    const char *name;
    char32_t fontGlyph;
};

// Maps icons to glyphs of the bundled icon font.
class Glyphs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    static std::optional<char32_t> fontGlyphFor(char32_t codePoint);
    static std::optional<char32_t> fontGlyphNamed(const QString &name);

    // The font file shipped by fonts-material-design-icons-iconfont.
    static QString fontPath();
    // Loads the font once; its family name, empty when the file is missing.
    static QString family();

    // The text to draw for a code point or a name; empty when unknown.
    Q_INVOKABLE static QString cp(uint codePoint);
    Q_INVOKABLE static QString named(const QString &name);

    static Glyphs *create(QQmlEngine *, QJSEngine *);
};

} // namespace kestro
