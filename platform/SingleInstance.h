#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace kestro {

// The message a later launch sends: its arguments, in order and unchanged, as
// one UTF-8 JSON array of strings with nothing after it. The running instance
// answers "ok" once it has the whole array; the sender then closes.
struct InstanceMessage {
    static constexpr qint64 maxBytes = 1024 * 1024;
    static QByteArray encode(const QStringList &args);
    // None unless the bytes are a JSON array whose every element is a string.
    static std::optional<QStringList> decode(const QByteArray &bytes);
};

// One instance per user: a lock on a file decides who is first, and the first
// serves a local socket beside it that later launches write their arguments
// to. The folder is the user's runtime folder ($XDG_RUNTIME_DIR/kestro, mode
// 0700); the socket is a file in it, never in the abstract namespace.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,     // this process serves; forwarded lists arrive as argumentsReceived
        forwarded, // another instance runs and took the arguments
        failed,    // another instance holds the lock but could not be reached
    };

    struct Limits {
        std::chrono::milliseconds connectFor{3000}; // the first may still be starting
        std::chrono::milliseconds readFor{2000};    // one sender's whole message
        // The running instance's answer; it may be busy starting up.
        std::chrono::milliseconds confirmFor{10000};
    };

    // `folder` empty: the user's runtime folder.
    explicit SingleInstance(QString folder = {}, QString name = QStringLiteral("kestro_single_instance"),
                            QObject *parent = nullptr);
    SingleInstance(QString folder, QString name, Limits limits, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // Takes the lock and serves, or forwards `args` to the instance that has
    // it. `error` receives the reason of a failed forward or of a first
    // instance that could not serve (it then runs without forwarding).
    Role claim(const QStringList &args, QString *error = nullptr);

    QString socketPath() const;
    QString folder() const { return m_folder; }

signals:
    // A later launch's arguments, on the event loop.
    void argumentsReceived(const QStringList &args);

private:
    bool prepareFolder(QString *error) const;
    bool forward(const QStringList &args, QString *error) const;
    void serveConnection(QLocalSocket *socket);

    QString m_folder;
    QString m_name;
    Limits m_limits;
    int m_lockFd = -1; // its lock held while open
    QLocalServer *m_server = nullptr;
};

} // namespace kestro
