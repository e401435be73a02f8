// File names from outside: Content-Disposition values and suggested names.
// A name may never lead out of the download folder or be empty.

#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/HttpHeaders.h"
#include "core/records/FileName.h"
#include "extractors/GoogleDrive.h"
#include "extractors/Toolkit.h"
#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace kestro;

// Feeds the same bytes to each name reader in turn: raw as a header value, and decoded from UTF-8
// as text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);
    const QString folder = QStringLiteral("/downloads/here");

    const ResponseHeaders headers({{"Content-Disposition", bytes}, {"Content-Type", "video/mp4"}});
    // The result is dropped; this call and the decoding further down are run only to see that they
    // return.
    HttpDownloadEngine::fileNameFromDisposition(headers);
    const QString final = HttpDownloadEngine::finalPath(folder + QStringLiteral("/file.bin"), headers, false);
    const QString name = QFileInfo(final).fileName();
    // Comparing the parent folder catches an escape: "/downloads/here/../x" has the path
    // "/downloads/here/..", which differs from the folder.
    FUZZ_CHECK(QFileInfo(final).path() == folder && !name.isEmpty() && name != QLatin1String(".")
               && name != QLatin1String(".."));

    const QString clean = sanitizeFileName(text);
    FUZZ_CHECK(!clean.contains(QLatin1Char('/')) && !clean.contains(QChar(0)));

    if (const auto raw = dispositionFileName(text))
        http::decodeUriComponent(*raw);
    // Only invalid_argument counts as a refusal here; another exception would leave the function
    // and end the run.
    try {
        driveFileName(text, QStringLiteral("1AbCdEfGhIjK"));
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
