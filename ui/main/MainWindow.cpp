/*
 * Runs the application window on top of QQuickView: it loads the QML interface, carries out the
 * shell's window operations and reports window events to one listener. The constructor puts the
 * models and the image provider into the engine, and startUi() loads the source afterwards. A
 * minimised or hidden window no longer tells how it was shown, so m_shownStates and
 * m_hiddenMaximized remember it for restore() and show(). Close requests go to the
 * interceptClose() callback until destroy() lets one through and quits.
 */
#include "ui/main/MainWindow.h"

#include "core/base/Log.h"
#include "platform/PlatformError.h"
#include "shell/ThemeState.h"
#include "ui/main/TextsModel.h"
#include "ui/main/WindowModels.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/secondary/Glyphs.h"
#include "ui/secondary/Motion.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QScreen>
#include <utility>

namespace kestro {

void loadInterfaceFonts()
{
    // Called for its effect alone; the returned family is not used.
    Glyphs::family();
    // A font file that is not installed does no harm: addApplicationFont() returns -1, which is
    // ignored, and text uses the other fonts.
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
    // The id and the requested size are ignored; each request gets the latest grab at full size.
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        if (size)
            *size = m_frame->size();
        return *m_frame;
    }

private:
    // Shared with the window, which writes every new grab into this same image, so the provider
    // needs no notice of it.
    std::shared_ptr<QImage> m_frame;
};

} // namespace

MainWindow::MainWindow(Models models) : m_models(models), m_themeFrame(std::make_shared<QImage>())
{
    Motion::install(*engine(), *m_models.motion);
    // The engine takes ownership of the provider.
    engine()->addImageProvider(QStringLiteral("themefade"), new ThemeFadeProvider(m_themeFrame));
    // A change of theme is animated: the old look fades out over the new one.
    connect(m_models.theme, &ThemeState::aboutToSwitch, this, [this] {
        // Without a window on screen, a loaded root or enabled motion there is nothing to fade,
        // and the costly grab is skipped.
        if (!isExposed() || !rootObject() || !m_models.motion->enabled())
            return;
        *m_themeFrame = grabWindow();
        // The serial rises with each usable grab (1, 2, 3), telling one fade from the next
        // although the image object stays the same.
        if (!m_themeFrame->isNull())
            Q_EMIT themeFadeReady(++m_themeFadeSerial);
    });
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor(0x060809));
    engine()->addImportPath(QStringLiteral("qrc:/"));
    m_qmlModels = new WindowModels(engine());
    WindowModels::install(*engine(), *m_qmlModels);
    m_qmlModels->theme = m_models.theme;
    m_qmlModels->home = m_models.home;
    m_qmlModels->linkBar = m_models.linkBar;
    m_qmlModels->texts = m_models.texts;
    m_qmlModels->appWindow = this;
    connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        // Minimising leaves the remembered states alone, so a maximised window that is minimised
        // still has maximised in m_shownStates for restore().
        if (state != Qt::WindowMinimized)
            m_shownStates = windowStates();
    });
}

// A full-screen window is left entirely as it is, title included. Otherwise the normal state comes
// first, so that the size applies to a normal window.
void MainWindow::prepare(QSize size, QSize minimum, const QString &title)
{
    if (windowStates() & Qt::WindowFullScreen)
        return;
    setWindowStates(Qt::WindowNoState);
    resize(size);
    setMinimumSize(minimum);
    setTitle(title);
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
    // A second hide() must not overwrite what the first recorded, so only a visible window is
    // asked.
    if (isVisible())
        m_hiddenMaximized = isMaximized();
    QQuickView::hide();
}

void MainWindow::interceptClose(std::function<void()> onClose)
{
    m_onClose = std::move(onClose);
}

void MainWindow::startUi()
{
    // Set before the source loads, because the QML may read it while it is being created.
    m_qmlModels->setStartScreen(m_startScreen);
    setSource(QUrl(QStringLiteral("qrc:/Kestro/Main/Main.qml")));
    // Load errors are logged rather than thrown; if no root came out of it, the signal below is
    // not connected and isUiMounted() stays false.
    for (const QQmlError &error : errors())
        logFailure(QStringLiteral("MainWindow.startUi"), error.toString());
    if (QObject *root = rootObject()) {
        // The signal is declared in QML and has no C++ member to point to, hence the connection by
        // name.
        connect(root, SIGNAL(homeShown()), this, SIGNAL(homeShown()));
        // Started on the home screen, it was shown while the source loaded.
        if (m_startScreen == QLatin1String("home"))
            Q_EMIT homeShown();
    }
}

bool MainWindow::isUiMounted() const
{
    return rootObject() != nullptr;
}

