/*
 * Shows folder and file dialogs through the desktop portal on the session bus. Both pickers only
 * build options and pass them to openFileDialog with a request number. That coroutine listens on
 * the expected request path, makes the call, waits for the Response signal and turns it into a
 * local path. The D-Bus operators and type registrations exist for the file picker's filters.
 */
#include "platform/FolderPicker.h"

#include "platform/PlatformError.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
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
    // The portal answers 0 for success, 1 for cancelled and 2 for any other end; starting at 2
    // keeps an unanswered request from looking like a success.
    uint code = 2;
    QVariantMap results;
    // Tells the coroutine that the answer came before it began to wait for finished().
    bool done = false;

public slots:
    void onResponse(uint response, const QVariantMap &res)
    {
        code = response;
        results = res;
        done = true;
        // Emitted last, since it can resume the waiting coroutine, which reads the fields above.
        Q_EMIT finished();
    }

signals:
    void finished();
};

// The slot is looked up by its text, so the signature here must match onResponse exactly; a
// mismatch shows only at run time.
bool listen(QDBusConnection &bus, const QString &path, PortalResponse *receiver)
{
    return bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                       QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), receiver,
                       SLOT(onResponse(uint, QVariantMap)));
}

// Takes the same path and receiver as the listen() it undoes, so it must run before `path` is
// changed.
void unlisten(QDBusConnection &bus, const QString &path, PortalResponse *receiver)
{
    bus.disconnect(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                   QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), receiver,
                   SLOT(onResponse(uint, QVariantMap)));
}

// The portal's filter list: a(sa(us)), each rule 0 for a glob pattern.
struct PortalFilterRule {
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

} // namespace
} // namespace kestro

// The macro specialises a Qt template and must stand at global scope, which is why the namespaces
// close and open again around it.
Q_DECLARE_METATYPE(kestro::PortalFilterRule)
Q_DECLARE_METATYPE(kestro::PortalFilter)

namespace kestro {
namespace {

QDBusArgument &operator<<(QDBusArgument &arg, const PortalFilterRule &rule)
{
    arg.beginStructure();
    // The order of the fields makes the D-Bus signature (us); swapping them would change the type
    // sent.
    arg << rule.kind << rule.pattern;
    arg.endStructure();
    return arg;
}

// Registration with qDBusRegisterMetaType needs the reading operator as well as the writing one.
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalFilterRule &rule)
{
    arg.beginStructure();
    arg >> rule.kind >> rule.pattern;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const PortalFilter &filter)
{
    arg.beginStructure();
    // The list streams as an array of rules, which makes the whole (sa(us)).
    arg << filter.name << filter.rules;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, PortalFilter &filter)
{
    arg.beginStructure();
    arg >> filter.name >> filter.rules;
    arg.endStructure();
    return arg;
}

// One FileChooser.OpenFile dialog: the first chosen file, none when the user
// cancelled; throws PlatformError on any other failure.
QCoro::Task<std::optional<QString>> openFileDialog(QDBusConnection bus, int request, QString title, QVariantMap options)
{
    if (!bus.isConnected())
        throw PlatformError(QStringLiteral("no session bus for the file picker"));

    // The portal names the request object after our bus name and a token of
    // ours; listening before the call means the answer cannot slip past.
    const QString token = QStringLiteral("kestro%1").arg(request);
    // A bus name of ":1.42" becomes "1_42", so request 7 is expected at .../request/1_42/kestro7.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // Owned by the coroutine, so it lives across the waits below and goes on every way out.
    auto response = std::make_unique<PortalResponse>();
    listen(bus, path, response.get());

    auto msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    msg << QString() << title << options;
    QDBusPendingReply<QDBusObjectPath> reply = co_await bus.asyncCall(msg);
    if (reply.isError()) {
        unlisten(bus, path, response.get());
        throw PlatformError(reply.error().message(), reply.error().name());
    }
    if (reply.value().path() != path) {
        // An older portal picks its own path.
        unlisten(bus, path, response.get());
        path = reply.value().path();
        listen(bus, path, response.get());
    }
    // The signal may have arrived while the call's reply was awaited. Waiting for it then would
    // never end, as it is sent once.
    if (!response->done)
        co_await qCoro(response.get(), &PortalResponse::finished);
    unlisten(bus, path, response.get());

    if (response->code == 1)
        co_return std::nullopt; // the user cancelled
    if (response->code != 0)
        throw PlatformError(QStringLiteral("file picker failed"), QString::number(response->code));
    const QStringList uris = response->results.value(QStringLiteral("uris")).toStringList();
    // A success without any file is treated like a cancelled dialog.
    if (uris.isEmpty())
        co_return std::nullopt;
    co_return QUrl(uris.first()).toLocalFile();
}

} // namespace

PortalFolderPicker::PortalFolderPicker(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)) { }

QCoro::Task<std::optional<QString>> PortalFolderPicker::pickFolderDialog(const QString &title)
{
    QVariantMap options;
    options.insert(QStringLiteral("directory"), true);
    // The number goes up before anything is awaited, so overlapping dialogs of this picker get
    // different tokens. The title and options are passed by value and stay valid while the dialog
    // is open.
    auto picking = openFileDialog(m_bus, ++m_requests, title, options);
    co_return co_await std::move(picking);
}

PortalFilePicker::PortalFilePicker(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    // Qt D-Bus can only send custom types inside a QVariant once they are registered, and the list
    // types count separately from their elements.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
}

QCoro::Task<std::optional<QString>> PortalFilePicker::pickFile(const QString &title, const QString &filterName,
                                                               const QString &extension)
{
    // The extension comes without its dot: "torrent" gives the pattern "*.torrent".
    const PortalFilter filter{filterName, {{0, QStringLiteral("*.") + extension}}};
    QVariantMap options;
    options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
    // The same filter as in the list above, so that the dialog opens with it selected.
    options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    auto picking = openFileDialog(m_bus, ++m_requests, title, options);
    co_return co_await std::move(picking);
}

} // namespace kestro

#include "FolderPicker.moc"
