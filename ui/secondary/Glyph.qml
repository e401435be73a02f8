import QtQuick
import Kestro.Secondary

// One icon of the icon font, by Material code point or by one of our names.
Text {
    property int codePoint: 0
    property string name: ""
    property real size: 20
    text: codePoint ? Glyphs.cp(codePoint) : Glyphs.named(name)
    font.family: Glyphs.family
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