namespace {

// Wayland gives clients no way to set their own position on the screen.
bool compositorPlaces()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

QRectF MainWindow::bounds() const
{
    return QRectF(geometry());
}

// Given bounds are those of a normal window: a maximised one (even while
// minimised) would keep the screen's size.
void MainWindow::leaveMaximized()
{
    // Cleared here too, since restore() would otherwise bring a minimised window back maximised.
    m_shownStates &= ~Qt::WindowMaximized;
    if (windowStates() & Qt::WindowMaximized)
        setWindowStates(windowStates() & ~Qt::WindowMaximized);
}

void MainWindow::setBounds(const QRectF &bounds)
{
    leaveMaximized();
    const QRect r = bounds.toRect();
    // The size is applied before the throw, so a caller that catches the error has lost only the
    // position.
    if (compositorPlaces()) {
        resize(r.size());
        throw PlatformError(QStringLiteral("the compositor places windows"));
    }
    setGeometry(r);
}

void MainWindow::setSize(QSizeF size)
{
    leaveMaximized();
    resize(size.toSize());
}

void MainWindow::setMinimumSize(QSize size)
{
    QQuickView::setMinimumSize(size);
}

bool MainWindow::isMaximized() const
{
    return windowStates() & Qt::WindowMaximized;
}

bool MainWindow::isMinimized() const
{
    return windowStates() & Qt::WindowMinimized;
}

bool MainWindow::isFullScreen() const
{
    return windowStates() & Qt::WindowFullScreen;
}

void MainWindow::maximize()
{
    setWindowStates((windowStates() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    if (!isVisible())
        QQuickView::show();
}

void MainWindow::restore()
{
    // Minimised, the window reports no other state: it comes back as it was
    // shown before (maximised, full screen or normal).
    if (isMinimized())
        setWindowStates((windowStates() | m_shownStates) & ~Qt::WindowMinimized);
}

void MainWindow::show()
{
    restore();
    // QWindow::show() asks for the normal state: a maximised window on screen
    // or coming back from the task bar would shrink to its old size.
    if (isVisible())
        return;
    // The exchange uses the mark up, so it affects one show() after a hide() and not later ones.
    if (std::exchange(m_hiddenMaximized, false)) {
        QQuickView::showMaximized();
        return;
    }
    QQuickView::show();
}

void MainWindow::focus()
{
    raise();
    requestActivate();
}

void MainWindow::setAlwaysOnTop(bool onTop)
{
    if (flags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    setFlag(Qt::WindowStaysOnTopHint, onTop);
}

// The signals are connected once, on the first call. emitEvent looks m_listener up at each event,
// so a later call swaps the listener without doubling events, and an empty one silences them.
void MainWindow::setEventListener(std::function<void(WindowEvent)> listener)
{
    m_listener = std::move(listener);
    if (m_listenerWired)
        return;
    m_listenerWired = true;
    // Gives the first state change something true to be compared with.
    m_lastStates = windowStates();
    auto emitEvent = [this](WindowEvent e) {
        if (m_listener)
            m_listener(e);
    };
    // Qt reports x and y separately, so a diagonal move sends moved twice; the same holds for
    // width and height with resized.
    connect(this, &QWindow::xChanged, this, [emitEvent] { emitEvent(WindowEvent::moved); });
    connect(this, &QWindow::yChanged, this, [emitEvent] { emitEvent(WindowEvent::moved); });
    connect(this, &QWindow::widthChanged, this, [emitEvent] { emitEvent(WindowEvent::resized); });
    connect(this, &QWindow::heightChanged, this, [emitEvent] { emitEvent(WindowEvent::resized); });
    connect(this, &QWindow::windowStateChanged, this, [this, emitEvent] {
        const Qt::WindowStates now = windowStates();
        // Events are sent for transitions, not for states. Minimising is tested apart from
        // maximising: a change from maximised to a state of minimised alone sends unmaximized and
        // then minimized.
        const Qt::WindowStates before = std::exchange(m_lastStates, now);
        if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized))
            emitEvent(WindowEvent::maximized);
        else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized))
            emitEvent(WindowEvent::unmaximized);
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
            emitEvent(WindowEvent::minimized);
    });
}

void MainWindow::destroy()
{
    // Set before close(), or event() would hand the close to m_onClose and keep the window open.
    m_destroying = true;
    close();
    // Queued, so the application quits from the event loop after the current call has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool MainWindow::event(QEvent *event)
{
    // Ignoring the event keeps the window open and leaves the decision to the callback; returning
    // true stops QQuickView from handling the close as well.
    if (event->type() == QEvent::Close && m_onClose && !m_destroying) {
        event->ignore();
        m_onClose();
        return true;
    }
    return QQuickView::event(event);
}

} // namespace kestro
