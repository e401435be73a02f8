/*
 * Checks how the program picks its language, finds a text, fills in its values and sets its
 * reading direction, then audits the built-in table itself. Each function ending in _data supplies
 * rows to the test it is named after, and that test runs once per row. The current language is one
 * setting shared by the whole process, so tests that depend on it set it first and the cleanup
 * puts it back. Fallback rules are tried on a tiny table made on the spot, while the last two
 * tests walk the real one key by key.
 */
#include "core/texts/Localisation.h"
#include "core/texts/TextForms.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace kestro;

// Lets AppLang travel in a QVariant, which is how a data column hands its values to QFETCH. The
// macro specialises a Qt template, so it stands at global scope with the qualified name.
Q_DECLARE_METATYPE(kestro::AppLang)

namespace {

// Gives the placeholders with their braces, as a set: order and repeats do not count, so "{r} of
// {t}" and "{t} / {r}" are equal here and a translation is free in its word order.
QSet<QString> placeholdersOf(const QString &text)
{
    // Braces are barred inside a match, so "{a{n}}" yields only "{n}". An empty "{}" matches too,
    // and the audit then reports it as unknown.
    static const QRegularExpression braces(QStringLiteral("\\{[^{}]*\\}"));
    QSet<QString> found;
    for (const auto &match : braces.globalMatch(text))
        found.insert(match.captured());
    return found;
}

// One character from U+0600 to U+06FF is enough. That block lies below the surrogates, so looking
// at single UTF-16 units misses nothing in it.
bool hasArabicLetter(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF)
            return true;
    }
    return false;
}

} // namespace

class tst_Localisation : public QObject {
    Q_OBJECT

private slots:
    // Runs after each row, even one whose QCOMPARE failed and returned early, so a language set by
    // one row never reaches the next.
    void cleanup() { setCurrentLang(AppLang::ar); }

    // Has to stay the first slot: Qt Test runs them in the order declared, and after any other
    // test the cleanup would have set Arabic already, hiding a wrong initial value.
    void startsInArabic();

    void langFromName_data();
    void langFromName();
    void langNamesRoundTrip();

    void langForLocaleName_data();
    void langForLocaleName();

    void trInCurrentLanguage_data();
    void trInCurrentLanguage();

    void lookupFallbacks_data();
    void lookupFallbacks();

    void fillPlaceholder_data();
    void fillPlaceholder();
    void connectionDroppedReadsInEnglish();
    void filesCount_data();
    void filesCount();
    void paragraphDirection_data();
    void paragraphDirection();

    void everyKeyIsUnique();
    void everyKeyHasAllThreeLanguages();
};

void tst_Localisation::startsInArabic()
{
    // Runs before any test sets the language.
    QCOMPARE(currentLang(), AppLang::ar);
}

void tst_Localisation::langFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<AppLang>("lang");
    QTest::newRow("ar") << "ar" << AppLang::ar;
    QTest::newRow("en") << "en" << AppLang::en;
    QTest::newRow("fr") << "fr" << AppLang::fr;
    // A name that is not known gives Arabic, whereas an unknown locale such as de_DE gives English
    // further down.
    QTest::newRow("unknown name") << "de" << AppLang::ar;
    QTest::newRow("empty") << "" << AppLang::ar;
}

void tst_Localisation::langFromName()
{
    QFETCH(QString, name);
    QFETCH(AppLang, lang);
    QCOMPARE(appLangFromName(name), lang);
}

// English and French are the telling cases: a name that appLangFromName did not recognise would
// come back as Arabic.
void tst_Localisation::langNamesRoundTrip()
{
    for (AppLang lang : {AppLang::ar, AppLang::en, AppLang::fr})
        QCOMPARE(appLangFromName(appLangName(lang)), lang);
}

// Only the language part counts, in either case and with either separator. Other languages get
// English, and so does "C", but an empty name gives Arabic.
void tst_Localisation::langForLocaleName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<AppLang>("lang");
    QTest::newRow("ar_EG") << "ar_EG" << AppLang::ar;
    QTest::newRow("AR-SA") << "AR-SA" << AppLang::ar;
    QTest::newRow("fr_CA") << "fr_CA" << AppLang::fr;
    QTest::newRow("FR") << "FR" << AppLang::fr;
    QTest::newRow("de_DE") << "de_DE" << AppLang::en;
    QTest::newRow("en_US") << "en_US" << AppLang::en;
    QTest::newRow("C locale") << "C" << AppLang::en;
    QTest::newRow("unreadable") << "" << AppLang::ar;
}

void tst_Localisation::langForLocaleName()
{
    QFETCH(QString, locale);
    QFETCH(AppLang, lang);
    // The qualifier is needed: inside the class the slot of the same name hides the function under
    // test.
    QCOMPARE(kestro::langForLocaleName(locale), lang);
}

