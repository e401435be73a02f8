/*
 * Turns the raw bytes of an update manifest into a verdict on whether a newer version is on offer,
 * and derives the page address and package file name that go with it. readUpdateManifest drives
 * the reading: it picks a platform section, takes the version, page and package from it through
 * the small JSON helpers, then compares versions. A text value of the wrong type travels as an
 * exception up to that function, which turns it into the failed outcome. The functions share no
 * state.
 */
#include "shell/UpdateManifest.h"

#include "core/records/Json.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace kestro {

namespace {

// A wrong type anywhere makes the whole manifest unreadable.
struct WrongType { };

// An absent key and an explicit null both give no value; anything else that is not a string
// throws.
std::optional<QString> optionalText(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw WrongType{};
    return jsonText(*it);
}

// An entry of another type counts as absent and throws nothing: when "linux" is an array,
// readUpdateManifest turns to "windows".
const Json *objectAt(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? &*it : nullptr;
}

std::optional<UpdateFile> readUpdateFile(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    UpdateFile file;
    file.url = optionalText(value, "url").value_or(QString()).trimmed();
    file.sha256 = optionalText(value, "sha256").value_or(QString()).trimmed().toLower();
    // The size is optional: a missing or non-integer one leaves 0 and a negative one becomes 0.
    // Without an address or a 64-character checksum the whole package is dropped.
    const auto size = value.find("size");
    if (size != value.end() && size->is_number_integer())
        file.size = std::max<qint64>(0, size->get<qint64>());
    if (file.url.isEmpty() || file.sha256.size() != 64)
        return std::nullopt;
    return file;
}

bool isHttps(const QString &address)
{
    const QUrl url(address);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !url.host().isEmpty();
}

} // namespace

bool UpdateSite::isPlaceholder() const
{
    const QString name = QUrl(manifestUrl).host().toLower();
    for (const QLatin1String reserved : {QLatin1String("example"), QLatin1String("invalid")}) {
        // The added dot keeps the match to whole labels: "kestro.example" counts as reserved,
        // "myexample" does not.
        if (name == reserved || name.endsWith(u'.' + reserved))
            return true;
    }
    return name.isEmpty();
}

std::array<qint64, 3> parseVersion(const QString &text)
{
    QString core = text;
    const qsizetype cut = core.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    if (cut >= 0)
        core.truncate(cut);
    std::array<qint64, 3> out{0, 0, 0};
    const QStringList pieces = core.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 n = pieces[i].trimmed().toLongLong(&ok, 10);
        out[i] = ok && n >= 0 ? n : 0;
    }
    return out;
}

bool isNewerVersion(const QString &candidate, const QString &current)
{
    // Arrays compare number by number, so "1.10" is newer than "1.9", which plain text order would
    // get wrong. "1.4.2-rc1" and "1.4.2" both read as 1, 4, 2, so neither is newer than the other.
    return parseVersion(candidate) > parseVersion(current);
}

QString localizedProductPage(const std::optional<QString> &address, AppLang lang, const UpdateSite &site)
{
    const QString segment = lang == AppLang::ar ? QStringLiteral("/ar")
        : lang == AppLang::fr                   ? QStringLiteral("/fr")
                                                : QString();
    if (!address || address->trimmed().isEmpty() || !isHttps(address->trimmed()))
        return site.siteUrl + segment + QStringLiteral("/apps/kestro/");
    QString page = address->trimmed();
    if (!segment.isEmpty())
        page.replace(site.host + QStringLiteral("/apps/"), site.host + segment + QStringLiteral("/apps/"));
    return page;
}

UpdateCheck readUpdateManifest(const QByteArray &body, const QString &current, AppLang lang, const UpdateSite &site)
{
    using Outcome = UpdateCheck::Outcome;
    try {
        const Json root = Json::parse(body.constData(), body.constData() + body.size());
        if (!root.is_object())
            return {};
        const Json *ours = objectAt(root, "linux");
        const Json *section = ours ? ours : objectAt(root, "windows");
        if (!section)
            return {};
        const QString latest = optionalText(*section, "latest").value_or(QString()).trimmed();
        if (latest.isEmpty())
            return {};
        UpdateInfo info;
        info.latest = latest;
        info.pageUrl = localizedProductPage(optionalText(*section, "url"), lang, site);
        // Only our own section's package: another platform's installer is no use here.
        if (const Json *files = ours ? objectAt(*section, "files") : nullptr) {
            if (const auto setup = files->find("setup"); setup != files->end())
                info.setup = readUpdateFile(*setup);
        }
        // This comes after the package is read, so a wrongly typed address or checksum gives
        // failed even when the version is not newer.
        if (!isNewerVersion(latest, current))
            return {Outcome::latest, std::nullopt};
        return {Outcome::newer, std::move(info)};
    } catch (const WrongType &) {
        return {};
    } catch (const Json::exception &) {
        return {};
    }
}

QString updatePackageName(const UpdateInfo &info)
{
    const auto v = parseVersion(info.latest);
    QString name = QStringLiteral("kestro-%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
    if (!info.setup)
        return name;
    // Matching the path alone keeps a query out of the way: "/k.deb?x=1" still ends in ".deb". It
    // is lowered for the comparison, which is why ".AppImage" gets its capitals back below.
    const QString path = QUrl(info.setup->url).path().toLower();
    for (const char *ext : {".tar.gz", ".tar.xz", ".deb", ".rpm", ".appimage", ".flatpak", ".zip"}) {
        if (path.endsWith(QLatin1String(ext)))
            return name + (qstrcmp(ext, ".appimage") == 0 ? QStringLiteral(".AppImage") : QString::fromLatin1(ext));
    }
    return name;
}

} // namespace kestro
