// The transfer client on its own sockets: kept connections, and TLS checked
// against the real host of a stand-in server.
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"
#include "tests/support/FixtureServer.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// A throwaway self-signed certificate for kestro.test (valid until 2126), made for this test only.
const char *const kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUdrQGCFMNg4vVt4ol+QBOfftF+ucwCgYIKoZIzj0EAwIw
FjEUMBIGA1UEAwwLa2VzdHJvLnRlc3QwIBcNMjYxMjE2MjIwNDU2WhgPMjEyNjEx
MjIyMjA0NTZaMBYxFDASBgNVBAMMC2tlc3Ryby50ZXN0MFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEv7G4M3brweec5IYo3qRB2XV+bvEJvWVPj0A9M7zpcp1Nqu6S
aqRzkiM7kPKeDKCneKrn3ttCe9mmSCRF9uhFc6NrMGkwHQYDVR0OBBYEFCCa+DFg
0NprjZI5Q9glvjKSao+FMB8GA1UdIwQYMBaAFCCa+DFg0NprjZI5Q9glvjKSao+F
MA8GA1UdEwEB/wQFMAMBAf8wFgYDVR0RBA8wDYILa2VzdHJvLnRlc3QwCgYIKoZI
zj0EAwIDSAAwRQIgZfuSuCDUpDc4We1lxx728kSV/FoArP+oCMfftm/3l7UCIQDu
LwL+YQxVwilz2mMuCgJGWiLl8WVmNehtnKbJKXIisA==
-----END CERTIFICATE-----
)";
const char *const kKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgUKSyO/BJ2oQsLe6P
e8sZK3S01jFrtsxmTIjfkUwkJPyhRANCAAS/sbgzduvB55zkhijepEHZdX5u8Qm9
ZU+PQD0zvOlynU2q7pJqpHOSIzuQ8p4MoKd4qufe20J72aZIJEX26EVz
-----END PRIVATE KEY-----
)";

struct Outcome {
    bool done = false;
    int status = 0;
    QByteArray body;
    QString error;
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
};

QCoro::Task<> fetch(HttpClient &client, QUrl url, std::shared_ptr<Outcome> out)
{
    try {
        auto sending = client.send("GET", url, {}, 5000);
        Reply reply = co_await sending;
        out->status = reply.status();
        QByteArray block(HttpClient::kBlockSize, Qt::Uninitialized);
        for (;;) {
            auto reading = reply.readBlock(block.data(), block.size(), 5000);
            const qint64 n = co_await reading;
            if (n == 0)
                break;
            out->body.append(block.constData(), n);
        }
    } catch (const NetworkError &e) {
        out->error = QString::fromUtf8(e.what());
        out->code = e.code();
    }
    out->done = true;
}

std::shared_ptr<Outcome> get(HttpClient &client, const QUrl &url)
{
    auto out = std::make_shared<Outcome>();
    fetch(client, url, out);
    waitUntil([&] { return out->done; }, 10000);
    return out;
}

// Answers every request on a TLS connection with one chunked body; keeps the Host headers it got.
class TlsServer {
public:
    TlsServer()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
        config.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec));
        server.setSslConfiguration(config);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QIODevice::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    while (buffer->contains("\r\n\r\n")) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n") + 4;
                        const QByteArray head = buffer->left(end);
                        buffer->remove(0, end);
                        for (const QByteArray &line : head.split('\n')) {
                            if (line.toLower().startsWith("host:"))
                                hosts << line.mid(5).trimmed();
                        }
                        s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n there\r\n0\r\n\r\n");
                    }
                });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort())); }

    QSslServer server;
    QList<QByteArray> hosts;
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void keptConnection_data();
    void keptConnection();
    void tls_data();
    void tls();
};

void TestHttpClient::keptConnection_data()
{
    QTest::addColumn<bool>("closedMeanwhile");
    QTest::newRow("kept for the next request") << false;
    // Its close may reach us only once the next request is written: that one goes again on a fresh one.
    QTest::newRow("closed by the server meanwhile") << true;
}

void TestHttpClient::keptConnection()
{
    QFETCH(bool, closedMeanwhile);
    FixtureServer server;
    QVERIFY(server.listen());
    server.get("/a", "first");
    server.get("/b", "second");
    HttpClient client;
    auto first = get(client, server.url("/a"));
    QVERIFY2(first->error.isEmpty(), qPrintable(first->error));
    QCOMPARE(first->body, QByteArray("first"));
    if (closedMeanwhile) {
        server.dropAllConnections();
        QTest::qWait(50);
    }
    auto second = get(client, server.url("/b"));
    QVERIFY2(second->error.isEmpty(), qPrintable(second->error));
    QCOMPARE(second->body, QByteArray("second"));
    const auto log = server.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].connectionId == log[1].connectionId, !closedMeanwhile);
}

void TestHttpClient::tls_data()
{
    QTest::addColumn<QString>("host");    // the real host the stand-in answers for
    QTest::addColumn<bool>("trusted");    // the certificate's issuer is trusted here
    QTest::addColumn<QString>("expected"); // the body, or "fails"
    QTest::newRow("trusted, for the real host") << "kestro.test" << true << "hello there";
    QTest::newRow("not trusted") << "kestro.test" << false << "fails";
    // The name checked is the real host's, not the stand-in's address.
    QTest::newRow("for another host") << "other.test" << true << "fails";
}

void TestHttpClient::tls()
{
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(QString, expected);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TlsServer server;
    QVERIFY(server.listen());

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    if (trusted) {
        QSslConfiguration config = saved;
        config.addCaCertificate(QSslCertificate(QByteArray(kCertificate)));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    HttpClient::Policy policy;
    policy.httpsOnly = true;
    policy.standIns.insert(host, server.url());
    auto out = [&] {
        HttpClient client(policy);
        return get(client, QUrl(QStringLiteral("https://%1/file").arg(host)));
    }();
    QSslConfiguration::setDefaultConfiguration(saved);

    QVERIFY(out->done);
    if (expected == "fails") {
        QCOMPARE(out->code, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(server.hosts.isEmpty()); // nothing was sent
        return;
    }
    QVERIFY2(out->error.isEmpty(), qPrintable(out->error));
    QCOMPARE(out->status, 200);
    QCOMPARE(QString::fromLatin1(out->body), expected);
    QCOMPARE(server.hosts, QList<QByteArray>{host.toLatin1()});
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
