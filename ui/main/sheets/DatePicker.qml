pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// A calendar for the schedule's day: the ISO date chosen, or nothing.
PickerFrame {
    id: root
    property int overlayId: 0
    property var props: ({})
    helpKey: props.helpKey || ""
    readonly property date first: dayOf(props.first)
    readonly property date last: dayOf(props.last)
    property date chosen: dayOf(props.initial)
    property int month: chosen.getMonth()
    property int year: chosen.getFullYear()
    onCancelled: Ui.overlays.finish(overlayId)
    onConfirmed: Ui.overlays.finish(overlayId, Qt.formatDate(chosen, "yyyy-MM-dd"))

    // Local midnight of an ISO day.
    function dayOf(iso) {
        const p = (iso || "").split("-")
        return new Date(Number(p[0]), Number(p[1]) - 1, Number(p[2]))
    }
    function selectable(d) { return d >= first && d <= last }
    function step(by) {
        let m = month + by, y = year
        if (m < 0) { m = 11; --y }
        if (m > 11) { m = 0; ++y }
        month = m
        year = y
    }

    ColumnLayout {
        width: parent.width
        spacing: 6
        Text {
            objectName: "pickerDate"
            text: Qt.formatDate(root.chosen, "yyyy-MM-dd")
            color: root.surfaceText
            font.pixelSize: 26
            font.bold: true
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                // In the interface language (the grid's own title is not).
                text: grid.locale.standaloneMonthName(grid.month, Locale.LongFormat) + " " + grid.year
                color: root.surfaceText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
            }
            TextButton { objectName: "pickerPrevious"; label: "‹"; tone: root.primary; onClicked: root.step(root.LayoutMirroring.enabled ? 1 : -1) }
            TextButton { objectName: "pickerNext"; label: "›"; tone: root.primary; onClicked: root.step(root.LayoutMirroring.enabled ? -1 : 1) }
        }
        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
            delegate: Text {
                required property string shortName
                text: shortName
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 11
                horizontalAlignment: Text.AlignHCenter
            }
        }
        MonthGrid {
            id: grid
            Layout.fillWidth: true
            month: root.month
            year: root.year
            locale: Qt.locale(Ui.texts.lang)
            delegate: Item {
                id: day
                required property var model
                // The grid's own date is midnight UTC; first, last and chosen
                // are local midnights, as is this.
                readonly property date local: new Date(model.year, model.month, model.day)
                readonly property bool inMonth: model.month === grid.month
                readonly property bool enabledDay: inMonth && root.selectable(local)
                readonly property bool isChosen: local.getTime() === root.chosen.getTime()
                objectName: "day:" + Qt.formatDate(local, "yyyy-MM-dd")
                implicitWidth: 40
                implicitHeight: 36
                Rectangle {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    radius: 16
                    color: day.isChosen && day.inMonth ? root.primary : "transparent"
                    border.width: day.model.today && !day.isChosen ? 1 : 0
                    border.color: root.primary
                }
                Text {
                    anchors.centerIn: parent
                    text: day.model.day
                    visible: day.inMonth
                    color: day.isChosen ? "#000000" : root.surfaceText
                    opacity: day.enabledDay ? 1 : 0.3
                    font.pixelSize: 13
                }
                TapHandler {
                    enabled: day.enabledDay
                    onTapped: root.chosen = day.local
                }
            }
        }
    }
}
