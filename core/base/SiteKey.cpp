#include "core/base/SiteKey.h"

#include <QHostAddress>
#include <algorithm>
#include <libpsl.h>

namespace kestro {

namespace {

const psl_ctx_t *suffixList()
{
    // The system's list when installed and newer, else the one built in.
    static const psl_ctx_t *ctx = psl_latest(nullptr);
    return ctx ? ctx : psl_builtin();
}

bool allDigits(QStringView label)
{
    return !label.isEmpty() && std::all_of(label.begin(), label.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

QString hostSiteKey(const QString &host)
{
    QString key = host.trimmed().toLower();
    if (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    QString bare = key;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    if (!address.isNull())
        return address.toString();
    // A numeric last label is no domain name (a short or odd IPv4 form):
    // only the same host is the same site.
    if (allDigits(QStringView(key).mid(key.lastIndexOf(QLatin1Char('.')) + 1)))
        return key;
    const QByteArray utf8 = key.toUtf8();
    if (const char *domain = psl_registrable_domain(suffixList(), utf8.constData()))
        return QString::fromUtf8(domain);
    return key;
}

} // namespace kestro
