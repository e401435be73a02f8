// The owner of a TCP peer read from the kernel's socket tables: a fixture
// table of both address families, then a real loopback connection.

#include "platform/SocketOwner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace kestro;

// Checks the table parser on fixed text first, then the whole lookup against the running kernel.
class TestSocketOwner : public QObject {
    Q_OBJECT
private slots:
    // On a little-endian machine the kernel prints each 32-bit address word with its bytes
    // reversed, so 0100007F is 127.0.0.1. Ports are plain hex: BA07 is 47623, A028 is 41000.
    void fixtureTable()
    {
        // 127.0.0.1:41000 -> 127.0.0.1:47623 of uid 1000; the server's own
        // row the other way round of uid 0; a v4-mapped peer in the v6 table.
        const QByteArray v4 =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:BA07 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
            "   1: 0100007F:A028 0100007F:BA07 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
            "   2: 0100007F:BA07 0100007F:A028 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n";
        const QByteArray v6 = "  sl  local_address                         remote_address                        st "
                              "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                              "   0: 0000000000000000FFFF00000100007F:A029 0000000000000000FFFF00000100007F:BA07 01 "
                              "00000000:00000000 00:00000000 00000000  1001        0 4 1 0\n";
        const QHostAddress loop(QHostAddress::LocalHost);
        QCOMPARE(ProcNetSocketOwner::findOwner(v4, loop, 41000, loop, 47623), std::optional(1000u));
        // Two rows have this local end. The listening row has an all-zero remote end, so both ends
        // must match to select the connection's own row.
        QCOMPARE(ProcNetSocketOwner::findOwner(v4, loop, 47623, loop, 41000), std::optional(0u));
        QCOMPARE(ProcNetSocketOwner::findOwner(v4, loop, 41001, loop, 47623), std::nullopt);
        // A plain IPv4 address must match its v4-mapped form; port 41001 appears only in the v6
        // table.
        QCOMPARE(ProcNetSocketOwner::findOwner(v6, loop, 41001, loop, 47623), std::optional(1001u));
        // Malformed rows must yield no owner, not a number read from the wrong column.
        QCOMPARE(ProcNetSocketOwner::findOwner("garbage\n1: x y z\n", loop, 1, loop, 2), std::nullopt);
    }

    void realConnection()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // The kernel completes the handshake from the listen queue, so the server need not accept.
        // The client stays open through the lookup, which keeps its row in the table.
        QVERIFY(client.waitForConnected(10000));
        ProcNetSocketOwner owners;
        // This process opened the client end, so its owner must be the current user.
        QCOMPARE(owners.ownerOf(client.localAddress(), client.localPort(), client.peerAddress(), client.peerPort()),
                 std::optional(owners.currentUser()));
    }
};

QTEST_GUILESS_MAIN(TestSocketOwner)
#include "tst_SocketOwner.moc"
