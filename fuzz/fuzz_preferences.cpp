// The preferences file (INI) read through the typed store, and the site
// cookies kept in it.

#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/RunTask.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    static const bool home = qputenv("XDG_CONFIG_HOME", fuzz::scratch().filePath(QStringLiteral("config")).toUtf8());
    (void)home;
    Preferences::releaseInstance();
    QDir().mkpath(QFileInfo(Preferences::defaultFilePath()).path());
    const QString path = fuzz::scratchFile(QStringLiteral("probe.ini"), fuzz::bytesOf(data, size));
    QFile::remove(Preferences::defaultFilePath());
    QFile::copy(path, Preferences::defaultFilePath());
    {
        const QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
        Preferences prefs(path);
        for (const QString &key : keys) {
            prefs.string(key);
            prefs.integer(key);
            prefs.boolean(key);
            prefs.stringList(key);
        }
    }
    CookieStore cookies;
    test::runTask(cookies.load());
    cookies.cookieForUrl(QStringLiteral("https://www.example.com/x"));
    Preferences::releaseInstance();
    return 0;
}
