// kestro-snap renders every scene in both themes and in Arabic.

#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>
#include <optional>

namespace {

// Runs the program named by KESTRO_SNAP as a child process and judges it by its exit code, by the
// text lines it prints and by the pixels of the image it writes. One helper starts the process and
// gathers its output; the others build the arguments or turn printed lines into names, boxes and
// texts. Each test starts processes of its own, and files it expects to be written go to a
// temporary folder, so no test relies on another. The spinner test joins both kinds of evidence:
// it finds a text's box in one run and looks at the pixels beside it in a second.
QString snap()
{
    // With the variable unset this is an empty program name: nothing starts, and run() gives −1.
    return qEnvironmentVariable("KESTRO_SNAP");
}

// Runs kestro-snap; its exit code, or −1 when it did not finish.
int run(const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the rest of this environment, but not the platform plugin chosen for the test
    // run, so kestro-snap starts as if none had been asked for.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    // Warnings go to the error channel. Merging it into the output lets one buffer serve both the
    // text checks and the search for QML warnings.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(snap(), args);
    // A program that could not start ends up here too. The output stays untouched, and −1 matches
    // neither of the codes the tests expect, 0 and 2. Leaving the function destroys the QProcess,
    // which kills a child still running after 30 seconds.
    if (!p.waitForFinished(30000))
        return -1;
    // Filled whatever the exit code is, so that a failing check can print what the program said.
    if (output)
        *output = p.readAll();
    return p.exitCode();
}

// One printed text: its object name, its drawn box and the text.
struct Printed {
    // Ends at the first space of the line, so it cannot hold one itself. It need not be unique:
    // several lines may carry the name propertyLabel.
    QString name;
    // In window pixels. QRect counts its last pixel as inside: x 10 with width 5 has right() 14,
    // and the edge checks below are written for that.
    QRect box;
    QString text;
};

// The line "tabLabel0 20 90 64 18 All files" becomes the name tabLabel0, a box of 64 by 18 at
// 20,90 and the text "All files". The list keeps the order of the output.
QList<Printed> printedTexts(const QByteArray &out)
{
    QList<Printed> all;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        // Empty parts are kept on purpose: a text with two spaces in a row, such as "14  ·  uTP
        // 4", comes out of the join unchanged.
        const QStringList f = line.split(QLatin1Char(' '));
        // A name, four numbers and at least one word make six parts. Shorter lines are skipped,
        // among them the empty one after the last line break.
        if (f.size() >= 6)
            all.append(
                {f[0], QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()), f.mid(5).join(QLatin1Char(' '))});
    }
    return all;
}

// Compares the whole text, case included, and gives the first match in printed order when a text
// is drawn twice. Callers must test the result before they use its box.
std::optional<Printed> printed(const QList<Printed> &all, const QString &text)
{
    for (const Printed &p : all)
        if (p.text == text)
            return p;
    return std::nullopt;
}

// Runs kestro-snap on `scene` in `lang`, printing the texts it draws.
int runTexts(const QString &scene, const QString &lang, QByteArray *output)
{
    // Neither size nor theme is passed, so the scene comes out with the program's own defaults;
    // checks on positions must use the width that goes with them.
    return run({QStringLiteral("--scene"), scene, QStringLiteral("--lang"), lang, QStringLiteral("--texts")}, output);
}

// The rows "scene" and "lang": each scene in English, French and Arabic.
void inEveryLanguage(std::initializer_list<const char *> scenes)
{
    // Called from a _data slot. The column names must match the QFETCH names of the test that uses
    // the rows, and they have to be added before the first row. Two scenes give six rows, for
    // example "home-list fr".
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("lang");
    for (const char *scene : scenes)
        for (const char *lang : {"en", "fr", "ar"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(scene), QLatin1String(lang))))
                << QString::fromLatin1(scene) << QString::fromLatin1(lang);
}

// A fixture file in `dir` holding `json`; its path.
QString writeFixture(const QTemporaryDir &dir, const QByteArray &json)
{
    // The name is fixed, so a second fixture written to the same folder replaces the first. The
    // folder belongs to the caller and must live until kestro-snap has read the file.
    QFile fixture(dir.filePath(QStringLiteral("fixture.json")));
    // A caller gets an empty path on failure and passes it on as it is.
    if (!fixture.open(QIODevice::WriteOnly))
        return {};
    fixture.write(json);
    // The QFile is destroyed on return, which flushes and closes it before the caller can start
    // the child on that path.
    return fixture.fileName();
}

} // namespace

// QTest runs the private slots as tests. Where a slot has a partner ending in _data, that one runs
// first to fill the rows, and the test then runs once for each row. A failed check ends the
// current row and the others still run.
class TestSnap : public QObject {
    Q_OBJECT

private slots:
    // Compares the full list in order, so a scene that is added, renamed or moved in the program
    // needs the same change here.
    void listNamesTheScenes()
    {
        QByteArray out;
        QCOMPARE(run({QStringLiteral("--list")}, &out), 0);
        // Without the trim, the final line break would leave an empty last entry and the lists
        // would differ in length.
        QCOMPARE(out.trimmed().split('\n'),
                 (QList<QByteArray>{"splash",
                                    "home-empty",
                                    "home-running",
                                    "home-list",
                                    "home-narrow",
                                    "home-banners",
                                    "home-state-notice",
                                    "update-downloading",
                                    "update-failed",
                                    "home-login",
                                    "link-error",
                                    "filter-no-match",
                                    "preview-direct",
                                    "preview-youtube",
                                    "preview-formats",
                                    "format-sheet",
                                    "format-sheet-empty-tab",
                                    "schedule-date",
                                    "schedule-time",
                                    "rename-card",
                                    "downloads-all",
                                    "row-menu-completed",
                                    "row-menu-cancelled",
                                    "delete-confirm",
                                    "row-properties",
                                    "rename-row",
                                    "torrents-empty",
                                    "approval-dialog",
                                    "torrents-list",
                                    "add-torrent",
                                    "add-torrent-busy",
                                    "torrent-files",
                                    "torrent-files-magnet",
                                    "torrent-menu",
                                    "torrent-open-sheet",
                                    "torrent-properties",
                                    "mini-window",
                                    "mini-mode",
                                    "settings",
                                    "settings-switches",
                                    "settings-extension",
                                    "settings-extension-offline",
                                    "settings-proxy-speed",
                                    "settings-browser",
                                    "settings-about",
                                    "about-checking",
                                    "about-uptodate",
                                    "about-update",
                                    "about-update-downloading",
                                    "guide",
                                    "guide-first-run",
                                    "browser-loading",
                                    "browser-detected",
                                    "browser-error",
                                    "browser-missing",
                                    "file-chooser",
                                    "folder-chooser"}));
    }

