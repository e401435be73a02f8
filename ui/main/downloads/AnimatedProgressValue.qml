import QtQuick
import Kestro.Secondary

// A value shown as it is given. Progress comes at most four times a second;
// a glide between the steps would keep the window drawing at the display's
// rate for as long as anything downloads.
QtObject {
    property real value: 0
    readonly property real shown: value
}
