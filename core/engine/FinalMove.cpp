/*
 * Places a finished file under a name nobody else holds. moveFinished tries the wanted path and
 * then the fallback, each through moveToFreeName, which walks numbered candidates. Each candidate
 * is first tried as a rename, and as a block copy only when the rename reports another file
 * system. The Step result steers the walk: Taken moves on to the next number, Failed ends it.
 */
#include "core/engine/FinalMove.h"

#include "core/engine/Await.h"
#include "core/engine/EngineErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace kestro {

namespace {

constexpr int kMaxNumber = 9999;
constexpr qint64 kCopyBlock = 1024 * 1024;
// Counted in bytes, so with full 1 MiB reads the copy pauses after every 16 blocks.
constexpr qint64 kCopyYieldEvery = 16 * kCopyBlock;

enum class Step {
    Done,
    Taken,
    OtherFileSystem,
    Failed
};

Step stepFromErrno(int error)
{
    if (error == EEXIST || error == ENOTEMPTY)
        return Step::Taken;
    // A rename cannot cross file systems, so this asks the caller for a copy rather than ending
    // the search.
    if (error == EXDEV)
        return Step::OtherFileSystem;
    return Step::Failed;
}

// A rename that fails instead of replacing an existing file.
Step renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return Step::Done;
    if (errno != EINVAL && errno != ENOSYS)
        return stepFromErrno(errno);
    // A file system without the no-replace flag: look first, then rename.
    if (QFileInfo::exists(to))
        return Step::Taken;
    if (std::rename(a.constData(), b.constData()) == 0)
        return Step::Done;
    return stepFromErrno(errno);
}

// Copies into a file that must not exist yet; a partial copy is removed.
QCoro::Task<Step> copyToNew(QString from, QString to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        co_return Step::Failed;
    QFile target(to);
    // NewOnly makes the open fail on an existing file, so a name taken since the rename attempt
    // comes back as Taken and the caller goes on to the next number.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return QFileInfo::exists(to) ? Step::Taken : Step::Failed;
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    qint64 sinceYield = 0;
    for (;;) {
        const qint64 n = source.read(block.data(), block.size());
        if (n == 0)
            break;
        if (n < 0 || target.write(block.constData(), n) != n) {
            target.remove();
            co_return Step::Failed;
        }
        sinceYield += n;
        if (sinceYield >= kCopyYieldEvery) {
            sinceYield = 0;
            auto pause = engine::sleepMs(0); // keep the window responsive during a long copy
            co_await pause;
        }
    }
    // Buffered bytes can still fail to be written here. This must come before Done, because the
    // caller deletes the source on Done.
    if (!target.flush()) {
        target.remove();
        co_return Step::Failed;
    }
    co_return Step::Done;
}

QString numberedName(const QString &path, int n)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" with 1 gives "a.tar (1).gz". A leading dot is no
    // extension, so ".profile" gives ".profile (1)".
    const QString numbered = dot > 0 ? QStringLiteral("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot))
                                     : QStringLiteral("%1 (%2)").arg(name).arg(n);
    return QDir(info.path()).filePath(numbered);
}

} // namespace

QCoro::Task<std::optional<QString>> moveToFreeName(QString from, QString target)
{
    // 0 stands for the plain target, so up to 10000 names are tried before giving up.
    for (int n = 0; n <= kMaxNumber; ++n) {
        const QString candidate = n == 0 ? target : numberedName(target, n);
        Step step = renameNoReplace(from, candidate);
        if (step == Step::OtherFileSystem) {
            auto copy = copyToNew(from, candidate);
            step = co_await copy;
            if (step == Step::Done)
                QFile::remove(from);
        }
        if (step == Step::Done)
            co_return candidate;
        if (step == Step::Failed)
            co_return std::nullopt; // failed for another reason than a taken name
    }
    co_return std::nullopt;
}

QCoro::Task<QString> moveFinished(QString from, QString wanted, QString fallback)
{
    auto toWanted = moveToFreeName(from, wanted);
    std::optional<QString> moved = co_await toWanted;
    // Any failure leads here, running out of numbers included.
    if (!moved && !fallback.isEmpty()) {
        auto toFallback = moveToFreeName(from, fallback);
        moved = co_await toFallback;
    }
    if (!moved)
        throw FileError(QStringLiteral("Could not move the finished download to %1").arg(wanted));
    co_return *moved;
}

} // namespace kestro
