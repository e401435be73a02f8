#pragma once

#include <QString>

namespace kestro {

// The site a host belongs to, for deciding where cookies and referers may go.
// An IP literal (v4 or v6, with or without brackets) is its own site, in its
// canonical form; a name is its registrable domain under the public suffix
// list, or the lower-cased name itself when it has none (a single label, a
// bare public suffix).
QString hostSiteKey(const QString &host);

} // namespace kestro
