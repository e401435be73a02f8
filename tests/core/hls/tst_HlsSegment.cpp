// AES-128-CBC segment decryption against OpenSSL's own encryption, and the
// inputs it must refuse rather than decrypt into garbage.

#include "tests/core/hls/HlsFixtures.h"

#include "core/engine/EngineErrors.h"
#include "core/hls/HlsSegment.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

class TestHlsSegment : public QObject {
    Q_OBJECT
private slots:
    void sequenceIv_data();
    void sequenceIv();
    void decrypt_data();
    void decrypt();
    void refuses_data();
    void refuses();
};

// The number is written big-endian into 16 bytes: 300 is 0x12c and fills the last two. The last
// row would lose its leading 12 if the number passed through 32 bits.
void TestHlsSegment::sequenceIv_data()
{
    QTest::addColumn<qint64>("sequence");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("0") << qint64(0) << QByteArray("00000000000000000000000000000000");
    QTest::newRow("300") << qint64(300) << QByteArray("0000000000000000000000000000012c");
    QTest::newRow("beyond 32 bits") << qint64(0x123456789a) << QByteArray("0000000000000000000000123456789a");
}

void TestHlsSegment::sequenceIv()
{
    QFETCH(qint64, sequence);
    QFETCH(QByteArray, hex);
    // The namespace is needed because the slot of the same name hides the function inside this
    // class.
    QCOMPARE(kestro::sequenceIv(sequence).toHex(), hex);
}

void TestHlsSegment::decrypt_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<bool>("explicitIv");
    // Sizes around the 16-byte block. Padding adds 1 to 16 bytes, so 15 encrypts to 16 bytes, 16
    // to 32, and 0 to one block of padding.
    for (int size : {0, 1, 15, 16, 17, 4096, 188 * 7}) {
        QTest::addRow("%d bytes, explicit IV", size) << size << true;
        QTest::addRow("%d bytes, sequence IV", size) << size << false;
    }
}

void TestHlsSegment::decrypt()
{
    QFETCH(int, plainSize);
    QFETCH(bool, explicitIv);
    const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray plain = FixtureServer::patternBytes(0, plainSize, 11);
    HlsSegment segment;
    segment.sequence = 4242;
    if (explicitIv)
        segment.iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    // In the sequence rows the IV goes to the encryption alone and segment.iv stays unset, so
    // decryption has to derive the same IV from 4242.
    const QByteArray iv = explicitIv ? *segment.iv : kestro::sequenceIv(4242);
    QCOMPARE(decryptHlsSegment(aes128CbcEncrypt(plain, key, iv), key, segment), plain);
}

void TestHlsSegment::refuses_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    const QByteArray key(16, 'k');
    const QByteArray iv(16, 'i');
    // Five bytes are padded to one block, so left(15) further down is less than a whole block.
    const QByteArray good = aes128CbcEncrypt("hello", key, iv);
    QTest::newRow("key of 15 bytes") << good << key.left(15) << iv;
    QTest::newRow("key of 17 bytes") << good << key + 'x' << iv;
    QTest::newRow("IV of 15 bytes") << good << key << iv.left(15);
    QTest::newRow("IV of 17 bytes") << good << key << iv + 'x';
    QTest::newRow("no data") << QByteArray() << key << iv;
    QTest::newRow("not whole blocks") << good.left(15) << key << iv;
    // The wrong key yields garbage whose padding does not check out. Garbage can pass that check
    // by chance, but these inputs are fixed, so the result is the same on every run.
    QTest::newRow("wrong key: bad padding")
        << aes128CbcEncrypt(QByteArray(16, 'p'), key, iv) << QByteArray(16, 'w') << iv;
}

void TestHlsSegment::refuses()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    HlsSegment segment;
    // Set in every row, so a wrong length cannot be hidden by falling back to the sequence number.
    segment.iv = iv;
    QVERIFY_THROWS_EXCEPTION(EngineError, decryptHlsSegment(data, key, segment));
}

QTEST_GUILESS_MAIN(TestHlsSegment)
#include "tst_HlsSegment.moc"
