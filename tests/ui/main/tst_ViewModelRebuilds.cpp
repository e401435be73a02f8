// How often the view models rebuild while many transfers report progress:
// progress reaches the screens at most once per engine tick, and a model that
// shows no progress is not rebuilt at all.

#include "tests/controller/ControllerHarness.h"
#include "ui/main/downloads/DownloadsViewModel.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/main/preview/MediaPreviewModel.h"
#include "ui/main/settings/SettingsScreenModel.h"
#include "ui/secondary/MiniWindowModel.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <map>

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;

namespace {

// Counts the emissions of every signal a view model class declares itself.
class SignalCounter {
public:
    void watch(QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            const QString name = QString::fromLatin1(meta->className()).section(QStringLiteral("::"), -1)
                + QLatin1Char('.') + QString::fromLatin1(method.name());
            m_spies.emplace(name, std::make_unique<QSignalSpy>(object, method));
        }
    }
    int count(const QString &signal) const
    {
        const auto it = m_spies.find(signal);
        return it == m_spies.end() ? -1 : int(it->second->count());
    }
    void clear()
    {
        for (auto &[name, spy] : m_spies)
            spy->clear();
    }
    QString report() const
    {
        QStringList parts;
        for (const auto &[name, spy] : m_spies)
            parts << name + QLatin1Char('=') + QString::number(spy->count());
        return parts.join(QLatin1String(", "));
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

class TestViewModelRebuilds : public QObject {
    Q_OBJECT
private slots:
    void sixteenTransfersForTwoSeconds()
    {
        constexpr int transfers = 16;
        constexpr auto tick = 250ms; // the engine's progress tick
        constexpr auto step = 10ms;
        constexpr auto duration = 2s;

        ControllerHarness h;
        QList<DownloadTaskPtr> tasks;
        for (int i = 0; i < transfers; ++i) {
            // Started the way the scheduler starts a task, past its limit of 8.
            tasks << h.add(QStringLiteral("t%1").arg(i));
            tasks.last()->status = DownloadStatus::downloading;
            h.c().runTask(tasks.last());
        }
        ControllerHarness::settle();
        QCOMPARE(int(h.transfers.started.size()), transfers);

        DownloadsViewModel downloads(h.c());
        HomeViewModel home(h.c(), h.flow());
        MediaPreviewModel preview(h.c(), h.flow());
        MiniWindowModel mini(h.c(), {});
        LinkBarModel linkBar({});
        SettingsScreenModel settings(h.c(), {});
        SignalCounter counter;
        for (QObject *model : std::initializer_list<QObject *>{&downloads, &home, &preview, &mini, &linkBar, &settings})
            counter.watch(model);
        ControllerHarness::settle();
        counter.clear();

        // Each transfer reports once per tick, the transfers spread over the tick.
        int events = 0;
        for (auto at = 0ms; at < duration; at += step) {
            for (int i = 0; i < transfers; ++i) {
                if ((at + step * (i % (tick / step))) % tick == 0ms) {
                    h.transfers.progress(tasks[i]->id, 100.0 * at.count() / duration.count(), 1024.0 * 1024);
                    ++events;
                }
            }
            ControllerHarness::settle();
            h.clock.advance(step);
        }
        ControllerHarness::settle();
        qInfo("%d progress events in 2 s: %s", events, qPrintable(counter.report()));
        QVERIFY(events >= transfers * 7);

        const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
        for (const QString &signal :
             {QStringLiteral("DownloadsViewModel.changed"), QStringLiteral("MiniWindowModel.changed")}) {
            QVERIFY2(counter.count(signal) >= 1, qPrintable(signal)); // progress does reach them
            QVERIFY2(counter.count(signal) <= 8 * seconds, qPrintable(counter.report()));
        }
        // Nothing these show changes with progress.
        for (const QString &signal :
             {QStringLiteral("HomeViewModel.addFlowChanged"), QStringLiteral("HomeViewModel.countsChanged"),
              QStringLiteral("MediaPreviewModel.changed"), QStringLiteral("LinkBarModel.textChanged"),
              QStringLiteral("SettingsScreenModel.changed")})
            QVERIFY2(counter.count(signal) == 0, qPrintable(signal + QStringLiteral(": ") + counter.report()));
        // The last state of every transfer is shown once the tick has passed.
        h.clock.advance(tick);
        ControllerHarness::settle();
        QCOMPARE(downloads.totalSpeed(), h.c().totalSpeedText());
        QCOMPARE(mini.progress(), tasks.last()->progress);
    }
};

QTEST_GUILESS_MAIN(TestViewModelRebuilds)
#include "tst_ViewModelRebuilds.moc"
