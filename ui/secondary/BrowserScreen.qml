import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary

// The in-app browser: address bar with the desktop-mode and reload buttons,
// the loading strip, the detected-media bar, the page (or the failure
// views, or a spinner until it starts) and the back and forward bar. Every
// decision is the state's (shell/BrowserScreenState); this only draws it.
Rectangle {
    id: root
    // The browser's state; its viewItem is the shared page control.
    property var browser: null
    // The window's texts: t(key, lang) and lang.
    required property var texts
    signal closeRequested()
    signal installRequested()
    color: Decor.dark ? "#0B0E10" : "#F4F7F6"
    objectName: "page:inAppBrowser"
    PressGuard {} // presses stay on the page

    readonly property color dimmed: Decor.alpha(Decor.muted, 0.45)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Close and the address bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 8
            RoundIconButton {
                objectName: "browserClose"
                width: 38
                height: 38
                codePoint: 0xF647
                tint: Decor.muted
                tooltip: root.texts.t("close", root.texts.lang)
                onTapped: root.closeRequested()
            }
            Rectangle {
                Layout.fillWidth: true
                height: 38
                radius: 19
                color: Decor.card
                border.color: Decor.alpha(Decor.foreground, 0.08)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 4
                    spacing: 6
                    Glyph { name: "public"; size: 16; color: Decor.muted }
                    TextInput {
                        id: address
                        objectName: "browserAddress"
                        Layout.fillWidth: true
                        clip: true
                        font.pixelSize: 13
                        color: Decor.foreground
                        selectByMouse: true
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        // Typed text stays until the page reports where it went.
                        text: root.browser ? root.browser.addressText : ""
                        horizontalAlignment: TextInput.AlignLeft
                        LayoutMirroring.enabled: false
                        onAccepted: if (root.browser) root.browser.submitAddress(text)
                    }
                    ToolButton {
                        objectName: "browserDesktopMode"
                        implicitWidth: 32
                        implicitHeight: 32
                        ToolTip.visible: hovered
                        ToolTip.text: root.texts.t("browserDesktopMode", root.texts.lang)
                        contentItem: Glyph {
                            readonly property bool on: root.browser ? root.browser.desktopMode : false
                            name: on ? "desktop_windows" : "smartphone"
                            size: 18
                            color: on ? Decor.accent : Decor.muted
                        }
                        background: Item {}
                        onClicked: if (root.browser) root.browser.toggleDesktopMode()
                    }
                    ToolButton {
                        objectName: "browserReload"
                        implicitWidth: 32
                        implicitHeight: 32
                        contentItem: Glyph { name: "refresh"; size: 18; color: Decor.muted }
                        background: Item {}
                        onClicked: if (root.browser) root.browser.reload()
                    }
                }
            }
        }

        // Loading strip: indeterminate, in the accent colour.
        Item {
            objectName: "browserLoading"
            Layout.fillWidth: true
            Layout.preferredHeight: 2.5
            clip: true
            visible: root.browser ? root.browser.loading : false
            Rectangle {
                id: runner
                width: parent.width * 0.3
                height: parent.height
                color: Decor.accent
                NumberAnimation on x {
                    from: -runner.width
                    to: root.width
                    duration: Motion.ms(1200)
                    loops: Animation.Infinite
                    running: runner.visible
                }
            }
        }

        // The media the page plays, offered for download.
        Rectangle {
            objectName: "browserDetected"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            visible: root.browser ? root.browser.detectedMediaUrl.length > 0 : false
            color: Decor.alpha("#2DC98A", 0.12)
            TapHandler { onTapped: if (root.browser) root.browser.downloadDetected() }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 6
                spacing: 10
                Glyph { name: "file_download"; size: 20; color: "#2DC98A" }
                Text {
                    Layout.fillWidth: true
                    text: root.texts.t("downloadDetectedMedia", root.texts.lang)
                    color: Decor.foreground
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                ToolButton {
                    objectName: "browserDetectedClose"
                    implicitWidth: 30
                    implicitHeight: 30
                    contentItem: Glyph { name: "clear"; size: 16; color: Decor.muted }
                    background: Item {}
                    onClicked: root.browser.dismissDetected()
                }
            }
        }

        // The page, or why there is none.
        Item {
            id: main
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property string mode: !root.browser ? "starting"
                : root.browser.webView2Missing ? "missing"
                : root.browser.failed ? "failed"
                : (!root.browser.ready || !root.browser.viewItem) ? "starting" : "page"

            Item {
                id: holder
                anchors.fill: parent
                visible: main.mode === "page"
                readonly property var page: root.browser ? root.browser.viewItem : null
                function place() {
                    if (!page)
                        return
                    page.parent = holder
                    page.anchors.fill = holder
                }
                onPageChanged: place()
                Component.onCompleted: place()
                // Before this page goes, the shared control leaves it.
                Component.onDestruction: if (page && page.parent === holder) page.parent = null
            }
            Spinner {
                objectName: "browserSpinner"
                anchors.centerIn: parent
                width: 48
                height: 48
                visible: main.mode === "starting"
                running: visible
            }
            // Failed to start: the text, the error itself, and retry.
            ColumnLayout {
                objectName: "browserError"
                visible: main.mode === "failed"
                anchors.centerIn: parent
                width: Math.min(460, parent.width - 64)
                spacing: 0
                Glyph { Layout.alignment: Qt.AlignHCenter; name: "warning"; size: 42; color: Decor.muted }
                Item { Layout.preferredHeight: 14 }
                Text {
                    Layout.fillWidth: true
                    text: root.texts.t("browserStartFailed", root.texts.lang)
                    font.pixelSize: 14
                    color: Decor.foreground
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { Layout.preferredHeight: 10 }
                TextEdit {
                    objectName: "browserErrorText"
                    Layout.fillWidth: true
                    // Read again when the language changes: the engine's reasons follow it.
                    text: root.browser ? (root.texts.lang, root.browser.startError) : ""
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 11
                    color: Decor.muted
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignHCenter
                }
                Item { Layout.preferredHeight: 16 }
                AccentButton {
                    objectName: "browserRetry"
                    Layout.alignment: Qt.AlignHCenter
                    implicitHeight: 48
                    radius: 12
                    onClicked: root.browser.retry()
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.t("retry", root.texts.lang)
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
            }
            // The engine cannot run here: what it needs, and where to get it.
            ColumnLayout {
                objectName: "browserMissing"
                visible: main.mode === "missing"
                anchors.centerIn: parent
                width: Math.min(460, parent.width - 64)
                spacing: 0
                Glyph { Layout.alignment: Qt.AlignHCenter; name: "extension"; size: 42; color: Decor.muted }
                Item { Layout.preferredHeight: 14 }
                Text {
                    Layout.fillWidth: true
                    text: root.texts.t("webview2Missing", root.texts.lang)
                    font.pixelSize: 14
                    color: Decor.foreground
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { Layout.preferredHeight: 16 }
                AccentButton {
                    objectName: "browserInstall"
                    Layout.alignment: Qt.AlignHCenter
                    implicitHeight: 48
                    radius: 12
                    onClicked: root.installRequested()
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.t("webview2Install", root.texts.lang)
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        // Back and forward.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: nav.implicitHeight + 8
            color: Decor.card
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Decor.alpha(Decor.foreground, 0.08) }
            RowLayout {
                id: nav
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                spacing: 4
                ToolButton {
                    objectName: "browserBack"
                    implicitWidth: 40
                    implicitHeight: 36
                    contentItem: Glyph {
                        name: root.LayoutMirroring.enabled ? "arrow_forward" : "arrow_back"
                        size: 20
                        color: root.browser && root.browser.canGoBack ? Decor.foreground : root.dimmed
                    }
                    background: Item {}
                    onClicked: if (root.browser) root.browser.goBack()
                }
                ToolButton {
                    objectName: "browserForward"
                    implicitWidth: 40
                    implicitHeight: 36
                    contentItem: Glyph {
                        name: root.LayoutMirroring.enabled ? "arrow_back" : "arrow_forward"
                        size: 20
                        color: root.browser && root.browser.canGoForward ? Decor.foreground : root.dimmed
                    }
                    background: Item {}
                    onClicked: if (root.browser) root.browser.goForward()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
