// kestro-snap: one scene of the interface, from a fixture state, as a PNG.
// No network and no stored state are touched.

#include "app/snap/SnapScenes.h"
#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/BrowserFakes.h"
#include "shell/InAppBrowser.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "shell/UpdateFakes.h"
#include "ui/main/MainUi.h"
#include "ui/main/settings/BuildInfo.h"

#include <QCommandLineParser>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <cstdio>

// The Kestro QML modules are static plugins. The macro refers to the plugin class so that the
// linker keeps it; without that the QML engine would not find the module.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

namespace {

// Gives back the exit code 2, so a caller can print and return in one statement; the frame
// callback in main stores it in status instead.
int fail(const QString &message)
{
    std::fprintf(stderr, "kestro-snap: %s\n", qPrintable(message));
    return 2;
}

// Every visible text of the window, one a line: object name (or "-"), the
// box of the drawn text in window pixels, and the text with line breaks as
// "\n".
void printTexts(QQuickItem *item)
{
    // Stops the walk for the whole subtree, because children of a hidden or fully transparent item
    // are not drawn either. A half-transparent item still counts as visible.
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QByteArray type = item->metaObject()->className();
    // Our own text types (icons among them) are QQuickText underneath.
    if (type.startsWith("QQuickText") || item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        // Text inputs pass the class test too. A plain text has no echoMode, which reads as 0 like
        // the normal mode of an input, so just fields that mask their content are left out.
        if (!text.trimmed().isEmpty() && item->property("echoMode").toInt() == 0) {
            // The box of the drawn text, not of the item: right to left a
            // text sits at the right end of a wider item.
            // A text too long for its item and not cut spills beyond it.
            double x = 0, w = item->width();
            const double drawn = item->property("contentWidth").toDouble();
            // With an item 200 wide and 80 drawn, right alignment gives x = 120 and w = 80. An
            // uncut text of 250 gives x = -50 and w = 250, the spill included. A cut text as wide
            // as its item keeps the item's box.
            if (drawn > 0 && (drawn < w || !item->property("truncated").toBool())) {
                // The effective alignment takes mirroring into account, so a layout flipped for
                // Arabic reports the side on which the text is really drawn.
                const int align = item->property("effectiveHorizontalAlignment").toInt();
                x = align == Qt::AlignRight ? w - drawn : align == Qt::AlignHCenter ? (w - drawn) / 2 : 0;
                w = drawn;
            }
            const QRectF box = item->mapRectToScene(QRectF(x, 0, w, item->height()));
            const QString name = item->objectName().isEmpty() ? QStringLiteral("-") : item->objectName();
            QString shown = text;
            shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::printf("%s %d %d %d %d %s\n", qPrintable(name), int(box.x()), int(box.y()), int(box.width()),
                        int(box.height()), shown.toUtf8().constData());
        }
    }
    for (QQuickItem *child : item->childItems())
        printTexts(child);
}

} // namespace

