// kestro-snap: one scene of the interface, from a fixture state, as a PNG.
// No network and no stored state are touched.

#include "app/snap/SnapScenes.h"
#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/Shell.h"
#include "shell/ThemeState.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QTimer>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "kestro-snap: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace kestro;
    // The scene names need no display.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--list") == 0) {
            for (const QString &name : snapSceneNames())
                std::printf("%s\n", qPrintable(name));
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    loadInterfaceFonts();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders a scene of Kestro Download to a PNG."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("list"), QStringLiteral("Prints the scene names, one a line.")});
    parser.addOption({QStringLiteral("scene"), QStringLiteral("The scene."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("fixture"), QStringLiteral("A fixture state instead of the scene's own."), QStringLiteral("FILE.json")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("dark or light."), QStringLiteral("THEME"), QStringLiteral("dark")});
    parser.addOption({QStringLiteral("lang"), QStringLiteral("en, fr or ar."), QStringLiteral("LANG"), QStringLiteral("en")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"), QStringLiteral("860x600")});
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("The PNG to write."), QStringLiteral("out.png")});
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
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const int w = size.value(0).toInt(), h = size.value(1).toInt();
    if (size.size() != 2 || w <= 0 || h <= 0)
        return fail(QStringLiteral("--size is WIDTHxHEIGHT"));
    const QString out = parser.value(QStringLiteral("output"));
    if (out.isEmpty())
        return fail(QStringLiteral("-o out.png is needed"));

    Json fixture;
    try {
        if (parser.isSet(QStringLiteral("fixture"))) {
            QFile file(parser.value(QStringLiteral("fixture")));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read ") + file.fileName());
            fixture = Json::parse(file.readAll().toStdString());
        } else {
            fixture = Json::parse(scene->fixture);
        }
    } catch (const std::exception &e) {
        return fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
    }

    Motion::instance().setEnabled(false);
    setCurrentLang(appLangFromName(lang));
    ThemeState themeState;
    themeState.setDark(theme == QLatin1String("dark"));
    DownloadController controller(DownloadController::Services{});
    LinkBarModel::Actions actions;
    MainUi ui(controller, themeState, actions);
    try {
        applySnapFixture(fixture, controller, ui.linkBar, ui.home);
    } catch (const std::exception &e) {
        return fail(QStringLiteral("bad fixture: ") + QString::fromUtf8(e.what()));
    }

    const bool miniMode = QLatin1String(scene->startScreen) == QLatin1String("mini-mode");
    ui.window.setStartScreen(miniMode ? QStringLiteral("home") : QString::fromLatin1(scene->startScreen));
    ui.miniWindow.setMiniMode(miniMode);
    ui.window.prepare(QSize(w, h), Shell::minimumWindowSize, QStringLiteral("Kestro Download"));
    ui.window.setMinimumSize(QSize(1, 1));
    ui.window.resize(w, h);
    ui.window.hideSystemTitleBar();
    ui.window.startUi();
    if (QLatin1String(scene->startScreen) == QLatin1String("mini"))
        ui.window.setSource(QUrl(QStringLiteral("qrc:/Kestro/Secondary/MiniWindow.qml")));
    if (!ui.window.isUiMounted())
        return fail(QStringLiteral("the interface did not load"));
    ui.window.show();

    // A few frames let images, fonts and effects settle before the grab.
    int frames = 0;
    int status = 1;
    QObject::connect(&ui.window, &QQuickWindow::frameSwapped, &app, [&] {
        if (++frames < 4) {
            ui.window.update();
            return;
        }
        if (frames > 4)
            return;
        status = ui.window.grabWindow().save(out) ? 0 : fail(QStringLiteral("cannot write ") + out);
        app.quit();
    });
    QTimer::singleShot(15000, &app, [&] {
        fail(QStringLiteral("no frame was drawn"));
        app.exit(1);
    });
    app.exec();
    return status;
}