void tst_Localisation::trInCurrentLanguage_data()
{
    QTest::addColumn<AppLang>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("fr") << AppLang::fr << "fetch" << QString::fromUtf8("Récupérer");
    QTest::newRow("ar") << AppLang::ar << "fetch" << QString::fromUtf8("جلب");
    QTest::newRow("en") << AppLang::en << "fetch"
                        << "Fetch";
    QTest::newRow("unknown key, fr") << AppLang::fr << "noSuchKey"
                                     << "noSuchKey";
    QTest::newRow("unknown key, en") << AppLang::en << "noSuchKey"
                                     << "noSuchKey";
    QTest::newRow("empty key") << AppLang::en << ""
                               << "";
}

void tst_Localisation::trInCurrentLanguage()
{
    QFETCH(AppLang, lang);
    QFETCH(QString, key);
    QFETCH(QString, text);
    setCurrentLang(lang);
    QCOMPARE(currentLang(), lang);
    QCOMPARE(kestro::uiText(key), text);
    // The key is passed as UTF-8 bytes as well, and must give the same text. The temporary byte
    // array lives until the comparison is over.
    QCOMPARE(kestro::uiText(key.toUtf8().constData()), text);
}

void tst_Localisation::lookupFallbacks_data()
{
    QTest::addColumn<AppLang>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("own language") << AppLang::fr << "full"
                                  << "F";
    QTest::newRow("missing French falls back to Arabic") << AppLang::fr << "arabicOnly" << QString::fromUtf8("ع");
    QTest::newRow("empty English falls back to Arabic") << AppLang::en << "arabicOnly" << QString::fromUtf8("ع");
    QTest::newRow("no text anywhere gives the key") << AppLang::en << "noText"
                                                    << "noText";
    QTest::newRow("unknown key gives the key") << AppLang::ar << "absent"
                                               << "absent";
}

void tst_Localisation::lookupFallbacks()
{
    // The columns are key, English, French, Arabic. Both "" and nullptr count as no text: English
    // for arabicOnly is "", so the Arabic "ع" is given, while noText has nothing to fall back on
    // and gives its key.
    static const TextRow rows[] = {
        {"full", "E", "F", "A"},
        {"arabicOnly", "", nullptr, "ع"},
        {"noText", nullptr, nullptr, nullptr},
    };
    const LocalisationTable table{rows};
    QFETCH(AppLang, lang);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(table.lookup(lang, key), text);
}

void tst_Localisation::fillPlaceholder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    QTest::newRow("one") << "{n} files"
                         << "{n}"
                         << "3"
                         << "3 files";
    // One call fills one occurrence, so a text that repeats a placeholder needs a call for each.
    QTest::newRow("only the first of two") << "{n} of {n}"
                                           << "{n}"
                                           << "3"
                                           << "3 of {n}";
    QTest::newRow("absent") << "No files"
                            << "{n}"
                            << "3"
                            << "No files";
    QTest::newRow("another placeholder") << "{r} of {t}"
                                         << "{n}"
                                         << "3"
                                         << "{r} of {t}";
    // The inserted value is not searched again: "[{n}]" filled with "{n}{n}" stops at "[{n}{n}]",
    // where replacing until none is left would never end.
    QTest::newRow("value holding the placeholder") << "[{n}]"
                                                   << "{n}"
                                                   << "{n}{n}"
                                                   << "[{n}{n}]";
    QTest::newRow("empty value") << "port {n}"
                                 << "{n}"
                                 << ""
                                 << "port ";
}

void tst_Localisation::fillPlaceholder()
{
    QFETCH(QString, text);
    QFETCH(QString, placeholder);
    QFETCH(QString, value);
    QFETCH(QString, result);
    QCOMPARE(kestro::fillPlaceholder(text, placeholder, value), result);
}

// Zero takes the plural in English. The Arabic rows tell the form for 1 from the one for 8, and
// keep the digits 0-9.
void tst_Localisation::filesCount_data()
{
    QTest::addColumn<kestro::AppLang>("lang");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << AppLang::en << 0 << "0 files";
    QTest::newRow("one") << AppLang::en << 1 << "1 file";
    QTest::newRow("three") << AppLang::en << 3 << "3 files";
    QTest::newRow("one fr") << AppLang::fr << 1 << "1 fichier";
    QTest::newRow("five fr") << AppLang::fr << 5 << "5 fichiers";
    QTest::newRow("one ar") << AppLang::ar << 1 << QStringLiteral("1 ملف");
    QTest::newRow("eight ar") << AppLang::ar << 8 << QStringLiteral("8 ملفات");
}

void tst_Localisation::filesCount()
{
    QFETCH(kestro::AppLang, lang);
    QFETCH(int, n);
    QFETCH(QString, text);
    setCurrentLang(lang);
    QCOMPARE(filesCountText(n), text);
}

