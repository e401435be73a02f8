/*
 * Fetches an update package over HTTPS, hashing it as it is written, and gives it its final name
 * only when digest and size agree with the offer. The stage moves from downloading through
 * verifying to ready, or to failed with a short reason. That stage is also the lock that keeps a
 * second download from starting.
 */
#include "shell/UpdateDownloader.h"

#include "core/base/AppError.h"
#include "core/base/Log.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"
#include "platform/ShellOperations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace kestro {

namespace {

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

UpdateDownloader::UpdateDownloader() : UpdateDownloader(Options{}) { }

UpdateDownloader::UpdateDownloader(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) { }

UpdateDownloader::~UpdateDownloader() = default;

// Reads the published stage, so a downloading or verifying stage set by hand through setProgress()
// also blocks download().
bool UpdateDownloader::isBusy() const
{
    return m_progress.stage == UpdateStage::downloading || m_progress.stage == UpdateStage::verifying;
}

void UpdateDownloader::publish(UpdateProgress progress)
{
    // Stored before the signal, so that slots calling progress() get the new value.
    m_progress = std::move(progress);
    emit progressChanged();
}

void UpdateDownloader::setProgress(UpdateStage stage, qint64 received, qint64 total, bool shown)
{
    publish({stage, received, total, std::nullopt, shown});
}

void UpdateDownloader::fail(const QString &kind)
{
    publish({UpdateStage::failed, 0, 0, kind});
}

QString UpdateDownloader::privateFolder() const
{
    QString folder = m_options.folder;
    if (folder.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (cache.isEmpty())
            throw FileError(QStringLiteral("no cache folder"));
        folder = cache + QStringLiteral("/kestro-download/updates");
    }
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("cannot create %1").arg(folder));
    // mkpath() also succeeds for a folder that already exists, so its kind and owner are checked
    // here. isDir() is true for a link to a folder, hence the separate link test.
    const QFileInfo info(folder);
    // Another account's folder, or a link planted in our place, is not used.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid())
        throw FileError(QStringLiteral("%1 is not a private folder").arg(folder));
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Permissions are changed only when group or others hold some: 0755 becomes 0700, while 0700
    // is left alone.
    if ((info.permissions() & others) && !QFile::setPermissions(folder, kPrivateFolder))
        throw FileError(QStringLiteral("cannot make %1 private").arg(folder));
    return folder;
}

QCoro::Task<bool> UpdateDownloader::download(UpdateInfo info)
{
    // No co_await lies between this test and the downloading stage set below, so two calls on one
    // thread cannot both get past it.
    if (isBusy())
        co_return false;
    if (!info.setup) {
        fail(QStringLiteral("no-file"));
        co_return false;
    }
    const UpdateFile setup = *info.setup;
    // The object may be destroyed while the coroutine is suspended, so self is tested after each
    // co_await before a member is used.
    QPointer<UpdateDownloader> self(this);
    setProgress(UpdateStage::downloading, 0, setup.size);
    m_client = std::make_unique<HttpClient>(HttpClient::Policy{.httpsOnly = true, .standIns = m_options.standIns});
    HttpClient *client = m_client.get();

    // A non-empty partPath means there is a working file to delete at the end; the rename clears
    // it.
    QString partPath;
    QString finalPath;
    std::optional<QString> failure;
    qint64 received = 0;
    qint64 total = 0;
    try {
        const QString folder = privateFolder();
        finalPath = folder + QLatin1Char('/') + updatePackageName(info);
        // Written under a working name first: the final name only ever holds
        // a checked package.
        partPath = finalPath + QStringLiteral(".part");
        // NewOnly refuses a name that exists, so the remains of an interrupted run have to go
        // first.
        QFile::remove(partPath);
        QFile out(partPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw FileError(out.errorString());
        out.setPermissions(kPrivateFile);

        auto sending = client->send("GET", QUrl(setup.url), {}, int(m_options.head.count()));
        Reply reply = co_await std::move(sending);
        if (!self)
            co_return false;
        if (reply.status() != 200) {
            failure = QStringLiteral("http-%1").arg(reply.status());
        } else {
            // The total is only for display and may come from the server; the limit comes from the
            // offer or the cap. With an offered size of 50,000,000 and a Content-Length of
            // 60,000,000, progress shows the latter but reading still stops at the former.
            total = http::contentLength(reply.headers()).value_or(setup.size);
            const qint64 limit = setup.size > 0 ? setup.size : m_options.unknownSizeCap;
            QCryptographicHash digest(QCryptographicHash::Sha256);
            std::vector<char> block(HttpClient::kBlockSize);
            for (;;) {
                const qint64 n =
                    co_await reply.readBlock(block.data(), qint64(block.size()), int(m_options.stall.count()));
                if (!self)
                    co_return false;
                if (n == 0)
                    break;
                // Tested before writing, so the file never grows past the limit: at 90,000 of
                // 100,000 bytes, a block of 16,000 is refused whole.
                if (received + n > limit) {
                    failure = QStringLiteral("size");
                    break;
                }
                if (out.write(block.data(), n) != n)
                    throw FileError(out.errorString());
                digest.addData(QByteArrayView(block.data(), n));
                received += n;
                setProgress(UpdateStage::downloading, received, total);
            }
            reply.abort();
            if (!failure) {
                // close() returns nothing, so a write error such as a full disk has to be caught
                // at the flush.
                if (!out.flush())
                    throw FileError(out.errorString());
                out.close();
                setProgress(UpdateStage::verifying, received, total);
                // toHex() gives lower-case digits, so the offer's digest must be lower-case too.
                // As the digest is compared first, a body cut short normally ends as "checksum"
                // rather than "size".
                if (QString::fromLatin1(digest.result().toHex()) != setup.sha256)
                    failure = QStringLiteral("checksum");
                else if (setup.size > 0 && setup.size != received)
                    failure = QStringLiteral("size");
            }
        }
        if (!failure) {
            // Unlike QFile::rename(), this replaces an existing package of the same name. It
            // throws on failure, which leads to the catch below.
            std::filesystem::rename(QFile::encodeName(partPath).toStdString(),
                                    QFile::encodeName(finalPath).toStdString());
            partPath.clear();
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        // Folder and disk errors are also reported as "network"; the actual cause is only in the
        // log.
        logFailure(QStringLiteral("UpdateDownloader.download"), errorText(e));
        failure = QStringLiteral("network");
    }
    client->close();
    m_client.reset();
    if (!partPath.isEmpty())
        QFile::remove(partPath);
    if (failure) {
        fail(*failure);
        co_return false;
    }
    // The package counts from here on, even if it cannot be shown: that result only goes into the
    // progress value, and the return is still true. The stage stays at verifying during the
    // reveal, so another download is refused until it ends.
    m_packagePath = finalPath;
    bool shown = false;
    if (m_options.shell) {
        auto revealing = m_options.shell->revealInExplorer(finalPath);
        shown = co_await std::move(revealing);
        if (!self)
            co_return false;
    }
    setProgress(UpdateStage::ready, received, total, shown);
    co_return true;
}

} // namespace kestro
