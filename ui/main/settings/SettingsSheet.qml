pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Secondary
import Kestro.Main

// The settings sheet: a header with the downloads summary over the
// scrolling list of sections. Everything shown is read from settingsScreen,
// which rebuilds from the stored settings; every control calls it.
BottomSheet {
    id: root
    objectName: "settingsSheet"
    property int overlayId: 0
    property var props: ({})
    initial: props.initial || 0.75
    min: props.min || 0.45
    max: props.max || 0.95
    radius: 24
    onDismissed: Ui.overlays.finish(overlayId)
    Component.onCompleted: Ui.settingsScreen.open()
    Behavior on color { ColorAnimation { duration: Motion.ms(350); easing: Motion.easing("outCubic") } }

    readonly property int rev: Ui.settingsScreen.revision
    function tr(key) { return Ui.texts.t(key, Ui.texts.lang) }
    function flag(key) { return root.rev >= 0 && Ui.settingsScreen.flag(key) }

    Item {
        width: parent.width
        height: parent.height

        // Header: icon, title and the summary pill.
        RowLayout {
            id: header
            width: parent.width
            height: 44
            spacing: 10
            Glyph { name: "settings"; size: 22; color: Decor.accent }
            Text {
                text: root.tr("settings")
                color: Decor.foreground
                font.pixelSize: 18
                font.bold: true
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                objectName: "settingsSummary"
                radius: 12
                color: Decor.alpha(Decor.accent, 0.12)
                implicitHeight: 26
                implicitWidth: summaryText.implicitWidth + 20
                Text {
                    id: summaryText
                    objectName: "settingsSummary"
                    anchors.centerIn: parent
                    text: Ui.settingsScreen.summary
                    color: Decor.readable(Decor.accent)
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
        }
        Rectangle { id: divider; anchors.top: header.bottom; width: parent.width; height: 1; color: Decor.dark ? "#232A2D" : "#E1E8E6" }

        Flickable {
            id: list
            objectName: "settingsList"
            anchors.top: divider.bottom
            anchors.topMargin: 4
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: sections.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // Scrolls a section's heading to the top (still pictures, tests).
            function showSection(key) {
                for (let i = 0; i < sections.children.length; ++i) {
                    const c = sections.children[i]
                    if (c.objectName === "section:" + key) {
                        contentY = Math.max(0, Math.min(c.y, contentHeight - height))
                        return true
                    }
                }
                return false
            }

            Column {
                id: sections
                width: list.width - 4
                spacing: 10
                topPadding: 12

                // 1. Save folder
                Column {
                    objectName: "section:saveFolder"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("saveFolder"); icon: "folder_open" }
                    SettingsCard {
                        width: parent.width
                        RowLayout {
                            width: parent.width
                            Text {
                                objectName: "downloadDir"
                                Layout.fillWidth: true
                                text: Ui.settingsScreen.downloadDir
                                color: Decor.foreground
                                font.pixelSize: 13
                                elide: Text.ElideMiddle
                                horizontalAlignment: Text.AlignLeft
                            }
                            TextButton {
                                objectName: "changeFolder"
                                icon: "folder_open"
                                label: root.tr("change")
                                onClicked: Ui.settingsScreen.chooseSaveFolder()
                            }
                        }
                    }
                }

                // 2. Theme
                Column {
                    objectName: "section:theme"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("theme"); icon: "palette" }
                    SettingsToggleRow {
                        objectName: "themeRow"
                        width: parent.width
                        icon: Ui.settingsScreen.light ? "light_mode" : "dark_mode"
                        label: root.tr(Ui.settingsScreen.light ? "lightMode" : "darkMode")
                        value: Ui.settingsScreen.light
                        onToggled: (on) => Ui.settingsScreen.setLight(on)
                    }
                }

                // 3. Language
                Column {
                    objectName: "section:language"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("language"); icon: "language" }
                    SettingsCard {
                        width: parent.width
                        RowLayout {
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: [["ar", "العربية"], ["en", "English"], ["fr", "Français"]]
                                LanguageOption {
                                    id: language
                                    required property var modelData
                                    objectName: "lang:" + language.modelData[0]
                                    Layout.fillWidth: true
                                    lang: language.modelData[0]
                                    name: language.modelData[1]
                                    selected: Ui.settingsScreen.language === language.modelData[0]
                                    onChosen: (l) => Ui.settingsScreen.setLanguage(l)
                                }
                            }
                        }
                    }
                }

                // 4. Concurrent downloads
                Column {
                    objectName: "section:concurrent"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("concurrent"); icon: "layers" }
                    SettingsCard {
                        width: parent.width
                        RowLayout {
                            width: parent.width
                            spacing: 10
                            Text { text: Ui.settingsScreen.maxConcurrent; color: Decor.foreground; font.pixelSize: 18; font.bold: true }
                            SettingsSlider {
                                id: concurrentSlider
                                objectName: "concurrentSlider"
                                Layout.fillWidth: true
                                from: Ui.settingsScreen.sliderFrom("maxConcurrent")
                                to: Ui.settingsScreen.sliderTo("maxConcurrent")
                                value: Math.max(from, Math.min(to, Ui.settingsScreen.maxConcurrent))
                                onMoved: Ui.settingsScreen.setMaxConcurrent(value)
                            }
                            Text {
                                objectName: "concurrentFiles"
                                text: Ui.settingsScreen.maxConcurrentText
                                color: Decor.muted
                                font.pixelSize: 12
                            }
                        }
                    }
                }

                // 5. Connections per download
                Column {
                    objectName: "section:connections"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("connectionsLabel"); icon: "tune" }
                    SettingsCard {
                        width: parent.width
                        RowLayout {
                            width: parent.width
                            spacing: 10
                            Text { text: Ui.settingsScreen.connections; color: Decor.foreground; font.pixelSize: 18; font.bold: true }
                            SettingsSlider {
                                objectName: "connectionsSlider"
                                Layout.fillWidth: true
                                from: Ui.settingsScreen.sliderFrom("connectionsPerDownload")
                                to: Ui.settingsScreen.sliderTo("connectionsPerDownload")
                                value: Math.max(from, Math.min(to, Ui.settingsScreen.connections))
                                onMoved: Ui.settingsScreen.setConnections(value)
                            }
                        }
                        Text {
                            width: parent.width
                            text: root.tr("connectionsHint")
                            color: Decor.muted
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }

                // 6. Switches
                Column {
                    objectName: "section:switches"
                    width: parent.width
                    spacing: 8
                    SettingsSectionTitle { title: root.tr("settings"); icon: "tune" }
                    Repeater {
                        model: [
                            ["clipboardMonitor", "clipboard", "clipboard", "clipboardHint"],
                            ["autoRetry", "autoRetry", "replay", "*retry"],
                            ["autoCategorize", "categorize", "category", ""],
                            ["preventDuplicates", "filterDuplicates", "filter", ""],
                            ["toastNotif", "toastNotif", "notifications", ""],
                            ["soundNotif", "soundNotif", "volume", ""],
                            ["floatingWindow", "floatingWindow", "floating", "floatingWindowHint"]
                        ]
                        SettingsToggleRow {
                            id: generalToggle
                            required property var modelData
                            objectName: "toggle:" + generalToggle.modelData[0]
                            width: parent.width
                            label: root.tr(generalToggle.modelData[1])
                            icon: generalToggle.modelData[2]
                            hint: generalToggle.modelData[3] === "*retry" ? (root.rev, Ui.settingsScreen.autoRetryHint())
                                                          : (generalToggle.modelData[3] ? root.tr(generalToggle.modelData[3]) : "")
                            value: root.flag(generalToggle.modelData[0])
                            onToggled: (on) => Ui.settingsScreen.setFlag(generalToggle.modelData[0], on)
                        }
                    }
                }

                // 7. The desktop session
                Column {
                    objectName: "section:desktop"
                    width: parent.width
                    spacing: 8
                    SettingsSectionTitle { title: "Linux"; icon: "computer" }
                    Repeater {
                        model: [
                            ["quickAddHotkey", "quickAdd", "keyboard", Ui.texts.paragraph("Ctrl + Alt + V — " + root.tr("quickAddHint"), Ui.texts.lang)],
                            ["minimizeToTray", "minimizeToTray", "tray", root.tr("minimizeToTrayHint")],
                            ["startWithWindows", "startWithWindows", "power", root.tr("startWithWindowsHint")]
                        ]
                        SettingsToggleRow {
                            id: systemToggle
                            required property var modelData
                            objectName: "toggle:" + systemToggle.modelData[0]
                            width: parent.width
                            label: root.tr(systemToggle.modelData[1])
                            icon: systemToggle.modelData[2]
                            hint: systemToggle.modelData[3]
                            value: root.flag(systemToggle.modelData[0])
                            onToggled: (on) => Ui.settingsScreen.setFlag(systemToggle.modelData[0], on)
                        }
                    }
                }

                // 8. Browser integration
                Column {
                    objectName: "section:browserIntegration"
                    width: parent.width
                    spacing: 8
                    SettingsSectionTitle { title: root.tr("browserIntegration"); icon: "extension" }
                    SettingsToggleRow {
                        objectName: "toggle:browserIntegration"
                        width: parent.width
                        label: root.tr("browserIntegration")
                        icon: "extension"
                        hint: Ui.settingsScreen.integrationHint
                        value: root.flag("browserIntegration")
                        onToggled: (on) => Ui.settingsScreen.setFlag("browserIntegration", on)
                    }
                    ExtensionStatusCard {
                        width: parent.width
                        visible: root.flag("browserIntegration")
                    }
                }

                // 9. Proxy
                Column {
                    objectName: "section:proxy"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("proxy"); icon: "vpn" }
                    SettingsCard {
                        width: parent.width
                        SettingsField {
                            id: proxyField
                            objectName: "proxyField"
                            width: parent.width
                            text: Ui.settingsScreen.proxyText
                            placeholderText: root.tr("proxyHint")
                            onEdited: (t) => Ui.settingsScreen.editProxy(t)
                            onFocused: Ui.settingsScreen.focusProxy()
                            onSubmitted: (t) => Ui.settingsScreen.applyProxy(t)
                        }
                        Text {
                            objectName: "proxyStoredOnly"
                            width: parent.width
                            text: root.tr("proxyStoredOnly")
                            color: Decor.muted
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Row {
                            width: parent.width
                            spacing: 4
                            TextButton {
                                objectName: "proxyApply"
                                icon: "check"
                                label: root.tr("apply")
                                onClicked: Ui.settingsScreen.applyProxy(proxyField.text)
                            }
                            TextButton {
                                objectName: "proxyCancel"
                                visible: Ui.settingsScreen.proxyStored
                                icon: "close"
                                label: root.tr("cancel")
                                tone: Decor.muted
                                onClicked: Ui.settingsScreen.cancelProxy()
                            }
                        }
                    }
                }

                // 10. Speed test
                Column {
                    objectName: "section:speedTest"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("speedTest"); icon: "speed" }
                    SettingsCard {
                        width: parent.width
                        SettingsField {
                            id: speedField
                            objectName: "speedTestField"
                            width: parent.width
                            text: Ui.settingsScreen.speedTestText
                            placeholderText: root.tr("speedTestHint")
                            onEdited: (t) => Ui.settingsScreen.editSpeedTest(t)
                            onFocused: Ui.settingsScreen.focusSpeedTest()
                            onSubmitted: (t) => Ui.settingsScreen.submitSpeedTest(t)
                        }
                        Row {
                            width: parent.width
                            // The button's height while the spinner stands in
                            // its place: what follows does not move.
                            height: speedRun.implicitHeight
                            spacing: 10
                            TextButton {
                                id: speedRun
                                objectName: "speedTestRun"
                                visible: !Ui.settingsScreen.speedRunning
                                icon: "speed"
                                label: root.tr("speedTest")
                                onClicked: Ui.settingsScreen.runSpeedTest()
                            }
                            Spinner {
                                objectName: "speedTestSpinner"
                                visible: Ui.settingsScreen.speedRunning
                                running: visible
                                width: 28
                                height: 28
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                visible: Ui.settingsScreen.speedRunning
                                text: root.tr("running")
                                color: Decor.muted
                                font.pixelSize: 13
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        Rectangle {
                            objectName: "speedTestResult"
                            // A column leaves x alone: the anchor mirrors it to the right.
                            anchors.left: parent.left
                            visible: !Ui.settingsScreen.speedRunning && Ui.settingsScreen.speedResult !== ""
                            radius: 10
                            color: Decor.alpha(Decor.accent, 0.12)
                            width: Math.min(parent.width, resultText.implicitWidth + 24)
                            height: resultText.implicitHeight + 14
                            Text {
                                id: resultText
                                anchors.centerIn: parent
                                width: Math.min(implicitWidth, parent.parent.width - 24)
                                text: Ui.settingsScreen.speedResult
                                color: Decor.readable(Decor.accent)
                                font.pixelSize: 14
                                font.bold: true
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }

                // 11. In-app browser
                Column {
                    objectName: "section:browserSettings"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("browserSettings"); icon: "public" }
                    SettingsCard {
                        width: parent.width
                        Text { width: parent.width; text: root.tr("browserHomepage"); color: Decor.muted; font.pixelSize: 12; horizontalAlignment: Text.AlignLeft }
                        Item {
                            width: parent.width
                            height: homepageField.implicitHeight
                            SettingsField {
                                id: homepageField
                                objectName: "homepageField"
                                anchors.fill: parent
                                // Addresses read left to right in every language.
                                LayoutMirroring.enabled: false
                                horizontalAlignment: TextInput.AlignLeft
                                rightPadding: saveHomepage.width + 8
                                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                                text: Ui.settingsScreen.homepageText
                                placeholderText: root.tr("browserHomepageHint")
                                onEdited: (t) => Ui.settingsScreen.editHomepage(t)
                                onFocused: Ui.settingsScreen.focusHomepage()
                                onSubmitted: (t) => Ui.settingsScreen.saveHomepage(t)
                            }
                            TextButton {
                                id: saveHomepage
                                objectName: "homepageSave"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                LayoutMirroring.enabled: false
                                label: root.tr("save")
                                onClicked: {
                                    Ui.settingsScreen.saveHomepage(homepageField.text)
                                    list.forceActiveFocus()
                                }
                            }
                        }
                        Repeater {
                            model: [["browserDesktopMode", "desktop"], ["browserRememberLast", "history"], ["browserJavaScript", "code"]]
                            SettingsToggleRow {
                                id: browserToggle
                                required property var modelData
                                objectName: "toggle:" + browserToggle.modelData[0]
                                width: parent.width
                                label: root.tr(browserToggle.modelData[0])
                                icon: browserToggle.modelData[1]
                                value: root.flag(browserToggle.modelData[0])
                                onToggled: (on) => Ui.settingsScreen.setFlag(browserToggle.modelData[0], on)
                            }
                        }
                        TextButton {
                            objectName: "clearBrowsingData"
                            anchors.left: parent.left // mirrored, unlike a column's x
                            icon: "delete"
                            label: root.tr("clearBrowsingData")
                            tone: "#E5484D"
                            onClicked: Ui.settingsScreen.clearBrowsingData()
                        }
                    }
                }

                // 12. Contact
                Column {
                    objectName: "section:contactUs"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("contactUs"); icon: "chat" }
                    SettingsCard {
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: Ui.settingsScreen.contactRows(Ui.texts.lang)
                            Column {
                                id: contact
                                required property var modelData
                                required property int index
                                width: parent.width
                                Rectangle { visible: contact.index > 0; width: parent.width; height: 1; color: Decor.dark ? "#232A2D" : "#E1E8E6" }
                                LinkRow {
                                    objectName: "contact:" + contact.index
                                    width: parent.width
                                    icon: contact.modelData.icon
                                    accent: contact.modelData.accent
                                    title: contact.modelData.title
                                    subtitle: contact.modelData.subtitle
                                    iconMirrored: contact.modelData.mirrored
                                    onOpened: Ui.settingsScreen.openLink(contact.modelData.link)
                                }
                            }
                        }
                    }
                }

                // 13. Legal
                Column {
                    objectName: "section:legal"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("legal"); icon: "gavel" }
                    SettingsCard {
                        width: parent.width
                        Text {
                            objectName: "legalDisclaimer"
                            width: parent.width
                            text: root.tr("legalDisclaimer")
                            color: Decor.muted
                            font.pixelSize: 13
                            lineHeight: 1.5
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Row {
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: [["legalTerms", "terms"], ["legalPrivacy", "privacy"]]
                                Row {
                                    id: legal
                                    required property var modelData
                                    required property int index
                                    spacing: 8
                                    Text { visible: legal.index > 0; text: "·"; color: Decor.muted; font.pixelSize: 13 }
                                    Text {
                                        objectName: "legal:" + legal.modelData[1]
                                        text: root.tr(legal.modelData[0])
                                        color: Decor.readable(Decor.accent)
                                        font.pixelSize: 13
                                        font.underline: true
                                        // A tap handler on a Text never saw the tap.
                                        MouseArea {
                                            anchors.fill: parent
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: Ui.settingsScreen.openLegal(legal.modelData[1])
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // 14. About
                Column {
                    objectName: "section:about"
                    width: parent.width
                    SettingsSectionTitle { title: root.tr("about"); icon: "info" }
                    AboutCard { width: parent.width }
                }
            }
        }
    }
}
