// kestro-snap renders every scene in both themes and in Arabic.

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString snap()
{
    return qEnvironmentVariable("KESTRO_SNAP");
}

// Runs kestro-snap; its exit code, or −1 when it did not finish.
int run(const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(snap(), args);
    if (!p.waitForFinished(30000))
        return -1;
    if (output)
        *output = p.readAll();
    return p.exitCode();
}

} // namespace

class TestSnap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listNamesTheScenes()
    {
        QByteArray out;
        QCOMPARE(run({QStringLiteral("--list")}, &out), 0);
        QCOMPARE(out.trimmed().split('\n'),
                 (QList<QByteArray>{"splash", "home-empty", "home-running", "home-banners", "home-login", "link-error",
                                    "filter-no-match", "preview-direct", "preview-youtube", "preview-formats",
                                    "format-sheet", "format-sheet-empty-tab", "schedule-date", "schedule-time",
                                    "rename-card", "downloads-all", "row-menu-completed", "row-menu-cancelled",
                                    "delete-confirm", "row-properties", "rename-row", "torrents-empty",
                                    "mini-window"}));
    }

    void rendersScene_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("lang");
        for (const char *scene : {"splash", "home-empty", "home-running", "link-error", "preview-direct", "downloads-all"})
            for (const char *variant : {"dark en", "light en", "dark ar"}) {
                const QStringList v = QString::fromLatin1(variant).split(QLatin1Char(' '));
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(scene), variant)))
                    << QString::fromLatin1(scene) << v[0] << v[1];
            }
    }
    void rendersScene()
    {
        QFETCH(QString, scene);
        QFETCH(QString, theme);
        QFETCH(QString, lang);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("s.png"));
        QByteArray log;
        QCOMPARE(run({QStringLiteral("--scene"), scene, QStringLiteral("--theme"), theme, QStringLiteral("--lang"), lang,
                      QStringLiteral("--size"), QStringLiteral("900x640"), QStringLiteral("-o"), out},
                     &log),
                 0);
        QVERIFY2(!log.contains("qrc:/"), log.constData()); // no QML warnings
        QImage image(out);
        QCOMPARE(image.size(), QSize(900, 640));
        // The title bar takes the theme's card colour.
        const QColor bar = image.pixelColor(10, 10);
        QCOMPARE(bar, theme == QLatin1String("dark") ? QColor(0x111316) : QColor(Qt::white));
        // Not a blank frame: the middle holds more than one colour.
        QSet<QRgb> colours;
        for (int y = 100; y < 600; y += 7)
            for (int x = 0; x < 900; x += 7)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 20);
    }

    // The mini window alone, in its own small size.
    void rendersMiniWindow()
    {
        for (const char *theme : {"dark", "light"}) {
            QTemporaryDir dir;
            const QString out = dir.filePath(QStringLiteral("m.png"));
            QByteArray log;
            QCOMPARE(run({QStringLiteral("--scene"), QStringLiteral("mini-window"), QStringLiteral("--theme"),
                          QLatin1String(theme), QStringLiteral("--size"), QStringLiteral("320x120"), QStringLiteral("-o"), out},
                         &log),
                     0);
            QVERIFY2(!log.contains("qrc:/"), log.constData());
            QImage image(out);
            QCOMPARE(image.size(), QSize(320, 120));
            // The bar fills 42 % from the left: accent inside it, track after it.
            const QColor inside = image.pixelColor(40, 64), after = image.pixelColor(280, 64);
            QVERIFY2(inside.green() > inside.red() + 60, qPrintable(inside.name()));
            QVERIFY2(qAbs(after.green() - after.red()) < 30, qPrintable(after.name()));
        }
    }

    void refusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown scene") << QStringList{QStringLiteral("--scene"), QStringLiteral("nope"), QStringLiteral("-o"), QStringLiteral("x.png")};
        QTest::newRow("bad theme") << QStringList{QStringLiteral("--scene"), QStringLiteral("splash"), QStringLiteral("--theme"), QStringLiteral("blue"), QStringLiteral("-o"), QStringLiteral("x.png")};
        QTest::newRow("bad size") << QStringList{QStringLiteral("--scene"), QStringLiteral("splash"), QStringLiteral("--size"), QStringLiteral("10"), QStringLiteral("-o"), QStringLiteral("x.png")};
        QTest::newRow("missing fixture") << QStringList{QStringLiteral("--scene"), QStringLiteral("splash"), QStringLiteral("--fixture"), QStringLiteral("/nonexistent.json"), QStringLiteral("-o"), QStringLiteral("x.png")};
    }
    void refusesBadArguments()
    {
        QFETCH(QStringList, args);
        QCOMPARE(run(args), 2);
    }
};

QTEST_GUILESS_MAIN(TestSnap)
#include "tst_Snap.moc"
