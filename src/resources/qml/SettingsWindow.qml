import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The settings page: opening at login, reconnection at start, the language,
// and (in builds with split tunnelling) the split-tunnel panel.
Item {
    id: root
    width: 421
    height: 500

    readonly property bool _isApps: IS_OS_WINDOWS
    readonly property var _listModel: _isApps ? cppSettingsDialog.appsModel : cppSettingsDialog.webModel

    // Shows the main panel; the menu calls it each time it shows the page.
    function visibleWindows() {
        _mainSettings.visible = true
        _splitTuneling.visible = false
        _stToggle.checked = cppSettingsDialog.getActiveSplitTunnel()
    }

    function autostartStatusChanged(isChecked) {
        _launchAppCheckbox.checked = isChecked
    }

    // Ends with the page: a page that goes must not hear the dialog any more.
    Connections {
        target: cppSettingsDialog
        function onAutostartStatusChanged(isChecked) { root.autostartStatusChanged(isChecked) }
    }

    Component.onCompleted: {
        cppSettingsDialog.fillUpSettings(_launchAppCheckbox, _runOnStartRadioButton, _connectionOnStartRadioButton)
        _languagesComboBox.currentIndex = cppSettingsDialog.getLanguageSelected()
        _stToggle.checked = cppSettingsDialog.getActiveSplitTunnel()
        var include = cppSettingsDialog.getSPIncludeOrExcludeChanged()
        var reconnect = cppSettingsDialog.isConnectionOnStart()
        _runOnStartRadioButton.enabled = reconnect
        _connectionOnStartRadioButton.enabled = !reconnect
        if (include)
            _includeAppsRadioButton.checked = true
        else
            _excludeAppsRadioButton.checked = true
    }

    Rectangle {
        id: _mainSettings
        objectName: "_mainSettings"
        anchors.fill: parent
        color: StyleSheet.mainColorUI9

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 0

            Text {
                objectName: "label_menu_settings"
                Layout.fillWidth: true
                text: qsTr("label.menu.settings")
                font: StyleSheet.font16pSemibold
                color: StyleSheet.mainColorUI1
                wrapMode: Text.WordWrap
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

            Text {
                objectName: "label_settings_autorun"
                visible: !IS_STORE
                Layout.fillWidth: true
                text: qsTr("label.settings.autorun")
                font: StyleSheet.font14pSemibold
                color: StyleSheet.mainColorUI1
                wrapMode: Text.WordWrap
            }
            ColumnSpacer { visible: !IS_STORE; Layout.preferredHeight: 10; Layout.maximumHeight: 10 }

            ButtonGroup { id: autorunGroup; exclusive: true }

            ColumnLayout {
                objectName: "autorun_group"
                visible: !IS_STORE
                Layout.fillWidth: true
                Layout.preferredHeight: 164
                Layout.maximumHeight: 164
                spacing: 0

                Item {
                    objectName: "autorun_checkbox_row"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    SettingsCheckBox {
                        id: _launchAppCheckbox
                        objectName: "_launchAppCheckbox"
                        anchors.fill: parent
                        text: qsTr("label.settings.launchapp")
                        font: StyleSheet.font14pMedium
                        focusPolicy: Qt.NoFocus
                        onCheckedChanged: {
                            if (root.visible)
                                checked = cppSettingsDialog.launchAppCheckbox(checked)
                        }
                    }
                }
                Item {
                    objectName: "auto_run_section"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 64
                    enabled: _launchAppCheckbox.checked
                    opacity: enabled ? 1.0 : 0.2
                    LanguageRadioButton {
                        id: _runOnStartRadioButton
                        objectName: "radio_autostart"
                        anchors.fill: parent
                        ButtonGroup.group: autorunGroup
                        text: qsTr("label.settings.autostart")
                        onCheckedChanged: {
                            if (!root.visible)
                                return
                            cppSettingsDialog.setConnectionOnStart(!checked)
                            if (checked) {
                                enabled = false
                                _connectionOnStartRadioButton.enabled = true
                            } else {
                                enabled = true
                            }
                        }
                    }
                }
                ColumnSpacer { Layout.preferredHeight: 5; Layout.maximumHeight: 5 }
                Item {
                    objectName: "connection_on_start_section"
                    Layout.fillWidth: true
                    Layout.preferredHeight: reconnectText.length > 35 ? 64 : 40
                    enabled: _launchAppCheckbox.checked
                    opacity: enabled ? 1.0 : 0.2
                    readonly property string reconnectText: qsTr("label.settings.reconnect")
                    LanguageRadioButton {
                        id: _connectionOnStartRadioButton
                        objectName: "radio_reconnect"
                        anchors.fill: parent
                        ButtonGroup.group: autorunGroup
                        text: parent.reconnectText
                        onCheckedChanged: {
                            if (!root.visible)
                                return
                            cppSettingsDialog.setConnectionOnStart(checked)
                            if (checked) {
                                enabled = false
                                _runOnStartRadioButton.enabled = true
                            } else {
                                enabled = true
                            }
                        }
                    }
                }
                ColumnSpacer {}
            }

            ColumnSpacer { visible: !IS_STORE; Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
            Rectangle {
                visible: !IS_STORE
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: StyleSheet.mainColorUI8
            }
            ColumnSpacer { visible: !IS_STORE; Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                z: 10
                Text {
                    Layout.fillWidth: true
                    text: qsTr("label.lang.lang")
                    font: StyleSheet.font14pSemibold
                    color: StyleSheet.mainColorUI1
                    wrapMode: Text.WordWrap
                }
                StandartComboBox {
                    id: _languagesComboBox
                    objectName: "languages_combo"
                    Layout.preferredWidth: 160
                    Layout.preferredHeight: 40
                    popup.z: 100
                    model: cppSettingsDialog.languagesModel
                    textRole: "display"
                    onCurrentIndexChanged: {
                        if (root.visible)
                            cppSettingsDialog.languageSelected(currentIndex)
                    }
                }
            }

            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: IS_STORE ? "transparent" : StyleSheet.mainColorUI8
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

            Item {
                id: splitSection
                objectName: "split_section"
                visible: IS_SPLIT_TUNNEL && !IS_STORE
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                readonly property real _shade: _stToggle.checked ? 1.0 : 0.2

                MouseArea {
                    objectName: "split_section_click_area"
                    anchors.fill: parent
                    onClicked: {
                        if (!_stToggle.checked)
                            return
                        console.log("Click > SplitTunnel")
                        if (!cppSettingsDialog.isConnected()) {
                            _mainSettings.visible = false
                            _splitTuneling.visible = true
                        }
                    }
                }
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            text: qsTr("title.split.tunneling")
                            font: StyleSheet.font14pSemibold
                            color: StyleSheet.mainColorUI1
                            opacity: splitSection._shade
                        }
                        RowSpacer { Layout.preferredWidth: 5; Layout.maximumWidth: 5 }
                        Image {
                            source: "qrc:/img/alert-circle.svg"
                            sourceSize: Qt.size(18, 18)
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            opacity: splitSection._shade
                        }
                        RowSpacer {}
                        IosToggle {
                            id: _stToggle
                            objectName: "_stToggle"
                            Layout.preferredWidth: 42
                            Layout.preferredHeight: 24
                            focusPolicy: Qt.NoFocus
                            property bool _settling: false
                            onCheckedChanged: {
                                if (!root.visible || _settling)
                                    return
                                var asked = checked
                                var answer = cppSettingsDialog.tryIsActiveSplitTunnel(asked)
                                var on = false
                                if (!asked && answer === 0)
                                    on = false
                                else if (asked && answer === 1)
                                    on = true
                                else if (!asked && answer === 2)
                                    on = true
                                else
                                    console.log("ERROR!!!!!!!!!!!!!!!!!!!!", asked, answer)
                                _settling = true
                                checked = on
                                _settling = false
                            }
                        }
                        RowSpacer { Layout.preferredWidth: 5; Layout.maximumWidth: 5 }
                        Image {
                            objectName: "split_arrow"
                            source: "qrc:/img/arrow.svg"
                            sourceSize: Qt.size(18, 20)
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 20
                            opacity: splitSection._shade
                        }
                    }
                    Text {
                        objectName: "split_count"
                        Layout.fillWidth: true
                        text: (root._isApps ? qsTr("label.applications_dd") : qsTr("label.web_sites_dd")) + ": "
                              + (_appsListView.count)
                        font: StyleSheet.font12p
                        color: StyleSheet.mainColorUI2
                        opacity: splitSection._shade
                    }
                }
            }

            ColumnSpacer {}
        }
    }

    Rectangle {
        id: _splitTuneling
        objectName: "_splitTuneling"
        anchors.fill: parent
        visible: false
        color: StyleSheet.mainColorUI9

        ButtonGroup { id: modeGroup; exclusive: true }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Item {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    ImageButton {
                        id: _backButton
                        objectName: "_backButton"
                        _sourceDefault: "qrc:/img/button_back_pressed.svg"
                        _sourcemDisabled: "qrc:/img/button_back_not_active.svg"
                        _sourcePressed: "qrc:/img/button_back_not_active.svg"
                        _sourceHover: "qrc:/img/button_back_hovered.svg"
                        onClicked: {
                            console.log("Click > _backButton")
                            _splitTuneling.visible = false
                            _mainSettings.visible = true
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("title.split.tunneling")
                    font: StyleSheet.font16pSemibold
                    color: StyleSheet.mainColorUI1
                    wrapMode: Text.WordWrap
                }
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

            LanguageRadioButton {
                id: _excludeAppsRadioButton
                objectName: "radio_exclude"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                ButtonGroup.group: modeGroup
                enabled: !checked
                text: root._isApps ? qsTr("label.disable_vpn_for_apps") : qsTr("label.disable_vpn_for_urls")
                onCheckedChanged: if (checked && root.visible) cppSettingsDialog.setIncludeOrExcludeChanged(false)
            }
            ColumnSpacer { Layout.preferredHeight: 5; Layout.maximumHeight: 5 }
            LanguageRadioButton {
                id: _includeAppsRadioButton
                objectName: "radio_include"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                ButtonGroup.group: modeGroup
                enabled: !checked
                text: root._isApps ? qsTr("label.enable_vpn_for_apps") : qsTr("label.enable_vpn_for_urls")
                onCheckedChanged: if (checked && root.visible) cppSettingsDialog.setIncludeOrExcludeChanged(true)
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

            Rectangle {
                objectName: "split_tab_bar"
                visible: false
                Layout.preferredWidth: 387
                Layout.preferredHeight: 30
                radius: 20
                color: StyleSheet.mainColorUI8
                TabBar {
                    anchors.fill: parent
                    currentIndex: 0
                    background: Item {}
                    CustomTabButton { width: 193.5; height: 30; _buttonText: qsTr("title.applications") }
                    CustomTabButton { width: 193.5; height: 30; _buttonText: qsTr("title.website") }
                }
            }
            ColumnSpacer { visible: false; Layout.preferredHeight: 15; Layout.maximumHeight: 15 }

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                spacing: 8
                visible: !root._isApps
                CustomKeyTextField {
                    id: _filterWebSearch
                    objectName: "filter_web_search"
                    Layout.preferredWidth: 339
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    echoMode: TextInput.Normal
                    _defaultIcon: "qrc:/img/search.svg"
                    _toggledIcon: "qrc:/img/search.svg"
                    _size: 18
                    _isClicked: false
                    placeholderText: qsTr("label.website_search")
                }
                Button {
                    id: _addWebButton
                    objectName: "add_web_button"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    background: Rectangle {
                        radius: 20
                        color: _addWebButton.pressed ? StyleSheet.mainColorUI4
                             : _addWebButton.hovered ? StyleSheet.mainColorUI6 : StyleSheet.mainColorUI7
                    }
                    contentItem: Item {
                        Image {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            sourceSize: Qt.size(18, 18)
                            source: _addWebButton.pressed || _addWebButton.hovered ? "qrc:/img/plus-white.svg"
                                                                                    : "qrc:/img/plus.svg"
                        }
                    }
                    onClicked: {
                        cppSettingsDialog.addWeb(_filterWebSearch.text)
                        _filterWebSearch.text = ""
                    }
                }
            }
            Button {
                id: _addAppButton
                objectName: "add_app_button"
                visible: root._isApps
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                readonly property bool _lit: pressed || hovered
                background: Rectangle {
                    radius: 20
                    color: _addAppButton.pressed ? StyleSheet.mainColorUI4
                         : _addAppButton.hovered ? StyleSheet.mainColorUI6 : StyleSheet.mainColorUI7
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 10
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            sourceSize: Qt.size(18, 18)
                            source: _addAppButton._lit ? "qrc:/img/plus-white.svg" : "qrc:/img/plus.svg"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("button.add_app")
                            font.family: StyleSheet.fontFamily
                            font.pixelSize: 14
                            color: _addAppButton._lit ? StyleSheet.mainColorUI9 : StyleSheet.mainColorUI3
                        }
                    }
                }
                onClicked: {
                    console.log("_addAppButton.onClicked")
                    cppSettingsDialog.showBrowseApp()
                }
            }
            ColumnSpacer { Layout.preferredHeight: 15; Layout.maximumHeight: 15 }

            Rectangle {
                objectName: "apps_list_frame"
                visible: _appsListView.count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 230
                radius: 20
                border.width: 1
                border.color: StyleSheet.mainColorUI10
                color: "transparent"

                ListView {
                    id: _appsListView
                    objectName: "apps_list_view"
                    width: parent.width - 15
                    height: parent.height - 30
                    anchors.centerIn: parent
                    clip: true
                    model: root._listModel
                    ScrollBar.vertical: ScrollBar {
                        width: 4
                        policy: _appsListView.count > 4 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        background: Rectangle { color: StyleSheet.mainColorUI7; radius: 2 }
                        contentItem: Rectangle { implicitWidth: 4; color: StyleSheet.mainColorUI6; radius: 2 }
                    }
                    delegate: Item {
                        width: _appsListView.width
                        height: 40
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 15
                            spacing: 0
                            Image {
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                sourceSize: Qt.size(24, 24)
                                source: model.icon ? model.icon : ""
                                visible: source != ""
                            }
                            RowSpacer { Layout.preferredWidth: 10; Layout.maximumWidth: 10 }
                            Text {
                                text: model.display
                                font: StyleSheet.font14p
                                color: StyleSheet.mainColorUI2
                                elide: Text.ElideMiddle
                                Layout.maximumWidth: _appsListView.width - 100
                            }
                            RowSpacer {}
                            Item {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                ImageButton {
                                    objectName: "remove_row_" + index
                                    _sourceDefault: "qrc:/img/blue-x.svg"
                                    _sourceHover: "qrc:/img/red_xbutton.svg"
                                    onClicked: {
                                        if (root._isApps)
                                            cppSettingsDialog.removeAppFromList(index)
                                        else
                                            cppSettingsDialog.removeWebFromList(index)
                                    }
                                }
                            }
                            RowSpacer { Layout.preferredWidth: 15; Layout.maximumWidth: 15 }
                        }
                    }
                }
            }
            ColumnSpacer {}
        }
    }
}
