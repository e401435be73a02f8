#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <span>

namespace kestro {

// The interface languages, in their stored order.
enum class AppLang {
    ar,
    en,
    fr
};

// The stored name of a language: "ar", "en" or "fr".
QString appLangName(AppLang lang);

// The language a stored name stands for; a name that is no language gives ar.
AppLang appLangFromName(const QString &name);

// The process-wide interface language; ar until something sets it.
// Screens pick a change up at their next redraw.
AppLang currentLang();
void setCurrentLang(AppLang lang);
// Grows by one with every change of the current language.
quint64 langChanges();

// The language a locale name suggests: "ar…" gives ar, "fr…" fr, anything
// else en, letter case ignored. An empty name means the locale could not be read: ar.
AppLang langForLocaleName(const QString &localeName);

// The language the operating system's locale suggests.
AppLang systemLang();

// One row of a key table. A null or empty text means the language lacks the key.
struct TextRow {
    const char *key;
    const char *en;
    const char *fr;
    const char *ar;
};

class LocalisationTable {
public:
    explicit LocalisationTable(std::span<const TextRow> rows);

    // The table every screen reads.
    static const LocalisationTable &builtIn();

    // The key's text in that language alone.
    std::optional<QString> find(AppLang lang, const QString &key) const;

    // The key's text in `lang`, else in Arabic, else the key itself.
    QString lookup(AppLang lang, const QString &key) const;

    // Every key, in table order (a repeated row shows up twice).
    QStringList keys() const;

private:
    using Texts = std::array<std::optional<QString>, 3>; // indexed by AppLang
    QStringList m_keys;
    QHash<QString, Texts> m_texts;
};

// The key's text in the current language, else in Arabic, else the key itself.
QString uiText(const QString &key);
QString uiText(const char *key);

// Replaces the first occurrence of `placeholder` (such as "{n}") by `value`;
// a later occurrence is left as it stands, and a text without it is unchanged.
QString fillPlaceholder(QString text, QStringView placeholder, const QString &value);

} // namespace kestro
