#pragma once

// What the makers' update manifest ("latest.json") offers, and the rules that
// read it: versions, the package entry, the product page.

#include "core/texts/Localisation.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace kestro {

// Where the makers publish. Every address is https. As built here the site
// is a reserved placeholder, which is never asked for anything.
struct UpdateSite {
    QString manifestUrl = QStringLiteral("https://kestro.example/updates/latest.json");
    QString siteUrl = QStringLiteral("https://kestro.example"); // the product page's default base
    QString host = QStringLiteral("kestro.example");            // its pages get the language segment

    // The manifest's host is under a name reserved for examples (".example",
    // ".invalid"): no real site stands behind it.
    bool isPlaceholder() const;
};

// The package of a newer version.
struct UpdateFile {
    QString url;     // trimmed, never empty
    qint64 size = 0; // bytes; 0: not given
    QString sha256;  // 64 characters, lower case
    bool operator==(const UpdateFile &) const = default;
};

struct UpdateInfo {
    QString latest;                  // the version, trimmed
    QString pageUrl;                 // the product page, never empty, always https
    std::optional<UpdateFile> setup; // none: "update now" opens the page
    bool operator==(const UpdateInfo &) const = default;
};

// The text before the first "+" or "-", split on "."; each piece trimmed and
// read as a decimal number (0 when it is none), padded to three.
std::array<qint64, 3> parseVersion(const QString &text);
// The first three numbers of both, compared in order.
bool isNewerVersion(const QString &candidate, const QString &current);

// The product page: `address` when it is https (with the language segment
// before "/apps/" on the makers' host), else the site's default page.
QString localizedProductPage(const std::optional<QString> &address, AppLang lang, const UpdateSite &site = {});

// What one check found.
struct UpdateCheck {
    enum class Outcome {
        newer,  // info holds the offer
        latest, // the manifest names this version or an older one
        failed, // no answer, another status, or a manifest that does not read
    };
    Outcome outcome = Outcome::failed;
    std::optional<UpdateInfo> info;
};

// What a manifest body offers over `current`. The platform's section is
// "linux" (its "files"."setup" names the package); without one the "windows"
// section still tells the version and page, never a package. Failed for a
// body that is not a JSON object, a missing section, an empty version or a
// value of the wrong type.
UpdateCheck readUpdateManifest(const QByteArray &body, const QString &current, AppLang lang,
                               const UpdateSite &site = {});

// The package's file name, from the version's three numbers only (the
// manifest's own text never reaches a path), with the package's extension
// when it is one of the known package kinds: "kestro-1.4.2.deb".
QString updatePackageName(const UpdateInfo &info);

} // namespace kestro
