/*
 * Turns a map of typed values into INI text in two stages. A value first becomes one string, with
 * a leading '@' mark where plain text would lose its kind; that string is then escaped, and quoted
 * if needed, onto the end of one shared buffer. Sorted maps fix the order of sections and keys, so
 * equal values give equal bytes, which Preferences relies on to skip a save that would change
 * nothing.
 */
#include "core/stores/IniText.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <cstring>

namespace kestro {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
// Controls with a letter of their own: a tab is "\t".
constexpr char kNamed[] = "\a\b\f\n\r\t\v";
// Runs parallel to kNamed: the position of a control there picks its letter here, so both must
// keep the same order and length.
constexpr char kLetters[] = "abfnrtv";

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The escape signs are escaped themselves ('%' as %25, a backslash as %5C), so a bare backslash in
// the output can only stand for a slash of the key. A space becomes %20 and U+0416 becomes %U0416.
void appendKey(const QString &key, QByteArray &out)
{
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexUpper[ch >> 4];
            out += kHexUpper[ch & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexUpper[(ch >> shift) & 0xF];
        }
    }
}

// One value's text. A \x escape runs on over the hex digits after it, so a
// digit that follows one is escaped too; quotes keep separators and
// spaces at the ends.
void appendText(const QString &text, QByteArray &out)
{
    // Bytes seen as Latin-1 characters: kept as escapes, not UTF-8.
    const bool bytes = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
        || text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool quote = false;
    bool escapeHexDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            quote = true;
        // U+0001 followed by "ag" gives \x1\x61g: written plainly, the 'a' would be read as part
        // of \x1a. The flag stays set through the `continue`, since the new escape runs on just as
        // well.
        if (escapeHexDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(uint(ch), 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case 0:
            out += "\\0";
            escapeHexDigit = true;
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // strchr() also finds the closing zero of kNamed, so this lookup counts on NUL having
            // been taken by its own case above.
            if (const char *named = ch < 0x20 ? std::strchr(kNamed, char(ch)) : nullptr) {
                out += '\\';
                out += kLetters[named - kNamed];
            } else if (ch <= 0x1F || (bytes && ch >= 0x7F)) {
                out += "\\x" + QByteArray::number(uint(ch), 16);
                escapeHexDigit = true;
            } else if (ch < 0x80) {
                out += char(ch);
            } else {
                // A surrogate pair is one character.
                const qsizetype n =
                    QChar::isHighSurrogate(ch) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
                out += QStringView(text).mid(i, n).toUtf8();
                i += n - 1;
            }
        }
    }
    // Looks at the escaped bytes from this value's start, as the buffer already holds the key or
    // earlier items. The size test guards an empty value, which has no first or last byte and
    // stays unquoted.
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString streamed(const char *tag, const QVariant &v, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // A fixed version keeps the bytes the same whichever Qt writes them.
        stream.setVersion(version);
        stream << v;
    }
    // Each byte becomes the character of the same number, for appendText() to escape; the size is
    // passed because the bytes may include zeros, where a C string would end.
    return QLatin1String(tag) + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

// A value as QSettings marks its kind: a leading '@' names one, so a text
// that starts with '@' gets a second.
QString valueText(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        const QString text = v.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    case QMetaType::QDateTime:
        return streamed("@DateTime(", v, QDataStream::Qt_5_6);
    default:
        return streamed("@Variant(", v, QDataStream::Qt_4_0);
    }
}

void appendValue(const QVariant &v, QByteArray &out)
{
    // A one-item list reads back as its item; an empty one as no value,
    // which reads as an empty list.
    const bool list =
        v.typeId() == QMetaType::QStringList || (v.typeId() == QMetaType::QVariantList && v.toList().size() != 1);
    // A QVariantList of exactly one item comes here too and is streamed whole as @Variant(, so
    // unlike a one-item string list it stays a list.
    if (!list) {
        appendText(valueText(v), out);
        return;
    }
    const QVariantList items = v.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendText(valueText(items.at(i)), out);
    }
}

} // namespace

QString iniKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QByteArray iniText(const QMap<QString, QVariant> &values)
{
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Only the first slash splits: "window/size/w" goes to section "window" as "size/w",
        // written size\w. Keys should be in iniKey() form, since a leading slash would land the
        // value in [General].
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (section != sections.cbegin())
            out += '\n';
        // The empty name sorts first, so keys without a slash open the file. A section really
        // called "general", in any case, is written as %General, or its values would read back as
        // keys without a section.
        QByteArray name;
        appendKey(section.key(), name);
        if (name.isEmpty())
            out += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]";
        else
            out += '[' + name + ']';
        out += '\n';
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendKey(it.key(), out);
            out += '=';
            appendValue(it.value(), out);
            out += '\n';
        }
    }
    return out;
}

} // namespace kestro