    // Eleven scenes in three variants make 33 rows. Arabic is rendered in the dark theme and not
    // in the light one.
    void rendersScene_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("lang");
        for (const char *scene :
             {"splash", "home-empty", "home-running", "link-error", "preview-direct", "downloads-all", "settings",
              "settings-extension", "guide-first-run", "update-downloading", "update-failed"})
            for (const char *variant : {"dark en", "light en", "dark ar"}) {
                // The variant holds the theme first and the language second: "dark ar" gives v[0]
                // "dark" and v[1] "ar".
                const QStringList v = QString::fromLatin1(variant).split(QLatin1Char(' '));
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(scene), variant)))
                    << QString::fromLatin1(scene) << v[0] << v[1];
            }
    }
    // The size is passed explicitly because the probes below use fixed coordinates, which mean
    // something at 900 by 640 alone.
    void rendersScene()
    {
        QFETCH(QString, scene);
        QFETCH(QString, theme);
        QFETCH(QString, lang);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("s.png"));
        QByteArray log;
        QCOMPARE(run({QStringLiteral("--scene"), scene, QStringLiteral("--theme"), theme, QStringLiteral("--lang"),
                      lang, QStringLiteral("--size"), QStringLiteral("900x640"), QStringLiteral("-o"), out},
                     &log),
                 0);
        // A QML warning names its source by a qrc:/ address, so finding that text in the merged
        // output is enough to catch one, even when the exit code is 0.
        QVERIFY2(!log.contains("qrc:/"), log.constData()); // no QML warnings
        QImage image(out);
        // Also catches an image that is missing or unreadable: it loads as a null image of size 0
        // by 0. This has to come before the pixel reads, which need valid coordinates.
        QCOMPARE(image.size(), QSize(900, 640));
        // The title bar takes the theme's card colour; a sheet's or page's
        // scrim dims it, keeping it dark or light.
        const QColor bar = image.pixelColor(10, 10);
        // Goes by the start of the scene's name, so "settings-extension" and "guide-first-run"
        // count as dimmed. A new row whose scene lies under a scrim needs its prefix here, or the
        // exact colour check will fail.
        const bool dimmed = scene.startsWith(QLatin1String("settings")) || scene.startsWith(QLatin1String("guide"));
        // Undimmed bars must match exactly; dimmed ones are held to a range of lightness from 0 to
        // 255. White under a black scrim of 40 % comes to 153 and passes as light; the dark card
        // colour starts near 19 and a scrim only lowers it.
        if (!dimmed)
            QCOMPARE(bar, theme == QLatin1String("dark") ? QColor(0x111316) : QColor(Qt::white));
        else if (theme == QLatin1String("dark"))
            QVERIFY2(bar.lightness() < 40, qPrintable(bar.name()));
        else
            QVERIFY2(bar.lightness() > 120, qPrintable(bar.name()));
        // Not a blank frame: the middle holds more than one colour.
        QSet<QRgb> colours;
        // Samples every seventh pixel: 72 rows from y 100 to 597 and 129 columns from x 0 to 896,
        // 9288 points in all. The top 100 pixels, with the title bar, do not count.
        for (int y = 100; y < 600; y += 7)
            for (int x = 0; x < 900; x += 7)
                colours.insert(image.pixel(x, y));
        // A flat fill would give one colour. Text with smoothed edges quickly brings in more than
        // twenty.
        QVERIFY(colours.size() > 20);
    }

    // The extension's approval: its texts, the id, and the two buttons in
    // reading order (mirrored in Arabic).
    void approvalDialogTexts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("deny");
        QTest::addColumn<QString>("approve");
        QTest::newRow("en") << "en"
                            << "Not now"
                            << "Allow";
        // QTest reads a plain literal as UTF-8 when it goes into a QString column, so the Arabic
        // needs no conversion here.
        QTest::newRow("ar") << "ar"
                            << "ليس الآن"
                            << "السماح";
    }
    // Works in two stages: one run prints the texts for the wording and the order of the buttons,
    // then a render for each theme checks the card's colour.
    void approvalDialogTexts()
    {
        QFETCH(QString, lang);
        QFETCH(QString, deny);
        QFETCH(QString, approve);
        QByteArray out;
        QCOMPARE(runTexts(QStringLiteral("approval-dialog"), lang, &out), 0);
        // "name x y w h text"
        QHash<QString, QStringList> byName, byText;
        // Keeps the split fields as they are: index 1 is the left edge and index 5 the first word
        // of the text. Both tables hold the last line when a name or a text occurs twice.
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() < 6)
                continue;
            byName.insert(f[0], f);
            byText.insert(f.mid(5).join(QLatin1Char(' ')), f);
        }
        QVERIFY2(byName.contains(QStringLiteral("approvalTitle")), out.constData());
        // The joined fields still include the name and the numbers, which does no harm as just one
        // word is looked for.
        QVERIFY(byName.value(QStringLiteral("approvalBody")).join(QLatin1Char(' ')).contains(QStringLiteral("Chrome")));
        // The id has no spaces, so field 5 holds all of it. If the line is missing, value() gives
        // an empty string and the comparison fails without reading past the end.
        QCOMPARE(byName.value(QStringLiteral("approvalId")).value(5),
                 QStringLiteral("hkpdmgjdlbfnbeiobkjocfelcbknpmgd"));
        // Must come before the positions are read: a missing text would give 0 for its left edge
        // and could still satisfy the order.
        QVERIFY2(byText.contains(deny) && byText.contains(approve), out.constData());
        const int denyX = byText.value(deny).value(1).toInt(), approveX = byText.value(approve).value(1).toInt();
        // Compares left edges: the refusal stands left of the consent in English and right of it
        // in Arabic.
        QVERIFY(lang == QLatin1String("ar") ? denyX > approveX : denyX < approveX);

        // Drawn over the dimmed home screen, the card in the theme's colour.
        const QStringList themes = lang == QLatin1String("ar") ? QStringList{"dark"} : QStringList{"dark", "light"};
        // English is rendered in both themes and Arabic in the dark one, three images over the two
        // rows.
        for (const QString &theme : themes) {
            QTemporaryDir dir;
            const QString png = dir.filePath(QStringLiteral("a.png"));
            QByteArray log;
            QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("approval-dialog"), QStringLiteral("--theme"),
                          theme, QStringLiteral("--lang"), lang, QStringLiteral("--size"), QStringLiteral("900x640"),
                          QStringLiteral("-o"), png},
                         &log),
                     0);
            QVERIFY2(!log.contains("qrc:/"), log.constData());
            const QImage image(png);
            // The colour probe depends on this width: a card of 420 centred in 900 runs from x 240
            // to 660, so x 250 lies ten pixels inside its left edge, at half the window's height.
            QCOMPARE(image.size(), QSize(900, 640));
            // Inside the card's left padding (420 wide, centred).
            QCOMPARE(image.pixelColor(250, 320), theme == QLatin1String("dark") ? QColor(0x131719) : QColor(Qt::white));
        }
    }

    // The window's root in mini mode: the card fills it, the corners take
    // the theme's page colour, and Arabic mirrors it.
    void rendersMiniMode()
    {
        // One entry for each theme, dark first, taken from the English renders.
        QColor corners[2];
        int i = 0;
        for (const char *theme : {"dark", "light"}) {
            for (const char *lang : {"en", "ar"}) {
                QTemporaryDir dir;
                const QString out = dir.filePath(QStringLiteral("m.png"));
                QByteArray log;
                QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("mini-mode"), QStringLiteral("--theme"),
                              QLatin1String(theme), QStringLiteral("--lang"), QLatin1String(lang),
                              QStringLiteral("--size"), QStringLiteral("320x120"), QStringLiteral("-o"), out},
                             &log),
                         0);
                QVERIFY2(!log.contains("qrc:/"), log.constData());
                QImage image(out);
                QCOMPARE(image.size(), QSize(320, 120));
                // Decides which side the bar fills from, and so which of the two probes must be
                // coloured.
                const bool rtl = QLatin1String(lang) == QLatin1String("ar");
                // 42 %: the accent fills from the start side.
                const QColor start = image.pixelColor(rtl ? 280 : 40, 64), end = image.pixelColor(rtl ? 40 : 280, 64);
                // Compares channels instead of an exact colour, so one rule serves both themes. 42
                // % of 320 is about 134 pixels: from the left that takes in x 40 and not x 280,
                // from the right it takes in x 280 and not x 40.
                QVERIFY2(start.green() > start.red() + 60, qPrintable(start.name()));
                // The track is close to grey, with red and green less than 30 apart; an accent
                // reaching this far would break that.
                QVERIFY2(qAbs(end.green() - end.red()) < 30, qPrintable(end.name()));
                // Four images are rendered but the array has two places. Storing the Arabic
                // corners as well would write past its end.
                if (!rtl)
                    corners[i++] = image.pixelColor(0, 0);
            }
        }
        // Dark corners in the dark theme, light ones in the light theme.
        QVERIFY2(corners[0].lightness() < 60 && corners[1].lightness() > 180,
                 qPrintable(corners[0].name() + u' ' + corners[1].name()));
    }

    // The mini window alone, in its own small size.
    void rendersMiniWindow()
    {
        // No language is passed, so the scene takes the default one, and the bar is expected to
        // fill from the left in both themes.
        for (const char *theme : {"dark", "light"}) {
            QTemporaryDir dir;
            const QString out = dir.filePath(QStringLiteral("m.png"));
            QByteArray log;
            QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("mini-window"), QStringLiteral("--theme"),
                          QLatin1String(theme), QStringLiteral("--size"), QStringLiteral("320x120"),
                          QStringLiteral("-o"), out},
                         &log),
                     0);
            QVERIFY2(!log.contains("qrc:/"), log.constData());
            QImage image(out);
            QCOMPARE(image.size(), QSize(320, 120));
            // The bar fills 42 % from the left: accent inside it, track after it.
            const QColor inside = image.pixelColor(40, 64), after = image.pixelColor(280, 64);
            // Uses the same probe points and limits as the left-to-right case of
            // rendersMiniMode(), so a change to the bar's place or colour concerns both tests.
            QVERIFY2(inside.green() > inside.red() + 60, qPrintable(inside.name()));
            QVERIFY2(qAbs(after.green() - after.red()) < 30, qPrintable(after.name()));
        }
    }

    // --texts names every visible text with its box: each scene shows its own
    // texts in the language asked for, and right to left they stand mirrored.
    void printsTheScenesTexts_data()
    {
        // A row names a selection of the texts its scene shows, not all of them. Each entry has to
        // be the text exactly as printed, down to punctuation and double spaces, because the test
        // looks for it up to the end of the line.
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("texts");
        // clang-format off
        QTest::newRow("empty en") << "home-empty" << "en" << QStringList{"No downloads yet", "Only download content you have the right to."};
        QTest::newRow("empty ar") << "home-empty" << "ar" << QStringList{"لا توجد تحميلات بعد"};
        // The long link is expected in its shortened form, with three full stops at the end,
        // whereas "Checking..." further down has its dots as part of the wording.
        QTest::newRow("banners") << "home-banners" << "en" << QStringList{"App downloaded — ready to install", "Update available · v2.4.0", "Link detected in clipboard", "https://media.example/watch/2026/12/harbour-lig..."};
        QTest::newRow("banners fr") << "home-banners" << "fr" << QStringList{"Lien détecté dans le presse-papiers", "Téléchargements"};
        // U+2066 and U+2069 are invisible marks that keep the path between them left to right
        // inside any sentence. They are part of the printed text, so the entry fails if they are
        // left out.
        QTest::newRow("state notice") << "home-state-notice" << "en" << QStringList{QStringLiteral("The download list could not be read whole; the downloads found on disk are back, paused. The old list was kept as \u2066/home/you/Documents/download_history.json.bad\u2069"), "harbour-lights.mp4", "distro-12.5-amd64.iso"};
        QTest::newRow("state notice ar") << "home-state-notice" << "ar" << QStringList{QString::fromUtf8("تعذّرت قراءة قائمة التنزيلات كاملة؛ عادت التنزيلات الموجودة على القرص متوقفة مؤقتًا. حُفظت القائمة القديمة في \u2066/home/you/Documents/download_history.json.bad\u2069")};
        QTest::newRow("update downloading") << "update-downloading" << "en" << QStringList{"Downloading the update · 5.0 / 50.0 MB"};
        QTest::newRow("update failed ar") << "update-failed" << "ar" << QStringList{"تعذّر تحميل التحديث", "فتح صفحة التحميل"};
        QTest::newRow("login") << "home-login" << "en" << QStringList{"This site requires you to sign in for the download to work", "Open browser & sign in"};
        QTest::newRow("error ar") << "link-error" << "ar" << QStringList{"يجب أن يبدأ الرابط بـ http:// أو https://"};
        QTest::newRow("no match") << "filter-no-match" << "en" << QStringList{"No downloads yet", "Music"};
        QTest::newRow("menu completed") << "row-menu-completed" << "en" << QStringList{"Open File", "Open with", "Open file location", "Rename file", "Copy URL", "Remove from list", "Delete with file", "Properties"};
        QTest::newRow("menu cancelled ar") << "row-menu-cancelled" << "ar" << QStringList{"نسخ الرابط", "إعادة المحاولة", "إزالة من القائمة", "الخصائص"};
        QTest::newRow("delete") << "delete-confirm" << "en" << QStringList{"Delete file?", "Cancel", "Delete with file"};
        QTest::newRow("properties") << "row-properties" << "en" << QStringList{"Direct download", "2026-12-15 18:42", "/home/user/Downloads/Kestro/setup-2.3.exe"};
        QTest::newRow("youtube") << "preview-youtube" << "en" << QStringList{"1080p HD", "720p HD", "360p", "Audio Only", "Download"};
        QTest::newRow("formats") << "preview-formats" << "en" << QStringList{"720p", "1080p", "Make sure this is the right video before downloading"};
        QTest::newRow("sheet") << "format-sheet" << "en" << QStringList{"All Formats", "5 formats", "Video + Audio", "avc1", "23 MB"};
        QTest::newRow("sheet empty tab") << "format-sheet-empty-tab" << "en" << QStringList{"No formats available"};
        QTest::newRow("date") << "schedule-date" << "en" << QStringList{"Choose Download Date", "2026-12-17"};
        QTest::newRow("time") << "schedule-time" << "en" << QStringList{"Choose Download Time", "00", "30"};
        QTest::newRow("rename card") << "rename-card" << "en" << QStringList{"Rename file", "New name", "Save"};
        QTest::newRow("rename row fr") << "rename-row" << "fr" << QStringList{"Renommer le fichier", "Nom du fichier", "Enregistrer"};
        QTest::newRow("torrents") << "torrents-empty" << "en" << QStringList{"Torrents", "Add Torrent"};
        // The three languages are listed under their own names, so Arabic and French names appear
        // in the English scene too.
        QTest::newRow("settings") << "settings" << "en" << QStringList{"Settings", "Save Folder", "/home/you/Downloads/Kestro", "العربية", "English", "Français"};
        QTest::newRow("settings ar") << "settings" << "ar" << QStringList{"الإعدادات", "مجلد الحفظ"};
        QTest::newRow("switches") << "settings-switches" << "en" << QStringList{"Clipboard Monitor", "max 3×", "Linux", "Start with the session"};
        QTest::newRow("extension") << "settings-extension" << "en" << QStringList{"Ready on port 47623", "Extension connected · Chromium", "chrome-extension://kestro-helper", "Revoke"};
        QTest::newRow("extension offline") << "settings-extension-offline" << "fr" << QStringList{"Indisponible — aucun port local n’a pu être ouvert", "Aucune extension autorisée pour l’instant"};
        QTest::newRow("proxy and speed") << "settings-proxy-speed" << "en" << QStringList{"48.2 MB/s", "Stored only — downloads and the browser do not use this proxy yet"};
        QTest::newRow("browser settings") << "settings-browser" << "en" << QStringList{"Default homepage", "Desktop mode", "Clear browsing data"};
        QTest::newRow("about") << "settings-about" << "en" << QStringList{"Kestro Download", "Version 0.1.0", "Check for updates"};
        QTest::newRow("about checking") << "about-checking" << "en" << QStringList{"Checking..."};
        QTest::newRow("about latest ar") << "about-uptodate" << "ar" << QStringList{"لديك أحدث إصدار"};
        QTest::newRow("about update") << "about-update" << "en" << QStringList{"Update available · v2.4.0"};
        QTest::newRow("about downloading") << "about-update-downloading" << "en" << QStringList{"Downloading the update · 5.0 / 50.0 MB"};
        QTest::newRow("guide") << "guide" << "en" << QStringList{"How to use", "Direct links", "Background & speed"};
        QTest::newRow("guide fr") << "guide" << "fr" << QStringList{"Liens directs"};
        QTest::newRow("guide first run ar") << "guide-first-run" << "ar" << QStringList{"الروابط المباشرة"};
        // The speed is wrapped in direction marks like the path above, while plain figures such as
        // "46.2%" are not; an entry has to follow whichever form the scene prints.
        QTest::newRow("torrent rows") << "torrents-list" << "en" << QStringList{"Fetching metadata", "0 files", "46.2%", QStringLiteral("\u20666.2 MB/s\u2069"), "5m 40s", "14", "9", "Paused", "1 file", "No peers found — check your internet connection", "Queued"};
        // Titles and figures are expected unchanged in Arabic: the name stays as it was given and
        // the percentage keeps its Western digits.
        QTest::newRow("torrent rows ar") << "torrents-list" << "ar" << QStringList{"Harbour Lights (2026) 1080p", "46.2%", "لم يتم العثور على نظراء — تأكد من الاتصال بالإنترنت"};
        // Written with escapes because marks, figures and Arabic letters in one literal would be
        // shown in a confusing order by an editor. The middle dot has two spaces on both sides.
        QTest::newRow("torrent sizes and speed ar") << "torrents-list" << "ar"
                                                    << QStringList{QStringLiteral("\u20663.7 GB\u2069  \u00B7  2 \u0645\u0644\u0641\u0627\u062A"),
                                                                   QStringLiteral("\u20666.2 MB/s\u2069")};
        QTest::newRow("sizes ar") << "home-list" << "ar" << QStringList{QStringLiteral("\u2066501.5 MB\u2069"), QStringLiteral("\u20661.2 GB\u2069")};
        QTest::newRow("add torrent") << "add-torrent" << "en" << QStringList{"Magnet Link", "or", "Browse File"};
        QTest::newRow("add torrent fr") << "add-torrent" << "fr" << QStringList{"Lien magnet", "ou", "Choisir un fichier"};
        QTest::newRow("add torrent ar") << "add-torrent" << "ar" << QStringList{"رابط Magnet", "أو", "اختيار ملف"};
        QTest::newRow("torrent files") << "torrent-files" << "en" << QStringList{"Coastal Films — Complete Season (2026)", "5.2 GB", "Episode 02 — Lighthouse.mkv", "en.srt", "47 KB", "1.3 GB"};
        // Before the start a magnet has no size to show, so "0 B" stands next to the sentence that
        // explains why.
        QTest::newRow("torrent files magnet") << "torrent-files-magnet" << "en" << QStringList{"Harbour Lights (2026) 1080p", "0 B", "File names and size are fetched from peers after you start."};
        QTest::newRow("torrent menu") << "torrent-menu" << "en" << QStringList{"Open file location", "Pause", "Copy URL", "Remove from list", "Delete with file", "Properties"};
        QTest::newRow("torrent open") << "torrent-open-sheet" << "en" << QStringList{"open-movie-4k.mkv", "Open File", "Open with", "Open file location"};
        QTest::newRow("torrent properties") << "torrent-properties" << "en" << QStringList{"Torrent", "Info hash", "2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d", "14  ·  uTP 4", "/home/user/Downloads/Kestro/distro-12.5-amd64-DVD", "2026-12-16 08:55"};
        QTest::newRow("browser detected") << "browser-detected" << "en" << QStringList{"Media detected on this page — download with Kestro Download"};
        QTest::newRow("browser error") << "browser-error" << "en" << QStringList{"The built-in browser could not start", "The page's process ended (status 2, exit code 11)", "Retry"};
        QTest::newRow("browser missing") << "browser-missing" << "en" << QStringList{"The built-in browser needs Qt WebEngine (Debian package libqt6webenginecore6-bin)", "Get Qt WebEngine"};
        // Here the figure with its unit is wrapped in direction marks, while the count at the
        // front is not.
        QTest::newRow("settings summary ar") << "settings" << "ar"
                                             << QStringList{QStringLiteral("2 \u0645\u0644\u0641\u0627\u062A \u0641\u064A \u0627\u0644\u0645\u062C\u0645\u0648\u0639  \u00B7  \u20661.4 GB\u2069")};
        QTest::newRow("file chooser") << "file-chooser" << "en"
                                      << QStringList{"Browse File", "Films", "Harbour Lights (2026) 1080p.torrent", "Open", "Cancel"};
        QTest::newRow("folder chooser fr") << "folder-chooser" << "fr"
                                           << QStringList{"Choisir le dossier d’enregistrement", "Music", "Choisir ce dossier"};
        QTest::newRow("browser missing ar") << "browser-missing" << "ar" << QStringList{"الحصول على Qt WebEngine"};
        // clang-format on
    }
    // Searches the raw output and leaves it unparsed, so the place of a text does not matter, just
    // that it is printed.
    void printsTheScenesTexts()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        QByteArray out;
        QCOMPARE(runTexts(scene, lang, &out), 0);
        // This local hides the helper function printed() for the rest of the test.
        const QString printed = QString::fromUtf8(out);
        // The space in front and the line break behind tie the text to the end of a line:
        // "Torrent" is not found in a line ending in "Torrents", and a label cut short does not
        // pass for the whole one.
        for (const QString &text : texts)
            QVERIFY2(printed.contains(QLatin1Char(' ') + text + QLatin1Char('\n')),
                     qPrintable(text + QStringLiteral(" in:\n") + printed));
    }

    // The fetching indicator from a fixture file: a page's text or a file's.
    void printsTheFetchingIndicator_data()
    {
        // The value goes into the fixture unchanged: "page" asks for the wording about a video,
        // "file" for the one about a file.
        QTest::addColumn<QString>("analyzing");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::newRow("page") << "page"
                              << "en"
                              << "Fetching video info...";
        QTest::newRow("file ar") << "file"
                                 << "ar"
                                 << "جارٍ جلب معلومات الملف…";
    }
    void printsTheFetchingIndicator()
    {
        QFETCH(QString, analyzing);
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QTemporaryDir dir;
        // The file lives in the temporary folder of this row, which is removed when the test
        // function returns, after the child has ended.
        QFile fixture(dir.filePath(QStringLiteral("fetching.json")));
        QVERIFY(fixture.open(QIODevice::WriteOnly));
        fixture.write(
            QJsonDocument(QJsonObject{{"linkText", "https://files.example/setup.exe"}, {"analyzing", analyzing}})
                .toJson());
        // QFile buffers its writes. Without the close, kestro-snap could read an empty or
        // half-written file.
        fixture.close();
        QByteArray out;
        // The scene is home-empty, but its state comes from the fixture, so the indicator appears
        // where the empty screen would have no link under analysis.
        QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("home-empty"), QStringLiteral("--fixture"),
                      fixture.fileName(), QStringLiteral("--lang"), lang, QStringLiteral("--texts")},
                     &out),
                 0);
        QVERIFY2(QString::fromUtf8(out).contains(QLatin1Char(' ') + text + QLatin1Char('\n')), out.constData());
    }

    // The header row's texts and the help button stand side by side, none
    // over another and all inside the window, in every language, at the
    // default size and on a 640 by 480 display.
    void headerRowDoesNotOverlap_data() { inEveryLanguage({"home-list", "home-narrow"}); }
    // Collects the boxes by name and then checks three things in turn: that each part is there,
    // that it lies inside the window, and that no two share a column of pixels.
    void headerRowDoesNotOverlap()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QByteArray out;
        QCOMPARE(runTexts(scene, lang, &out), 0);
        QHash<QString, QRect> boxes;
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() >= 6)
                boxes.insert(f[0], QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()));
        }
        // All six must be printed. Their order in this list does not matter, since the pairs are
        // tested both ways.
        const QStringList names{"headerTitle", "tabLabel0", "tabCount0", "tabLabel1", "tabCount1", "headerHelpIcon"};
        // The window's width in pixels for the two scenes the rows use; a third scene with another
        // width needs a case here.
        const int width = scene == QLatin1String("home-narrow") ? 640 : 860;
        for (const QString &name : names) {
            QVERIFY2(boxes.contains(name),
                     qPrintable(name + QStringLiteral(" missing in:\n") + QString::fromUtf8(out)));
            // right() is the last pixel inside the box, so the limit is strict: x 840 with width
            // 20 ends at 859 and fits in 860.
            QVERIFY2(boxes[name].left() >= 0 && boxes[name].right() < width, qPrintable(name));
        }
        // Six names make fifteen pairs, each visited once.
        for (int i = 0; i < names.size(); ++i)
            for (int j = i + 1; j < names.size(); ++j) {
                // Looks at the horizontal extent alone. One box has to end before the other
                // begins, whichever comes first, so the same rule holds in Arabic. Neighbours that
                // touch pass: 99 as the end of one and 100 as the start of the next.
                const QRect a = boxes[names[i]], b = boxes[names[j]];
                QVERIFY2(a.right() < b.left() || b.right() < a.left(),
                         qPrintable(QStringLiteral("%1 (%2..%3) over %4 (%5..%6)")
                                        .arg(names[i])
                                        .arg(a.left())
                                        .arg(a.right())
                                        .arg(names[j])
                                        .arg(b.left())
                                        .arg(b.right())));
            }
    }

    // A menu is as wide as its longest entry: every label stands whole inside
    // the window, in every language (French ones ran past the window's edge).
    void menuEntriesStandInsideTheWindow_data() { inEveryLanguage({"row-menu-completed", "torrent-menu"}); }
    // Reads the labels by the start of their object name, so other texts of the scene behind the
    // menu do not take part.
    void menuEntriesStandInsideTheWindow()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QByteArray out;
        QCOMPARE(runTexts(scene, lang, &out), 0);
        // Counts the labels that were checked; with none found, the loop would otherwise pass
        // without testing anything.
        int labels = 0;
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char(' '));
            // The size test comes first because the four numbers are read by index below.
            if (f.size() < 6 || !f[0].startsWith(QLatin1String("menuLabel:")))
                continue;
            ++labels;
            const QRect box(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
            QVERIFY2(box.left() >= 0 && box.right() < 900, qPrintable(line));
        }
        // Five is a lower limit that both menus have to reach, not the exact number of their
        // entries.
        QVERIFY2(labels >= 5, out.constData());
    }

    // At the default width the filter chips go on beyond the row's end, and
    // a chevron there says so; right to left the row runs the other way.
    void filterRowShowsThatItScrolls_data()
    {
        // The two rows hold the same pair of names the other way round: what must show in English
        // must be absent in Arabic.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("en") << "en"
                            << "filtersMoreRight"
                            << "filtersMoreLeft";
        QTest::newRow("ar") << "ar"
                            << "filtersMoreLeft"
                            << "filtersMoreRight";
    }
    void filterRowShowsThatItScrolls()
    {
        QFETCH(QString, lang);
        QFETCH(QString, shown);
        QFETCH(QString, hidden);
        QByteArray out;
        QCOMPARE(runTexts(QStringLiteral("home-list"), lang, &out), 0);
        // The line break in front and the space behind make this match an object name at the start
        // of a line and not the same word inside a text. It follows that the mark cannot be the
        // first line of the output.
        QVERIFY2(out.contains('\n' + shown.toUtf8() + ' '), out.constData());
        // Texts that are not visible are not printed, so a missing name means the chevron is
        // hidden.
        QVERIFY2(!out.contains('\n' + hidden.toUtf8() + ' '), out.constData());
    }

    // Right to left the header's title stands beside the logo, at the right.
    void arabicTitleSitsBesideTheLogo()
    {
        // The window is taken as 900 wide below, the default width of this scene.
        QByteArray out;
        QCOMPARE(runTexts(QStringLiteral("home-empty"), QStringLiteral("ar"), &out), 0);
        for (const QByteArray &line : out.split('\n')) {
            // The title is printed with its markup, so the line is recognised by that ending,
            // colour included. A change of the title's colour has to be made here as well.
            if (!line.endsWith("Kestro <font color='#99F6E4'>Download</font>"))
                continue;
            const QList<QByteArray> f = line.split(' ');
            // The left edge plus the width, which is one past the last pixel. The spaces in the
            // title do not disturb these two fields, as they come before it.
            const int right = f[1].toInt() + f[3].toInt();
            // The limit comes to 783, so the title must end in the last 117 pixels of the window.
            // A title left at the left side would stay far below that.
            QVERIFY2(right > 900 - 20 - 44 - 13 - 40, line.constData()); // within reach of the logo at the right
            // The first title line decides; the failure after the loop is reached when no line
            // matched at all.
            return;
        }
        QFAIL(out.constData());
    }

    // The busy spinners are drawn in the accent, in both themes: beside
    // "Checking..." of the about card and the link bar's "Fetching...".
    void spinnersDrawInTheAccent_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QByteArray>("fixture"); // empty: the scene's own
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("beside"); // the text the spinner stands before
        // Gives the home screen a link under analysis, which makes the link bar show its spinner.
        // The about scene needs no such help and leaves the column empty.
        const QByteArray fetching = "{\"linkText\": \"https://video.example/clip\", \"analyzing\": \"page\"}";
        for (const char *theme : {"dark", "light"}) {
            QTest::newRow(qPrintable(QStringLiteral("about %1").arg(QLatin1String(theme))))
                << "about-checking" << QByteArray() << theme << "Checking...";
            QTest::newRow(qPrintable(QStringLiteral("fetching %1").arg(QLatin1String(theme))))
                << "home-empty" << fetching << theme << "Fetching video info...";
        }
    }
    // Runs the scene twice with the same arguments, first for the text's box and then for the
    // image. Both runs must lay the scene out alike, so an option that affects the layout belongs
    // in the shared list.
    void spinnersDrawInTheAccent()
    {
        QFETCH(QString, scene);
        QFETCH(QByteArray, fixture);
        QFETCH(QString, theme);
        QFETCH(QString, beside);
        QTemporaryDir dir;
        QStringList args{QStringLiteral("--scene"), scene, QStringLiteral("--theme"), theme};
        // An empty fixture leaves the option out altogether, as an empty path would not mean the
        // scene's own state.
        if (!fixture.isEmpty())
            args << QStringLiteral("--fixture") << writeFixture(dir, fixture);
        QByteArray out;
        QCOMPARE(run(args + QStringList{QStringLiteral("--texts")}, &out), 0);
        const auto text = printed(printedTexts(out), beside);
        // The box is read through this optional below, so the test has to stop here when the text
        // was not printed.
        QVERIFY2(text, out.constData());
        const QString png = dir.filePath(QStringLiteral("s.png"));
        QCOMPARE(run(args + QStringList{QStringLiteral("-o"), png}), 0);
        const QImage image(png);
        // The 40 px before the text, over its height: the spinner and nothing else.
        int accent = 0;
        // The box's last row is part of it, hence the "up to and including". For a text at x 120
        // the columns run from 80 to 118, ending just short of the first letter.
        for (int y = text->box.top(); y <= text->box.bottom(); ++y)
            for (int x = text->box.left() - 40; x < text->box.left() - 1; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Asks for green and blue well above red: 20,184,166 counts, a grey of 120,120,120
                // does not. The limit on green drops faint edge pixels such as 10,100,90.
                if (c.green() > c.red() + 60 && c.blue() > c.red() + 40 && c.green() > 110)
                    ++accent;
            }
        // A spinner is a thin, partly drawn ring, so a dozen clear pixels are enough; none would
        // mean it is missing or drawn in a neutral colour.
        QVERIFY2(accent >= 12, qPrintable(QString::number(accent)));
    }

    // Right to left, the settings' lone buttons and results and the values
    // of a properties sheet stand at the right; left to right at the left.
    void standsAtTheReadingStart_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        // True where the text must lie in the right half of the window, false for the left half.
        QTest::addColumn<bool>("right");
        QTest::newRow("clear browsing data ar") << "settings-browser"
                                                << "ar" << QString::fromUtf8("مسح بيانات التصفح") << true;
        QTest::newRow("clear browsing data en") << "settings-browser"
                                                << "en"
                                                << "Clear browsing data" << false;
        // The result reads the same in both languages, so this row and the next differ in nothing
        // but the side.
        QTest::newRow("speed result ar") << "settings-proxy-speed"
                                         << "ar"
                                         << "48.2 MB/s" << true;
        QTest::newRow("speed result en") << "settings-proxy-speed"
                                         << "en"
                                         << "48.2 MB/s" << false;
        QTest::newRow("property value ar") << "row-properties"
                                           << "ar"
                                           << "/home/user/Downloads/Kestro/setup-2.3.exe" << true;
        QTest::newRow("property date ar") << "row-properties"
                                          << "ar"
                                          << "2026-12-15 18:42" << true;
        QTest::newRow("property value en") << "row-properties"
                                           << "en"
                                           << "/home/user/Downloads/Kestro/setup-2.3.exe" << false;
    }
    void standsAtTheReadingStart()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QFETCH(bool, right);
        QByteArray out;
        QCOMPARE(runTexts(scene, lang, &out), 0);
        const auto p = printed(printedTexts(out), text);
        // Guards the box reads below and prints the whole output when the text is missing or
        // worded differently.
        QVERIFY2(p, out.constData());
        // 450 is the middle of a 900 pixel window. The near edge is tested, so the whole box has
        // to lie in its half: a text from 400 to 600 fails for either side.
        if (right)
            QVERIFY2(p->box.left() > 450, qPrintable(QString::number(p->box.left())));
        else
            QVERIFY2(p->box.right() < 450, qPrintable(QString::number(p->box.right())));
    }

    // The properties' labels stand on one line in every language, and the
    // values of all lines start at one edge.
    void propertyLabelsStayOnOneLine_data() { inEveryLanguage({"row-properties", "torrent-properties"}); }
    // A label that wraps gets a taller box, so its height shows the break without an image.
    void propertyLabelsStayOnOneLine()
    {
        QFETCH(QString, scene);
        QFETCH(QString, lang);
        QByteArray out;
        QCOMPARE(runTexts(scene, lang, &out), 0);
        int labels = 0;
        for (const Printed &p : printedTexts(out)) {
            // All labels of the sheet share this one object name, which is why the list is walked
            // here and not looked up by name.
            if (p.name != QLatin1String("propertyLabel"))
                continue;
            ++labels;
            // 24 pixels leave room for one line of a label but not for two. A larger font for the
            // labels would need a new limit.
            QVERIFY2(p.box.height() < 24, qPrintable(p.text + QStringLiteral(": ") + QString::number(p.box.height())));
        }
        // Makes sure that labels were found at all; renaming the item would otherwise let the loop
        // pass empty.
        QVERIFY2(labels >= 5, out.constData());
    }

    // The format sheet's audio tab shows "Audio 128kbps" whole: the label
    // column takes the room the row has.
    void formatLabelsShowWhole()
    {
        QTemporaryDir dir;
        // The part both formats share. A video codec of "none" marks them as sound alone, which is
        // what brings them to the audio tab.
        const QJsonObject format{{"vcodec", "none"}, {"acodec", "aac"}};
        QJsonArray formats;
        for (const char *note : {"Audio 128kbps", "Audio 64kbps"}) {
            QJsonObject f = format;
            // The note doubles as the id, so the two formats have different ids without a further
            // column of data.
            f.insert("format_id", note);
            f.insert("ext", "m4a");
            f.insert("format_note", note);
            formats.append(f);
        }
        // The link and the analysed address are the same, and the "open" entry brings up the
        // format sheet on the tab under test.
        const QByteArray fixture =
            QJsonDocument(
                QJsonObject{
                    {"linkText", "https://video.example/clip/8812"},
                    {"analyzedUrl", "https://video.example/clip/8812"},
                    {"open", QJsonArray{"formatSheet:2"}},
                    {"analyzedInfo", QJsonObject{{"id", "8812"}, {"title", "Market street"}, {"formats", formats}}},
                })
                .toJson();
        QByteArray out;
        QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("format-sheet"), QStringLiteral("--fixture"),
                      writeFixture(dir, fixture), QStringLiteral("--texts")},
                     &out),
                 0);
        // A cut label is printed with its item's box, 68 px: the whole one is wider.
        QStringList whole;
        // Labels that were cut are left out here and not reported one by one; the comparison below
        // then finds the list too short.
        for (const Printed &p : printedTexts(out))
            if (p.name == QLatin1String("formatLabel") && p.box.width() > 68)
                whole << p.text;
        // Checks number and order too: both labels whole, once each, in the order of the fixture.
        QCOMPARE(whole, (QStringList{"Audio 128kbps", "Audio 64kbps"}));
    }

    // Every row has one wrong argument among valid ones, so a refusal can be put down to that
    // argument. New rows should keep to this.
    void refusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown scene") << QStringList{QStringLiteral("--scene"), QStringLiteral("nope"),
                                                      QStringLiteral("-o"), QStringLiteral("x.png")};
        QTest::newRow("bad theme") << QStringList{QStringLiteral("--scene"), QStringLiteral("splash"),
                                                  QStringLiteral("--theme"), QStringLiteral("blue"),
                                                  QStringLiteral("-o"),      QStringLiteral("x.png")};
        // A size needs a width and a height, as in "900x640"; a single number is refused.
        QTest::newRow("bad size") << QStringList{QStringLiteral("--scene"), QStringLiteral("splash"),
                                                 QStringLiteral("--size"),  QStringLiteral("10"),
                                                 QStringLiteral("-o"),      QStringLiteral("x.png")};
        QTest::newRow("missing fixture") << QStringList{
            QStringLiteral("--scene"),           QStringLiteral("splash"), QStringLiteral("--fixture"),
            QStringLiteral("/nonexistent.json"), QStringLiteral("-o"),     QStringLiteral("x.png")};
    }
    void refusesBadArguments()
    {
        QFETCH(QStringList, args);
        // Code 2 is the program's own refusal. It differs from the −1 that run() gives when
        // nothing started or finished, so a missing program cannot pass for a refusal.
        QCOMPARE(run(args), 2);
    }
};

// The test itself opens no window: QImage and QColor work without a GUI application, and the
// drawing takes place in the child process.
QTEST_GUILESS_MAIN(TestSnap)
#include "tst_Snap.moc"
