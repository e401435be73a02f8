import QtQuick
import QtQuick.Controls
import Kestro.Secondary

// A one-line text field of the settings sheet. It reports every edit and
// focus (the model then keeps the typed text) and Enter.
TextField {
    id: field
    signal edited(string text)
    signal focused()
    signal submitted(string text)
    implicitHeight: 44
    color: Decor.foreground
    placeholderTextColor: Decor.muted
    font.pixelSize: 14
    leftPadding: 12
    rightPadding: 12
    selectByMouse: true
    background: Rectangle {
        radius: 10
        color: Decor.dark ? "#0F1315" : "#FFFFFF"
        border.width: 1
        border.color: field.activeFocus ? Decor.accent : (Decor.dark ? "#2A3235" : "#D5DEDB")
    }
    onTextEdited: edited(text)
    onActiveFocusChanged: if (activeFocus) focused()
    onAccepted: submitted(text)
}
