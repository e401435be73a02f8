#pragma once

#include "shell/ShellWindow.h"

#include <QImage>
#include <QQuickView>
#include <functional>
#include <memory>

namespace kestro {

class HomeViewModel;
class LinkBarModel;
class Motion;
class TextsModel;
class ThemeState;
class WindowModels;

// The frameless main window: a Qt Quick view whose root is the application
// frame (title bar over the splash, then the home screen).
class MainWindow : public QQuickView, public ShellWindow {
    Q_OBJECT
public:
    struct Models {
        ThemeState *theme = nullptr;
        HomeViewModel *home = nullptr;
        LinkBarModel *linkBar = nullptr;
        TextsModel *texts = nullptr;
        Motion *motion = nullptr; // what the QML animates with
    };

    explicit MainWindow(Models models);

    // "splash" (the normal start) or "home".
    void setStartScreen(const QString &name) { m_startScreen = name; }

    // What the QML sees as `Ui`; the rest of the models are set on it before
    // startUi.
    WindowModels &qmlModels() { return *m_qmlModels; }

    void prepare(QSize size, QSize minimum, const QString &title) override;
    void hideSystemTitleBar() override;
    void showAndFocus() override;
    void showMinimized() override;
    void hide() override;
    void interceptClose(std::function<void()> onClose) override;
    void startUi() override;
    bool isUiMounted() const override;
    void destroy() override;
    QRectF bounds() const override;
    void setBounds(const QRectF &bounds) override;
    void setSize(QSizeF size) override;
    void setMinimumSize(QSize size) override;
    bool isMaximized() const override;
    bool isMinimized() const override;
    bool isFullScreen() const override;
    void maximize() override;
    void restore() override;
    void show() override;
    void focus() override;
    void setAlwaysOnTop(bool onTop) override;
    void setEventListener(std::function<void(WindowEvent)> listener) override;

signals:
    // The home screen replaced the splash.
    void homeShown();
    // The last frame of the old theme is at image://themefade/<serial>.
    void themeFadeReady(int serial);

protected:
    bool event(QEvent *event) override;

private:
    void leaveMaximized();

    Models m_models;
    WindowModels *m_qmlModels; // owned by the engine
    QString m_startScreen = QStringLiteral("splash");
    std::function<void()> m_onClose;
    std::function<void(WindowEvent)> m_listener;
    Qt::WindowStates m_lastStates;
    bool m_listenerWired = false;
    bool m_destroying = false;
    // Hidden (to the tray) while maximised: the window manager forgets the
    // state of a window it no longer shows, so the next show maximises again.
    bool m_hiddenMaximized = false;
    Qt::WindowStates m_shownStates; // the last state other than minimised
    std::shared_ptr<QImage> m_themeFrame;
    int m_themeFadeSerial = 0;
};

// Fonts of the interface: the icon font, and Noto for Arabic.
void loadInterfaceFonts();

} // namespace kestro