// A mark is expected only when the language is right-to-left and the first letter with a direction
// is Latin. Digits and signs are passed over: "2 × HD فيديو" meets H first and is marked, "8
// ملفات" meets an Arabic letter first and is not.
void tst_Localisation::paragraphDirection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<bool>("marked"); // a right-to-left mark put before it
    const QString disclaimer =
        kestro::LocalisationTable::builtIn().lookup(AppLang::ar, QStringLiteral("legalDisclaimer"));
    // The rows built on this text need it to open with Latin letters. Should its wording change,
    // the failure shows here and not as a puzzling wrong mark.
    QVERIFY(disclaimer.startsWith(QStringLiteral("Kestro Download")));
    QTest::newRow("Arabic opening with the product name") << disclaimer << true << true;
    QTest::newRow("a shortcut before an Arabic hint") << QStringLiteral("Ctrl + Alt + V — انسخ رابطًا") << true << true;
    QTest::newRow("digits and blanks first, then a Latin word") << QStringLiteral("2 × HD فيديو") << true << true;
    QTest::newRow("Arabic first") << QStringLiteral("شارك الروابط من متصفحك مباشرةً إلى Kestro Download") << true
                                  << false;
    QTest::newRow("digits then Arabic") << QStringLiteral("8 ملفات") << true << false;
    // U+200F itself counts as right-to-left, so treating a text twice adds no second mark.
    QTest::newRow("already marked") << (QChar(0x200F) + QStringLiteral("Kestro")) << true << false;
    QTest::newRow("left to right language") << disclaimer << false << false;
    QTest::newRow("neutral only") << QStringLiteral("12:30") << true << false;
}

void tst_Localisation::paragraphDirection()
{
    QFETCH(QString, text);
    QFETCH(bool, rtl);
    QFETCH(bool, marked);
    QCOMPARE(inParagraphDirection(text, rtl), marked ? QChar(0x200F) + text : text);
}

void tst_Localisation::connectionDroppedReadsInEnglish()
{
    setCurrentLang(AppLang::en);
    // The inner call fills {r}, and its result is the text in which the outer one fills {t}.
    const QString text = kestro::fillPlaceholder(
        kestro::fillPlaceholder(kestro::uiText("errConnectionDroppedFmt"), u"{r}", QStringLiteral("1.2 MB")), u"{t}",
        QStringLiteral("5.0 MB"));
    QCOMPARE(text, QString::fromUtf8("Connection dropped — received 1.2 MB of 5.0 MB"));
}

void tst_Localisation::everyKeyIsUnique()
{
    const QStringList keys = LocalisationTable::builtIn().keys();
    // With no keys the loops of this test and the next would pass without checking anything.
    QVERIFY(!keys.isEmpty());
    QSet<QString> seen;
    for (const QString &key : keys) {
        QVERIFY2(!seen.contains(key), qPrintable("repeated key " + key));
        seen.insert(key);
    }
}

void tst_Localisation::everyKeyHasAllThreeLanguages()
{
    // A new placeholder has to be added here before a text may use it.
    static const QSet<QString> known = {"{n}", "{r}", "{t}", "{browser}", "{reason}", "{path}", "{wanted}", "{used}"};
    const LocalisationTable &table = LocalisationTable::builtIn();
    QStringList problems; // all of them at once, so one run lists every row to mend
    for (const QString &key : table.keys()) {
        // Uses find because lookup falls back to Arabic and then to the key, which would hide a
        // gap.
        const auto en = table.find(AppLang::en, key);
        const auto fr = table.find(AppLang::fr, key);
        const auto ar = table.find(AppLang::ar, key);
        // The checks below dereference all three texts, so a row with a gap stops here.
        if (!en || !fr || !ar) {
            problems << key + ": a language has no text";
            continue;
        }
        const QSet<QString> expected = placeholdersOf(*en);
        // Wrong when both sides agree: no placeholder under a key ending in Fmt, or a placeholder
        // under one that does not. errConnectionDroppedFmt, with {r} and {t}, compares false with
        // true and passes.
        if (expected.isEmpty() == key.endsWith(QLatin1String("Fmt")))
            problems << key + ": placeholders belong in Fmt keys, and only there";
        // Given a set, contains asks whether all of its members are known, and an empty set
        // passes.
        if (!known.contains(expected))
            problems << key + ": unknown placeholder";
        if (placeholdersOf(*fr) != expected)
            problems << key + ": French placeholders differ";
        if (placeholdersOf(*ar) != expected)
            problems << key + ": Arabic placeholders differ";
        // Catches an Arabic entry left as a copy of a Latin text.
        if (!hasArabicLetter(*ar))
            problems << key + ": Arabic text has no Arabic letter";
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

// No application object is created, so what is tested here must work without one and without an
// event loop.
QTEST_APPLESS_MAIN(tst_Localisation)
#include "tst_Localisation.moc"
