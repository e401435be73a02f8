import QtQuick
import QtQuick.Controls
import Kestro.Secondary
import Kestro.Main

// The application frame: its own title bar over the current screen, the
// splash first, then the home screen. The mini window view replaces all of
// it while mini mode is on.
Rectangle {
    id: root
    signal homeShown()
    color: theme.isDark ? "#060809" : "#E3E8E6"
    Behavior on color { ColorAnimation { duration: Motion.ms(200) } }
    LayoutMirroring.enabled: texts.rtl
    LayoutMirroring.childrenInherit: true

    Binding { target: Decor; property: "dark"; value: theme.isDark }

    WindowTitleBar { id: titleBar; anchors.left: parent.left; anchors.right: parent.right }

    StackView {
        id: stack
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true // nothing of the screens paints over the title bar
        initialItem: startScreen === "home" ? homeScreen : splashScreen
        replaceEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.ms(300) } }
        replaceExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Motion.ms(300) } }
    }

    Component {
        id: splashScreen
        SplashScreen {
            handsOver: startScreen === "splash"
            onHandOver: stack.replace(homeScreen)
        }
    }
    Component {
        id: homeScreen
        HomeScreen { Component.onCompleted: root.homeShown() }
    }
}
