pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Kestro.Secondary
import Kestro.Main

// The application frame: its own title bar over the current screen, the
// splash first, then the home screen. The mini window view replaces all of
// it while mini mode is on.
Rectangle {
    id: root
    signal homeShown()
    color: Ui.theme.colors.pageBackground
    Behavior on color { ColorAnimation { duration: Motion.ms(200) } }
    LayoutMirroring.enabled: Ui.texts.rtl
    LayoutMirroring.childrenInherit: true

    Binding { target: Decor; property: "dark"; value: Ui.theme.isDark }
    // The slow decorations move while a download runs (the window draws for
    // its progress anyway) or while the pointer is over the window; a window
    // nobody is at whose tasks stand still draws nothing.
    HoverHandler { id: pointerIn }
    Binding { target: Motion; property: "lively"; value: pointerIn.hovered || Ui.home.runningCount > 0 }

    // Mini mode: the card alone fills the window; the corners outside its
    // radius take the page colour of the theme.
    readonly property bool miniMode: Ui.miniWindow.miniMode
    // A Repeater of one rather than a Loader: Qt 6.4's Loader cannot create
    // the bound components of this file.
    Repeater {
        model: root.miniMode ? 1 : 0
        MiniWindow { anchors.fill: parent; z: 3000; miniWindow: Ui.miniWindow }
    }

    WindowTitleBar { id: titleBar; objectName: "titleBar"; visible: !root.miniMode; anchors.left: parent.left; anchors.right: parent.right }

    StackView {
        id: stack
        visible: !root.miniMode
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true // nothing of the screens paints over the title bar
        initialItem: Ui.startScreen === "home" ? homeScreen : splashScreen
        replaceEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.ms(300) } }
        replaceExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Motion.ms(300) } }
    }

    // The frameless window is resized from its edges and corners.
    Repeater {
        // col and row: 0 start, 1 middle, 2 end.
        model: [
            { e: Qt.LeftEdge, col: 0, row: 1 }, { e: Qt.RightEdge, col: 2, row: 1 },
            { e: Qt.TopEdge, col: 1, row: 0 }, { e: Qt.BottomEdge, col: 1, row: 2 },
            { e: Qt.TopEdge | Qt.LeftEdge, col: 0, row: 0 }, { e: Qt.TopEdge | Qt.RightEdge, col: 2, row: 0 },
            { e: Qt.BottomEdge | Qt.LeftEdge, col: 0, row: 2 }, { e: Qt.BottomEdge | Qt.RightEdge, col: 2, row: 2 }
        ]
        Item {
            id: edge
            required property var modelData
            readonly property int grip: 5
            visible: !root.miniMode
            z: 2000
            // Window edges are physical: the grips do not mirror.
            LayoutMirroring.enabled: false
            x: [0, grip, root.width - grip][edge.modelData.col]
            y: [0, grip, root.height - grip][edge.modelData.row]
            width: edge.modelData.col === 1 ? root.width - 2 * grip : grip
            height: edge.modelData.row === 1 ? root.height - 2 * grip : grip
            HoverHandler {
                cursorShape: {
                    const e = edge.modelData.e
                    if (e === Qt.LeftEdge || e === Qt.RightEdge) return Qt.SizeHorCursor
                    if (e === Qt.TopEdge || e === Qt.BottomEdge) return Qt.SizeVerCursor
                    if (e === (Qt.TopEdge | Qt.LeftEdge) || e === (Qt.BottomEdge | Qt.RightEdge)) return Qt.SizeFDiagCursor
                    return Qt.SizeBDiagCursor
                }
            }
            DragHandler {
                target: null
                onActiveChanged: if (active) root.Window.window.startSystemResize(edge.modelData.e)
            }
        }
    }

    // Pushed pages, modal sheets and dialogs, and menus, bottom to top, over
    // the whole window (so anchors in window coordinates hold as given).
    // Pages are pages of the window: they stand under its title bar, which
    // keeps moving, minimising and closing it.
    Item {
        id: overlayLayer
        objectName: "overlayLayer"
        visible: !root.miniMode
        anchors.fill: parent
        z: 1000
        // Escape dismisses the top one; the keys come here unless a field
        // inside an overlay has them.
        Keys.onEscapePressed: Ui.overlays.dismissTop()
        function takeFocus() {
            // Called later: the overlay that asked may be gone by then.
            if (Ui.overlays.count === 0)
                return
            for (let f = root.Window.activeFocusItem; f; f = f.parent)
                if (f === overlayLayer)
                    return
            overlayLayer.forceActiveFocus()
        }
        // The click that closed an overlay may be the first of a
        // double-click: its second press was aimed at the overlay too, and
        // whatever now lies under it (a row that opens its file, a button of
        // the overlay beneath) must not take it. Every press on an overlay is
        // watched from above them all; when one closes, a guard stands where
        // that press was for what is left of the double-click's time.
        property real lastPressTime: 0
        property point lastPressAt
        function holdSecondPress() {
            const left = lastPressTime + Qt.styleHints.mouseDoubleClickInterval - Date.now()
            if (left <= 0)
                return
            secondPress.x = lastPressAt.x - secondPress.width / 2
            secondPress.y = lastPressAt.y - secondPress.height / 2
            secondPress.visible = true
            secondPressTime.interval = left
            secondPressTime.restart()
        }
        Item {
            anchors.fill: parent
            z: 2
            PointHandler {
                enabled: Ui.overlays.count > 0
                acceptedButtons: Qt.AllButtons
                onActiveChanged: if (active) {
                    overlayLayer.lastPressTime = Date.now()
                    overlayLayer.lastPressAt = point.scenePosition
                }
            }
        }
        PressGuard {
            id: secondPress
            objectName: "secondPressGuard"
            anchors.fill: undefined
            z: 1
            visible: false
            width: 2 * Qt.styleHints.mouseDoubleClickDistance + 1
            height: width
            Timer { id: secondPressTime; onTriggered: secondPress.visible = false }
        }
        Repeater {
            // One delegate per overlay, added and removed alone: the ones
            // beneath a new overlay keep their state.
            model: Ui.overlays.rows
            // The keys were in the overlay that closed (a button of it
            // pressed last): they come back here for the ones beneath.
            onItemRemoved: {
                Qt.callLater(overlayLayer.takeFocus)
                overlayLayer.holdSecondPress()
            }
            delegate: Loader {
                required property int overlayId
                required property string kind
                required property var props
                anchors.fill: parent
                anchors.topMargin: props.page === true ? titleBar.height : 0
                Component.onCompleted: setSource(Qt.resolvedUrl(kind + ".qml"),
                                                 { overlayId: overlayId, props: props })
                onLoaded: Qt.callLater(overlayLayer.takeFocus)
            }
        }
    }
    MessageBar {
        z: 1100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        text: Ui.messages.text
        shown: Ui.messages.shown
    }

    // The last frame of the old theme, fading out over the new one (200 ms).
    // The title bar is left out: it takes the new colour at once.
    Image {
        id: themeFade
        z: 1500
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        opacity: 0
        visible: opacity > 0
        cache: false
        asynchronous: false
        property real dpr: Screen.devicePixelRatio
        sourceClipRect: Qt.rect(0, titleBar.height * dpr, width * dpr, height * dpr)
        NumberAnimation on opacity { id: fadeOut; running: false; from: 1; to: 0; duration: 200 }
        Connections {
            target: Ui.appWindow
            function onThemeFadeReady(serial) {
                themeFade.source = "image://themefade/" + serial
                fadeOut.restart()
            }
        }
    }

    Component {
        id: splashScreen
        SplashScreen {
            handsOver: Ui.startScreen === "splash"
            onHandOver: stack.replace(homeScreen)
        }
    }
    Component {
        id: homeScreen
        HomeScreen { Component.onCompleted: root.homeShown() }
    }
}
