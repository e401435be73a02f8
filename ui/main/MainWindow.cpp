#include "ui/main/MainWindow.h"

#include "core/base/Log.h"
#include "shell/ThemeState.h"
#include "ui/main/HomeViewModel.h"
#include "ui/main/TextsModel.h"
#include "ui/secondary/Glyphs.h"
#include "ui/secondary/Motion.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QScreen>

namespace kestro {

void loadInterfaceFonts()
{
    Glyphs::family();
    for (const char *file : {"NotoSansArabic-Regular.ttf", "NotoSansArabic-Bold.ttf"})
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/noto/") + QLatin1String(file));
}

namespace {

// Serves the frame grabbed before a theme switch, which fades out over the new one.
class ThemeFadeProvider : public QQuickImageProvider {
public:
    explicit ThemeFadeProvider(std::shared_ptr<QImage> frame)
        : QQuickImageProvider(QQuickImageProvider::Image), m_frame(std::move(frame))
    {
    }
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        if (size)
            *size = m_frame->size();
        return *m_frame;
    }

private:
    std::shared_ptr<QImage> m_frame;
};

} // namespace

MainWindow::MainWindow(Models models) : m_models(models), m_themeFrame(std::make_shared<QImage>())
{
    Motion::install(*engine(), *m_models.motion);
    engine()->addImageProvider(QStringLiteral("themefade"), new ThemeFadeProvider(m_themeFrame));
    // A change of theme is animated: the old look fades out over the new one.
    connect(m_models.theme, &ThemeState::aboutToSwitch, this, [this] {
        if (!isExposed() || !rootObject() || !m_models.motion->enabled())
            return;
        *m_themeFrame = grabWindow();
        if (!m_themeFrame->isNull())
            Q_EMIT themeFadeReady(++m_themeFadeSerial);
    });
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor(0x060809));
    engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlContext *context = rootContext();
    context->setContextProperty(QStringLiteral("theme"), m_models.theme);
    context->setContextProperty(QStringLiteral("home"), m_models.home);
    context->setContextProperty(QStringLiteral("linkBar"), m_models.linkBar);
    context->setContextProperty(QStringLiteral("texts"), m_models.texts);
    context->setContextProperty(QStringLiteral("appWindow"), this);
}

void MainWindow::prepare(QSize size, QSize minimum, const QString &title)
{
    if (windowStates() & Qt::WindowFullScreen)
        return;
    setWindowStates(Qt::WindowNoState);
    resize(size);
    setMinimumSize(minimum);
    setTitle(title);
}

QCoro::Task<void> MainWindow::restorePlacement()
{
    // The saved placement comes with the window geometry store; until then the
    // window opens centred on the primary screen.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setPosition(area.center() - QPoint(width() / 2, height() / 2));
    }
    co_return;
}

void MainWindow::hideSystemTitleBar()
{
    setFlags(flags() | Qt::FramelessWindowHint);
}

void MainWindow::showAndFocus()
{
    if (windowStates() & Qt::WindowMinimized)
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    show();
    raise();
    requestActivate();
}

void MainWindow::showMinimized()
{
    QQuickView::showMinimized();
}

void MainWindow::hide()
{
    QQuickView::hide();
}

void MainWindow::interceptClose(std::function<void()> onClose)
{
    m_onClose = std::move(onClose);
}

void MainWindow::startUi()
{
    rootContext()->setContextProperty(QStringLiteral("startScreen"), m_startScreen);
    setSource(QUrl(QStringLiteral("qrc:/Kestro/Main/Main.qml")));
    for (const QQmlError &error : errors())
        logFailure(QStringLiteral("MainWindow.startUi"), error.toString());
    if (QObject *root = rootObject())
        connect(root, SIGNAL(homeShown()), this, SIGNAL(homeShown()));
}

bool MainWindow::isUiMounted() const
{
    return rootObject() != nullptr;
}

void MainWindow::flushGeometry()
{
    // The window geometry store saves the bounds here.
}

void MainWindow::destroy()
{
    m_destroying = true;
    close();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close && m_onClose && !m_destroying) {
        event->ignore();
        m_onClose();
        return true;
    }
    return QQuickView::event(event);
}

} // namespace kestro