// Checks the arguments, builds the interface over fakes, applies the fixture, then lets a frame
// counter drive the overlays, the grab and the exit. Returns 0 on success, 2 for a bad argument,
// fixture or output path, and 1 when the time limit ends the run.
int main(int argc, char *argv[])
{
    using namespace kestro;
    // The scene names need no display.
    for (int i = 1; i < argc; ++i) {
        // Read from argv by hand because creating QGuiApplication already needs a display
        // platform. The parser declares the option as well, so that the help text names it.
        if (qstrcmp(argv[i], "--list") == 0) {
            for (const QString &name : snapSceneNames())
                std::printf("%s\n", qPrintable(name));
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    app.setApplicationVersion(QString::fromLatin1(build::kVersion));
    loadInterfaceFonts();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders a scene of Kestro Download to a PNG."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("list"), QStringLiteral("Prints the scene names, one a line.")});
    parser.addOption({QStringLiteral("scene"), QStringLiteral("The scene."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("fixture"), QStringLiteral("A fixture state instead of the scene's own."),
                      QStringLiteral("FILE.json")});
    parser.addOption(
        {QStringLiteral("theme"), QStringLiteral("dark or light."), QStringLiteral("THEME"), QStringLiteral("dark")});
    parser.addOption(
        {QStringLiteral("lang"), QStringLiteral("en, fr or ar."), QStringLiteral("LANG"), QStringLiteral("en")});
    parser.addOption(
        {QStringLiteral("size"), QStringLiteral("Window size (the scene's own by default)."), QStringLiteral("WxH")});
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      QStringLiteral("The PNG to write."),
                      QStringLiteral("out.png")});
    parser.addOption({QStringLiteral("texts"), QStringLiteral("Prints every visible text: name x y w h text.")});
    parser.process(app);

    const auto scene = findSnapScene(parser.value(QStringLiteral("scene")));
    if (!scene)
        return fail(QStringLiteral("unknown scene; --list names them"));
    const QString theme = parser.value(QStringLiteral("theme"));
    if (theme != QLatin1String("dark") && theme != QLatin1String("light"))
        return fail(QStringLiteral("--theme is dark or light"));
    const QString lang = parser.value(QStringLiteral("lang"));
    if (lang != QLatin1String("en") && lang != QLatin1String("fr") && lang != QLatin1String("ar"))
        return fail(QStringLiteral("--lang is en, fr or ar"));
    int w = scene->width, h = scene->height;
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
        w = size.value(0).toInt();
        h = size.value(1).toInt();
        // A missing or non-numeric part converts to 0, so "1280" and "1280xa" fail on h;
        // "1280x720x2" fails on the count of parts.
        if (size.size() != 2 || w <= 0 || h <= 0)
            return fail(QStringLiteral("--size is WIDTHxHEIGHT"));
    }
    const QString out = parser.value(QStringLiteral("output"));
    const bool texts = parser.isSet(QStringLiteral("texts"));
    if (out.isEmpty() && !texts)
        return fail(QStringLiteral("-o out.png or --texts is needed"));

    Json fixture;
    try {
        if (parser.isSet(QStringLiteral("fixture"))) {
            QFile file(parser.value(QStringLiteral("fixture")));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read ") + file.fileName());
            fixture = Json::parse(file.readAll().toStdString());
        } else {
            fixture = snapSceneFixture(*scene);
        }
    } catch (const std::exception &e) {
        return fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
    }

    setCurrentLang(appLangFromName(lang));
    ThemeState themeState;
    themeState.setDark(theme == QLatin1String("dark"));
    // Time comes from the fixture and not from the system clock, so whatever reads this clock
    // shows the same in each run.
    ManualClock clock(snapNow(fixture));
    FakeExtensionBridge bridge; // outlives the controller
    applySnapBridge(fixture, bridge);
    DownloadController controller(DownloadController::Services{.clock = &clock});
    // The settings sheet shows the stored language and theme.
    controller.setSetting(&AppSettings::language, appLangFromName(lang));
    controller.setSetting(&AppSettings::isDark, theme == QLatin1String("dark"));
    LinkBarModel::Actions actions;
    // The browser on an engine that loads nothing: the scenes play its page.
    FakeBrowserEngine browserEngine;
    InAppBrowser browser({.engine = &browserEngine, .controller = &controller});
    MainUi::Services uiServices;
    uiServices.clock = &clock;
    controller.setExtensionBridge(&bridge);
    uiServices.extensionFolder = snapExtensionFolder(fixture);
    uiServices.inAppBrowser = &browser;
    FakeUpdateSource updates; // finds nothing; the fixture sets its progress
    uiServices.updates = &updates;
    // uiServices carries addresses of locals. The clock, the bridge, the browser and the update
    // source are declared before ui, so they are destroyed after it; keep that order.
    MainUi ui(controller, themeState, actions, uiServices);
    // With motion on, the grab could catch an animation halfway and the picture would vary between
    // runs.
    ui.motion.setEnabled(false);
    try {
        applySnapFixture(fixture, controller, ui);
    } catch (const std::exception &e) {
        return fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
    }

    // "mini-mode" is no screen of the window: it becomes "home" with the mini mode switched on.
    // "mini" is another case and swaps the QML source further down.
    const bool miniMode = QLatin1String(scene->startScreen) == QLatin1String("mini-mode");
    ui.window.setStartScreen(miniMode ? QStringLiteral("home") : QString::fromLatin1(scene->startScreen));
    ui.miniWindow.setMiniMode(miniMode);
    ui.window.prepare(QSize(w, h), Shell::minimumWindowSize, QStringLiteral("Kestro Download"));
    // Lowers the minimum given to prepare just above; otherwise a smaller --size would be held at
    // that minimum. The resize has to come after it.
    ui.window.setMinimumSize(QSize(1, 1));
    ui.window.resize(w, h);
    ui.window.hideSystemTitleBar();
    ui.window.startUi();
    if (QLatin1String(scene->startScreen) == QLatin1String("mini")) {
        // Initial properties are used when the root object is created, so they must be set before
        // setSource loads the QML.
        ui.window.setInitialProperties({{QStringLiteral("miniWindow"), QVariant::fromValue<QObject *>(&ui.miniWindow)},
                                        {QStringLiteral("theme"), QVariant::fromValue<QObject *>(&themeState)}});
        ui.window.setSource(QUrl(QStringLiteral("qrc:/Kestro/Secondary/MiniWindow.qml")));
    }
    if (!ui.window.isUiMounted())
        return fail(QStringLiteral("the interface did not load"));
    // The pointer rests outside the window, so no card is lifted by hover.
    ui.window.setPosition(0, 0);
    if (QScreen *screen = ui.window.screen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
    ui.window.show();

    // A few frames let images, fonts and effects settle; the overlays open
    // over the drawn screen (a menu takes its anchor from a drawn row), then
    // a few more frames before the grab.
    int frames = 0;
    // Starts as a failure, so a run that ends before the grab does not report success.
    int status = 1;
    constexpr int kOverlaysAt = 3, kSettleAt = 5, kGrabAt = 8;
    // With app as the context object the lambda runs on the main thread, even where the render
    // loop emits frameSwapped from a thread of its own. The counter and the interface are thus
    // touched from one thread.
    QObject::connect(&ui.window, &QQuickWindow::frameSwapped, &app, [&] {
        ++frames;
        if (frames == kOverlaysAt) {
            // An exception must not pass through Qt's event loop, so it is caught here and turned
            // into the exit status.
            try {
                openSnapOverlays(fixture, controller, ui);
            } catch (const std::exception &e) {
                status = fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
                app.quit();
                return;
            }
        }
        if (frames == kSettleAt) {
            try {
                settleSnapOverlays(fixture, ui);
            } catch (const std::exception &e) {
                status = fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
                app.quit();
                return;
            }
        }
        if (frames < kGrabAt) {
            // A still scene draws no further frame by itself. Without this request the count would
            // stop before the grab and the run would wait for the time limit.
            ui.window.update();
            return;
        }
        // A frame may still arrive after quit was asked for; it must not print the texts or write
        // the file a second time.
        if (frames > kGrabAt)
            return;
        status = 0;
        if (texts)
            printTexts(ui.window.contentItem());
        // save picks the image format from the suffix of the path, so a path without a known
        // suffix ends as a failed write.
        if (!out.isEmpty() && !ui.window.grabWindow().save(out))
            status = fail(QStringLiteral("cannot write ") + out);
        app.quit();
    });
    // Limits the run to 15 seconds when too few frames arrive. The value of fail is dropped here:
    // status is still 1, and that is what main returns.
    QTimer::singleShot(15000, &app, [&] {
        fail(QStringLiteral("no frame was drawn"));
        app.exit(1);
    });
    app.exec();
    // The result of exec is not used, since quit makes it 0 even after a failed overlay or write.
    return status;
}
