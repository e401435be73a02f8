import QtQuick
import Kestro.Secondary
import Kestro.Main

// The in-app browser pushed over the home screen: closing it ends the
// browser's page, which ends this overlay.
BrowserScreen {
    property int overlayId: 0
    property var props: ({})
    anchors.fill: parent
    texts: Ui.texts
    browser: props.browser || null
    onCloseRequested: if (browser) browser.close()
    onInstallRequested: if (props.host) props.host.openRuntimePage()
}
