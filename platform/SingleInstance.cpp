#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "kestro.platform.instance")

namespace kestro {

QByteArray InstanceMessage::encode(const QStringList &args)
{
    return QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> InstanceMessage::decode(const QByteArray &bytes)
{
    if (bytes.size() > maxBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList args;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        args << v.toString();
    }
    return args;
}

SingleInstance::SingleInstance(QString folder, QString name, QObject *parent)
    : SingleInstance(std::move(folder), std::move(name), Limits{}, parent)
{
}

SingleInstance::SingleInstance(QString folder, QString name, Limits limits, QObject *parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder)), m_name(std::move(name)),
      m_limits(limits)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base + QStringLiteral("/kestro");
}

QString SingleInstance::socketPath() const
{
    return m_folder + u'/' + m_name;
}

bool SingleInstance::prepareFolder(QString *error) const
{
    const QByteArray path = QFile::encodeName(m_folder);
    QDir().mkpath(QFileInfo(m_folder).absolutePath());
    ::mkdir(path.constData(), 0700);
    struct stat st = {};
    // lstat: a link planted in our place must not redirect the socket.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("not a folder: ") + m_folder;
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *error = QStringLiteral("folder owned by another user: ") + m_folder;
        return false;
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot restrict ") + m_folder;
        return false;
    }
    return true;
}

SingleInstance::Role SingleInstance::claim(const QStringList &args, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    if (!prepareFolder(&why))
        return Role::first; // nothing to coordinate through: run on our own

    // The kernel's advisory lock on the open file: nothing is written to it
    // or flushed (a lock file's flush once held the start most of a second on
    // a busy disk), and it is let go of when the process ends however it ends,
    // so a dead instance's lock is taken over at once. The file itself stays:
    // a launch could still hold a removed one, locked apart from a new one.
    // Close-on-exec, so that no program we start keeps it after we end.
    const QByteArray lockPath = QFile::encodeName(socketPath() + QStringLiteral(".lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) {
        why = QStringLiteral("cannot take the lock in ") + m_folder;
        return Role::first;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (code != EWOULDBLOCK) {
            why = QStringLiteral("cannot take the lock in ") + m_folder;
            return Role::first;
        }
        return forward(args, &why) ? Role::forwarded : Role::failed;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath()); // left by a process that died
    if (!m_server->listen(socketPath())) {
        why = m_server->errorString();
        return Role::first;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serveConnection(socket);
    });
    return Role::first;
}

void SingleInstance::serveConnection(QLocalSocket *socket)
{
    // One message per connection. It has no terminator: a JSON array that
    // parses is whole (no shorter part of one parses), so it is taken as soon
    // as it reads, and the sender hears "ok" before it ends; a sender that
    // closes first is read to its close.
    struct Reading {
        QByteArray buffer;
        bool done = false;
    };
    auto reading = std::make_shared<Reading>();
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    const auto drop = [socket, reading, deadline](const char *why) {
        reading->done = true;
        deadline->stop();
        qCWarning(lcInstance) << "forwarded launch dropped:" << why;
        socket->abort();
        socket->deleteLater();
    };
    // Takes what the socket holds; true once the message is handed over or dropped.
    const auto take = [this, socket, reading, deadline, drop](bool closed) {
        if (reading->done)
            return true;
        reading->buffer.append(socket->readAll());
        if (reading->buffer.size() > InstanceMessage::maxBytes) {
            drop("over the size limit");
            return true;
        }
        const auto args = InstanceMessage::decode(reading->buffer);
        if (!args) {
            if (closed)
                drop("not a JSON array of strings");
            return closed;
        }
        reading->done = true;
        deadline->stop();
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->write("ok");
            socket->flush(); // two bytes: into the kernel at once, before the socket goes
            socket->disconnectFromServer();
        }
        socket->deleteLater();
        Q_EMIT argumentsReceived(*args);
        return true;
    };
    // A loop held up for longer than the limit finds the timer and the
    // message due at once: what arrived is read before anything is dropped.
    connect(deadline, &QTimer::timeout, socket, [socket, take, drop] {
        socket->waitForReadyRead(0); // bytes the kernel holds, not yet read
        if (!take(socket->state() == QLocalSocket::UnconnectedState))
            drop("not finished in time");
    });
    connect(socket, &QLocalSocket::readyRead, socket, [take] { take(false); });
    connect(socket, &QLocalSocket::disconnected, socket, [take] { take(true); });
    deadline->start(m_limits.readFor);
    take(socket->state() == QLocalSocket::UnconnectedState);
}

bool SingleInstance::forward(const QStringList &args, QString *error) const
{
    // An argument naming a file of ours means our working folder, not the
    // first instance's.
    QStringList sent;
    for (const QString &arg : args) {
        const QFileInfo info(arg);
        sent << (!arg.isEmpty() && info.isRelative() && info.exists() ? info.absoluteFilePath() : arg);
    }
    const QByteArray message = InstanceMessage::encode(sent);
    if (message.size() > InstanceMessage::maxBytes) {
        *error = QStringLiteral("the arguments are too long to forward");
        return false;
    }

    QLocalSocket socket;
    QDeadlineTimer connectBy(m_limits.connectFor);
    for (;;) {
        socket.connectToServer(socketPath(), QIODevice::ReadWrite);
        if (socket.waitForConnected(int(std::max<qint64>(1, connectBy.remainingTime()))))
            break;
        if (connectBy.hasExpired()) {
            *error = QStringLiteral("the running instance does not answer: ") + socket.errorString();
            return false;
        }
        socket.abort();
        QThread::msleep(50);
    }
    qint64 written = 0;
    while (written < message.size()) {
        const qint64 n = socket.write(message.constData() + written, message.size() - written);
        if (n < 0) {
            *error = QStringLiteral("could not forward the arguments: ") + socket.errorString();
            return false;
        }
        written += n;
    }
    QDeadlineTimer writeBy(m_limits.readFor);
    while (socket.bytesToWrite() > 0) {
        if (writeBy.hasExpired() || !socket.waitForBytesWritten(int(std::max<qint64>(1, writeBy.remainingTime())))) {
            *error = QStringLiteral("could not forward the arguments: ") + socket.errorString();
            return false;
        }
    }
    // Only the running instance's "ok" says the arguments arrived: a launch
    // whose message was lost says it failed instead of ending as if handed over.
    QByteArray answer;
    QDeadlineTimer confirmBy(m_limits.confirmFor);
    while (answer.size() < 2 && !confirmBy.hasExpired()) {
        if (socket.bytesAvailable() == 0
            && !socket.waitForReadyRead(int(std::max<qint64>(1, confirmBy.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    socket.abort();
    if (!answer.startsWith("ok")) {
        *error = QStringLiteral("the running instance did not confirm that it took the arguments");
        return false;
    }
    return true;
}

} // namespace kestro
