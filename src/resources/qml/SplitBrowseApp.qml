import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform

// The application picker of the split-tunnel panel.
Popup {
    id: root

    readonly property var _model: cppSettingsDialog.browseAppModel

    width: parent ? parent.width : 617
    height: parent ? parent.height : 500
    z: 90
    modal: false
    padding: 0
    closePolicy: Popup.NoAutoClose

    // Every way out clears the check marks.
    function _leave() {
        root.close()
        cppSettingsDialog.browseAppModel.uncheckedAll()
    }

    function _onFileAccepted(fileUrl) {
        console.log("You chose: " + fileUrl)
        cppSettingsDialog.addApp(fileUrl)
        _fileDialog.close()
        _leave()
    }

    function _onFileRejected() {
        console.log("Canceled")
        _fileDialog.close()
    }

    background: Rectangle { color: "#47788AB5" }

    Platform.FileDialog {
        id: _fileDialog
        objectName: "_app_file_dialog"
        title: "Add app"
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        nameFilters: ["Applications (*.exe)"]
        onAccepted: root._onFileAccepted(file)
        onRejected: root._onFileRejected()
    }

    contentItem: Item {
        Rectangle {
            id: panel
            objectName: "split_browse_panel"
            width: 380
            height: 420
            radius: 20
            anchors.centerIn: parent
            color: StyleSheet.mainColorUI9

            ExitButton {
                objectName: "split_browse_exit"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 13
                anchors.rightMargin: 13
                onClicked: root._leave()
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ColumnSpacer { Layout.preferredHeight: 16; Layout.maximumHeight: 16 }
                Text {
                    Layout.leftMargin: 16
                    Layout.fillWidth: true
                    text: qsTr("label.split.add.apps")
                    font: StyleSheet.font16pBold
                    color: StyleSheet.mainColorUI3
                    wrapMode: Text.WordWrap
                }
                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }

                ListView {
                    id: appsList
                    objectName: "browse_apps_list"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: root._model
                    ScrollBar.vertical: ScrollBar {
                        width: 4
                        rightPadding: 5
                        policy: appsList.count > 6 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        background: Rectangle { color: StyleSheet.mainColorUI7; radius: 2 }
                        contentItem: Rectangle { implicitWidth: 4; color: StyleSheet.mainColorUI6; radius: 2 }
                    }
                    delegate: Item {
                        id: row
                        width: appsList.width
                        height: 41
                        MouseArea {
                            anchors.fill: parent
                            onClicked: box.toggle()
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            anchors.topMargin: 10
                            anchors.bottomMargin: 10
                            spacing: 0
                            Image {
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                sourceSize: Qt.size(24, 24)
                                source: model.image
                            }
                            RowSpacer { Layout.preferredWidth: 10; Layout.maximumWidth: 10 }
                            Text {
                                Layout.preferredWidth: 240
                                text: model.name
                                font: StyleSheet.font14pBold
                                color: StyleSheet.mainColorUI3
                                elide: Text.ElideMiddle
                            }
                            RowSpacer {}
                            StandartCheckBox {
                                id: box
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                checked: model.checked
                                onToggled: {
                                    if (typeof index === "undefined") {
                                        console.warn("model.index is undefined!")
                                        return
                                    }
                                    console.log("setChecked called with:", index, checked)
                                    root._model.setChecked(index, checked)
                                }
                            }
                        }
                        Rectangle {
                            visible: index < appsList.count - 1
                            width: row.width - 32
                            height: 1
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            color: StyleSheet.mainColorUI7
                        }
                    }
                }

                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    Layout.preferredHeight: 40
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 0
                    CustomButton {
                        objectName: "browse_apps_button"
                        // At least 168, wider when the language's text needs it.
                        Layout.preferredWidth: Math.max(168, implicitContentWidth + 32)
                        Layout.preferredHeight: 40
                        _radius: 20
                        _fontPixelSize: 16
                        _colorBut: StyleSheet.mainColorUI7
                        _colorHoverButton: StyleSheet.mainColorUI6
                        _colorPressedButton: StyleSheet.mainColorUI4
                        _colorButtonDisabled: StyleSheet.mainColorUI5
                        _colorText: StyleSheet.mainColorUI3
                        _colorHoverText: StyleSheet.mainColorUI3
                        text: qsTr("label.split.browse.apps")
                        onClicked: {
                            console.log("Browse apps")
                            _fileDialog.open()
                        }
                    }
                    RowSpacer {}
                    CustomButton {
                        objectName: "add_selected_button"
                        // At least 168, wider when the language's text needs it.
                        Layout.preferredWidth: Math.max(168, implicitContentWidth + 32)
                        Layout.preferredHeight: 40
                        _radius: 20
                        _fontPixelSize: 16
                        text: qsTr("label.split.add.selected")
                        onClicked: {
                            console.log("Add selected")
                            cppSettingsDialog.onAddApplications()
                            root._leave()
                        }
                    }
                }
                ColumnSpacer { Layout.preferredHeight: 16; Layout.maximumHeight: 16 }
            }
        }
    }
}
