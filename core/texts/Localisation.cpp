/*
 * Holds the interface language as process-wide state and finds texts for it in a table built once
 * from rows. A text missing in the current language falls back to Arabic and then to the key
 * itself, so a lookup has something to show even for an unknown key.
 */
#include "core/texts/Localisation.h"

#include <QLocale>

namespace kestro {

namespace {

AppLang g_currentLang = AppLang::ar;
quint64 g_langChanges = 0;

constexpr qsizetype langIndex(AppLang lang)
{
    return static_cast<qsizetype>(lang);
}

// An empty translation counts as missing, which is what lets lookup() fall back instead of showing
// a blank.
std::optional<QString> rowText(const char *text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return QString::fromUtf8(text);
}

} // namespace

QString appLangName(AppLang lang)
{
    switch (lang) {
    case AppLang::ar:
        return QStringLiteral("ar");
    case AppLang::en:
        return QStringLiteral("en");
    case AppLang::fr:
        return QStringLiteral("fr");
    }
    return QStringLiteral("ar");
}

AppLang appLangFromName(const QString &name)
{
    if (name == QLatin1String("en"))
        return AppLang::en;
    if (name == QLatin1String("fr"))
        return AppLang::fr;
    return AppLang::ar;
}

AppLang currentLang()
{
    return g_currentLang;
}

void setCurrentLang(AppLang lang)
{
    // Counts real changes only: ar to en to en adds one, so a caller can compare two counts to see
    // whether texts are out of date.
    if (lang != g_currentLang)
        ++g_langChanges;
    g_currentLang = lang;
}

quint64 langChanges()
{
    return g_langChanges;
}

AppLang langForLocaleName(const QString &localeName)
{
    if (localeName.isEmpty())
        return AppLang::ar;
    // Only the start of the name matters: "fr_CA" gives French and "de_DE" English, whereas
    // appLangFromName() turns names it does not know into Arabic.
    const QString name = localeName.toLower();
    if (name.startsWith(QLatin1String("ar")))
        return AppLang::ar;
    if (name.startsWith(QLatin1String("fr")))
        return AppLang::fr;
    return AppLang::en;
}

AppLang systemLang()
{
    return langForLocaleName(QLocale::system().name());
}

LocalisationTable::LocalisationTable(std::span<const TextRow> rows)
{
    m_keys.reserve(qsizetype(rows.size()));
    for (const TextRow &row : rows) {
        const QString key = QString::fromUtf8(row.key);
        // Added before the duplicate check, so rows a, b, a give keys() all three entries while
        // m_texts holds two.
        m_keys.append(key);
        if (m_texts.contains(key))
            continue; // the first row of a key wins
        Texts texts;
        texts[langIndex(AppLang::ar)] = rowText(row.ar);
        texts[langIndex(AppLang::en)] = rowText(row.en);
        texts[langIndex(AppLang::fr)] = rowText(row.fr);
        m_texts.insert(key, texts);
    }
}

std::optional<QString> LocalisationTable::find(AppLang lang, const QString &key) const
{
    const auto it = m_texts.constFind(key);
    if (it == m_texts.constEnd())
        return std::nullopt;
    // None here means a known key without a text in this language; the caller cannot tell it from
    // an unknown key.
    return (*it)[langIndex(lang)];
}

QString LocalisationTable::lookup(AppLang lang, const QString &key) const
{
    if (auto text = find(lang, key))
        return *text;
    if (auto text = find(AppLang::ar, key))
        return *text;
    return key;
}

QStringList LocalisationTable::keys() const
{
    return m_keys;
}

QString uiText(const QString &key)
{
    return LocalisationTable::builtIn().lookup(currentLang(), key);
}

QString uiText(const char *key)
{
    return uiText(QString::fromUtf8(key));
}

QString fillPlaceholder(QString text, QStringView placeholder, const QString &value)
{
    // Fills the first occurrence only and does not search the inserted value, so a placeholder
    // used twice needs two calls.
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace kestro
