import QtQuick
import Kestro.Secondary

// The small status label of a row.
Rectangle {
    id: chip
    property string text: ""
    property int glyph: 0
    property string glyphName: "" // a glyph of ours, when there is no code point
    property var tones: ({ dark: "#14B8A6", light: "#14B8A6" })
    readonly property color tone: Decor.dark ? tones.dark : tones.light
    implicitWidth: row.implicitWidth + 12
    implicitHeight: 20
    radius: 6
    color: Decor.alpha(tone, 0.12)
    border.color: Decor.alpha(tone, 0.25)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Glyph { anchors.verticalCenter: parent.verticalCenter; codePoint: chip.glyph; name: chip.glyphName; size: 10; color: chip.tone }
        Text { anchors.verticalCenter: parent.verticalCenter; text: chip.text; font.pixelSize: 10; font.weight: Font.Bold; color: chip.tone }
    }
}
