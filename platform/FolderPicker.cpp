#include "platform/FolderPicker.h"

#include "platform/PlatformError.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

namespace kestro {

namespace {

// Receives the portal's Request.Response signal for one dialog.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    uint code = 2;
    QVariantMap results;
    bool done = false;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &res)
    {
        code = response;
        results = res;
        done = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

bool listen(QDBusConnection &bus, const QString &path, PortalResponse *receiver)
{
    return bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                       QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), receiver,
                       SLOT(onResponse(uint, QVariantMap)));
}

void unlisten(QDBusConnection &bus, const QString &path, PortalResponse *receiver)
{
    bus.disconnect(QStringLiteral("org.freedesktop.portal.Desktop"), path, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), receiver, SLOT(onResponse(uint, QVariantMap)));
}

} // namespace

PortalFolderPicker::PortalFolderPicker(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

QCoro::Task<std::optional<QString>> PortalFolderPicker::pickFolderDialog(const QString &title)
{
    if (!m_bus.isConnected())
        throw PlatformError(QStringLiteral("no session bus for the folder picker"));

    // The portal names the request object after our bus name and a token of
    // ours; listening before the call means the answer cannot slip past.
    const QString token = QStringLiteral("kestro%1").arg(++m_requests);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    auto response = std::make_unique<PortalResponse>();
    listen(m_bus, path, response.get());

    auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                              QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.freedesktop.portal.FileChooser"),
                                              QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("modal"), true);
    msg << QString() << title << options;
    QDBusPendingReply<QDBusObjectPath> reply = co_await m_bus.asyncCall(msg);
    if (reply.isError()) {
        unlisten(m_bus, path, response.get());
        throw PlatformError(reply.error().message(), reply.error().name());
    }
    if (reply.value().path() != path) {
        // An older portal picks its own path.
        unlisten(m_bus, path, response.get());
        path = reply.value().path();
        listen(m_bus, path, response.get());
    }
    if (!response->done)
        co_await qCoro(response.get(), &PortalResponse::finished);
    unlisten(m_bus, path, response.get());

    if (response->code == 1)
        co_return std::nullopt; // the user cancelled
    if (response->code != 0)
        throw PlatformError(QStringLiteral("folder picker failed"), QString::number(response->code));
    const QStringList uris = response->results.value(QStringLiteral("uris")).toStringList();
    if (uris.isEmpty())
        co_return std::nullopt;
    co_return QUrl(uris.first()).toLocalFile();
}

} // namespace kestro

#include "FolderPicker.moc"
