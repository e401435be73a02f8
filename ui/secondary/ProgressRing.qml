import QtQuick
import Kestro.Secondary

// The ring element that ProgressRingPainter paints.
ProgressRingPainter {
    implicitWidth: 108
    implicitHeight: 108
    dark: Decor.dark
}
