// The preferences file (INI) read through the typed store, and the site
// cookies kept in it.

#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/RunTask.h"

#include <QSettings>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    const QString path = fuzz::scratchFile(QStringLiteral("probe.ini"), fuzz::bytesOf(data, size));
    const QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
    Preferences prefs(path);
    for (const QString &key : keys) {
        prefs.string(key);
        prefs.integer(key);
        prefs.boolean(key);
        prefs.stringList(key);
    }
    CookieStore cookies;
    test::runTask(cookies.load(prefs));
    cookies.cookieForUrl(QStringLiteral("https://www.example.com/x"));
    return 0;
}
