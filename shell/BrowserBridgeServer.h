#pragma once

#include "controller/ExtensionBridge.h"
#include "core/records/BridgeDownloadRequest.h"

#include <QHash>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace kestro {

class BridgeConnection;
class Clock;
class Preferences;
class SocketOwner;

// The approved ids under `browser_bridge_approved`; none when absent.
std::optional<QStringList> readApprovedExtensions(const Preferences &prefs);

// An extension id: 16 to 64 ASCII letters, digits or hyphens.
bool isValidExtensionId(const QString &id);
// The id in an extension Origin ("chrome-extension://", "moz-extension://",
// "extension://", then the id alone); none for any other Origin, and for one
// with a path after the id.
std::optional<QString> extensionIdFromOrigin(const QString &origin);
std::optional<QString> extensionIdFromHeader(const std::optional<QString> &header);
// A browser name fit for a dialog: control characters dropped, at most 64
// characters.
QString cleanBrowserName(const QString &name);

// The browser extension's door: a small HTTP/1.1 server on 127.0.0.1 that
// answers a ping, keeps the approvals, and hands accepted downloads to the
// controller. Only requests naming this server as the Host (no DNS
// rebinding), from this account's sockets, with a valid extension identity
// get past the front; head, body, time and connection counts are bounded.
class BrowserBridgeServer : public ExtensionBridge {
    Q_OBJECT
public:
    using DownloadHandler = std::function<QCoro::Task<BrowserHandoff>(BridgeDownloadRequest request)>;
    using PendingHandler = std::function<void(const QString &id, const QString &browser)>;

    struct Options {
        quint16 firstPort = 47623; // tried in order up to lastPort
        quint16 lastPort = 47628;
        // Time for the request, head and body, from the connection; and
        // again for the peer to take the answer.
        std::chrono::milliseconds readLimit{5000};
        Clock *clock = nullptr;                     // the system clock: ping times
        SocketOwner *owners = nullptr;              // the kernel's socket table
        std::function<Preferences *()> preferences; // what loadApproved opens; none: nothing stored
    };

    static constexpr qint64 kBodyLimit = 65536;
    static constexpr qint64 kHeadLimit = 16 * 1024;
    // At the cap a new connection closes the oldest one that waits on its
    // peer (a slow request, an answer not taken); only hand-offs in progress
    // are kept, and with all of them busy the new one is closed.
    static constexpr int kMaxConnections = 16;
    static constexpr int kMaxPending = 32;
    static constexpr std::chrono::seconds kLiveWindow{180};

    explicit BrowserBridgeServer(Options options, QObject *parent = nullptr);
    ~BrowserBridgeServer() override;

    void setOnDownload(DownloadHandler handler) { m_onDownload = std::move(handler); }
    void setOnPending(PendingHandler handler) { m_onPending = std::move(handler); }

    // Opens the preferences and reads the approved ids as they are stored.
    QCoro::Task<void> loadApproved();

    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    std::optional<quint16> port() const override;
    std::optional<BridgePing> lastPing() const override { return m_lastPing; }
    bool isLive() const override;
    QStringList approvedIds() const override;
    void approve(const QString &id) override;
    void deny(const QString &id) override;
    void revoke(const QString &id) override;

    // Extension id to browser name, waiting for the user. When it is full, a
    // new extension's ping and download get 503 "pending_full".
    const QHash<QString, QString> &pending() const { return m_pending; }
    int openConnections() const { return liveConnections(); }

    struct Request;
    struct Reply;

private:
    void onNewConnection();
    // Closes the oldest connection that waits on its peer; false when every
    // one waits for its hand-off.
    bool makeRoom();
    QCoro::Task<void> serve(QPointer<BridgeConnection> connection);
    QCoro::Task<Reply> handle(QPointer<BridgeConnection> connection, Request request);
    QCoro::Task<Reply> handleDownload(QPointer<BridgeConnection> connection, Request request, QString id);
    Reply handlePing(const Request &request, const QString &id);
    // False, with nothing recorded, when the list is full and the id is not on it.
    bool addPending(const QString &id, const QString &browser);
    // The open connections that count against the cap.
    int liveConnections() const;
    void writeApproved();
    bool isLocalHost(const QByteArray &host) const;

    Options m_options;
    std::unique_ptr<SocketOwner> m_ownOwners;
    std::unique_ptr<QTcpServer> m_server;
    Preferences *m_prefs = nullptr;
    QStringList m_approved; // insertion order
    QHash<QString, QString> m_pending;
    std::optional<BridgePing> m_lastPing;
    DownloadHandler m_onDownload;
    PendingHandler m_onPending;
    QList<BridgeConnection *> m_connections;
};

} // namespace kestro
