/*
 * Reads a media type text into type, subtype and an ordered list of parameters, and writes it
 * back. parse() moves a Reader forward through the text once, and each syntax error leaves through
 * fail() as a MediaTypeError that quotes the whole text. Reading and writing share isTokenChar(),
 * so a value written without quotes can be read back as a token.
 */
#include "extractors/MediaType.h"

#include <algorithm>

namespace kestro {

namespace {

// Blanks, control characters and anything beyond ASCII are refused, as are the separators; that is
// why token() stops at "/", ";" and "=".
bool isTokenChar(QChar c)
{
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
        return false;
    return !QStringLiteral("()<>@,;:\\\"/[]?={}").contains(c);
}

[[noreturn]] void fail(const QString &text, const char *why)
{
    throw MediaTypeError(QStringLiteral("Bad media type \"%1\": %2").arg(text, QLatin1String(why)).toStdString());
}

// Keeps a reference to the text, which must outlive the reader. peek() does not check the end, so
// atEnd() has to be tested first.
class Reader {
public:
    explicit Reader(const QString &text) : m_text(text) { }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text[m_pos]; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == QLatin1Char(' ') || peek() == QLatin1Char('\t')))
            ++m_pos;
    }
    void expect(QChar c, const char *why)
    {
        if (atEnd() || peek() != c)
            fail(m_text, why);
        ++m_pos;
    }
    QString token(const char *why)
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(peek()))
            ++m_pos;
        if (m_pos == start)
            fail(m_text, why);
        return m_text.mid(start, m_pos - start);
    }
    QString quoted()
    {
        // The caller has already seen the opening quote.
        ++m_pos; // opening quote
        QString out;
        while (!atEnd() && peek() != QLatin1Char('"')) {
            if (peek() == QLatin1Char('\\')) {
                // The character after a backslash is taken as it is, even a quote. A backslash at
                // the very end leaves the loop, and expect() reports the missing quote.
                ++m_pos;
                if (atEnd())
                    break;
            }
            out += m_text[m_pos++];
        }
        expect(QLatin1Char('"'), "unterminated quoted string");
        return out;
    }

private:
    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

// Takes the parts as given; parameter() finds only names handed over in lower case.
MediaType::MediaType(QString type, QString subtype, QList<QPair<QString, QString>> parameters)
    : m_type(std::move(type)), m_subtype(std::move(subtype)), m_parameters(std::move(parameters))
{
}

// Blanks may stand at both ends and around ";", but not next to "/" or "=".
MediaType MediaType::parse(const QString &text)
{
    Reader in(text);
    in.skipSpace();
    MediaType mt;
    mt.m_type = in.token("type expected").toLower();
    in.expect(QLatin1Char('/'), "'/' expected");
    mt.m_subtype = in.token("subtype expected").toLower();
    in.skipSpace();
    while (!in.atEnd()) {
        in.expect(QLatin1Char(';'), "';' expected");
        in.skipSpace();
        if (in.atEnd())
            break; // a trailing ";" is common and harmless
        const QString name = in.token("parameter name expected").toLower();
        in.expect(QLatin1Char('='), "'=' expected");
        const QString value = !in.atEnd() && in.peek() == QLatin1Char('"') ? in.quoted() : in.token("value expected");
        // The last of several equal names wins and moves to the end: "a=1; b=2; a=3" leaves b=2,
        // a=3.
        mt.m_parameters.removeIf([&](const auto &p) { return p.first == name; });
        mt.m_parameters.append({name, value});
        in.skipSpace();
    }
    return mt;
}

std::optional<QString> MediaType::parameter(const QString &name) const
{
    const QString key = name.toLower();
    for (const auto &[n, v] : m_parameters) {
        if (n == key)
            return v;
    }
    return std::nullopt;
}

QString MediaType::toString() const
{
    QString out = m_type + QLatin1Char('/') + m_subtype;
    for (const auto &[name, value] : m_parameters) {
        // An empty value needs quotes too, since token() refuses to read nothing.
        const bool plain = !value.isEmpty() && std::all_of(value.begin(), value.end(), isTokenChar);
        QString shown = value;
        if (!plain) {
            // Backslashes are doubled first; the other way round, those added before quotes would
            // be doubled as well.
            shown.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
            shown = QLatin1Char('"') + shown + QLatin1Char('"');
        }
        out += QStringLiteral("; ") + name + QLatin1Char('=') + shown;
    }
    return out;
}

} // namespace kestro
