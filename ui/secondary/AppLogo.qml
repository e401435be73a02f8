import QtQuick
import Qt5Compat.GraphicalEffects

// The logo in a rounded, glowing tile; every measure follows `size`.
Item {
    id: root
    property real size: 34
    readonly property real cornerRadius: 0.22 * size
    width: size
    height: size

    RectangularGlow {
        anchors.fill: parent
        glowRadius: root.size / 2
        cornerRadius: root.cornerRadius + glowRadius
        color: Qt.rgba(0.369, 0.918, 0.831, 0.18)
    }
    RectangularGlow {
        anchors.fill: parent
        glowRadius: 0.3 * root.size
        spread: 0.01
        cornerRadius: root.cornerRadius + glowRadius
        color: Qt.rgba(0.176, 0.831, 0.749, 0.45)
    }
    Image {
        id: image
        anchors.fill: parent
        source: "qrc:/assets/icon/kestro_logo.png"
        fillMode: Image.PreserveAspectCrop
        smooth: true
        mipmap: true
        visible: false
    }
    Rectangle { id: mask; anchors.fill: parent; radius: root.cornerRadius; visible: false }
    OpacityMask { anchors.fill: parent; source: image; maskSource: mask }
}
