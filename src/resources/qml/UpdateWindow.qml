import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// The update offer (question) and the download's progress (installing).
ApplicationWindow {
    id: root
    objectName: "UpdateWindow"
    width: 500
    height: installingPanel.height
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.NoDropShadowWindowHint | Qt.Window
    color: "transparent"

    property bool _isForce: false
    property bool _isRunning: false
    // 0: question, 1: installing.
    property int _state: 0

    readonly property real _progress: progressBar.value

    function setProgress(value) {
        if (_state === 0)
            _state = 1
        progressBar.value = value
    }

    function onResetWindow() {
        progressBar.value = 0
        _state = 0
    }

    function onClose() {
        close()
    }

    // Cancel closes the window first: the dialog then declines the offer or
    // aborts the download.
    function _cancel() {
        close()
        if (typeof cppNewVersionDialog !== "undefined")
            cppNewVersionDialog.onCancelInstall()
    }

    function _install() {
        if (typeof cppNewVersionDialog !== "undefined")
            cppNewVersionDialog.onInstallNow()
    }

    Rectangle {
        id: questionPanel
        objectName: "update_question_panel"
        visible: root._state === 0
        width: parent.width
        height: questionColumn.implicitHeight + 48
        radius: 20
        color: StyleSheet.mainColorUI9

        Column {
            id: questionColumn
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 16

            Item {
                width: parent.width
                height: 72

                Image {
                    id: questionIcon
                    objectName: "update_icon"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 42
                    height: 42
                    sourceSize: Qt.size(42, 42)
                    source: root._isForce ? "qrc:/img/update_info.svg" : "qrc:/img/cube.svg"
                }
                Text {
                    objectName: "update_title"
                    anchors.left: questionIcon.right
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.WordWrap
                    font: StyleSheet.font20pBold
                    color: StyleSheet.mainColorUI3
                    text: root._isForce ? qsTr("label.update.important") : qsTr("label.update.new.version")
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                font: StyleSheet.font14p
                color: StyleSheet.mainColorUI1
                text: qsTr("label.update.improved")
            }
            Text {
                width: parent.width
                visible: IS_STORE
                wrapMode: Text.WordWrap
                font: StyleSheet.font14p
                color: StyleSheet.mainColorUI1
                text: IS_OS_WINDOWS ? qsTr("label.update.microsoft") : qsTr("label.update.apple")
            }
            Row {
                width: parent.width
                spacing: 16

                CustomButton {
                    objectName: "update_install_button"
                    width: (parent.width - parent.spacing) / 2
                    height: 40
                    _radius: 20
                    text: qsTr("button.install")
                    onClicked: root._install()
                }
                CustomButton {
                    // The test names follow the panel that shows.
                    objectName: root._state === 0 ? "update_cancel_button" : "update_question_cancel_button"
                    width: (parent.width - parent.spacing) / 2
                    height: 40
                    _radius: 20
                    _colorBut: StyleSheet.mainColorUI8
                    _colorText: StyleSheet.mainColorUI3
                    _colorHoverButton: StyleSheet.mainColorUI7
                    _colorPressedButton: StyleSheet.mainColorUI6
                    text: qsTr("action.cancel")
                    onClicked: root._cancel()
                }
            }
        }
        ExitButton {
            objectName: root._state === 0 ? "update_close_button" : "update_question_close_button"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 13
            anchors.rightMargin: 13
            visible: root._state === 0
            onClicked: root._cancel()
        }
    }

    Rectangle {
        id: installingPanel
        objectName: "update_installing_panel"
        visible: root._state === 1
        width: parent.width
        height: installingColumn.implicitHeight + 48
        radius: 20
        color: StyleSheet.mainColorUI9

        Column {
            id: installingColumn
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 16

            Item {
                width: parent.width
                height: 80
                Image {
                    objectName: "update_logo"
                    anchors.centerIn: parent
                    width: 45
                    height: 45
                    sourceSize: Qt.size(45, 45)
                    fillMode: Image.PreserveAspectFit
                    source: "qrc:/img/middle_logo.svg"
                }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font: StyleSheet.font20pBold
                color: StyleSheet.mainColorUI3
                text: qsTr("label.new_version_detected")
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font: StyleSheet.font14p
                color: StyleSheet.mainColorUI1
                text: qsTr("label.recommendations_to_update").arg(APPLICATION_NAME)
            }
            Item {
                width: parent.width
                height: progressLabel.implicitHeight
                Text {
                    id: progressLabel
                    anchors.left: parent.left
                    font: StyleSheet.font14pSemibold
                    color: StyleSheet.mainColorUI3
                    text: qsTr("label.update.progress")
                }
                Text {
                    objectName: "update_percent"
                    anchors.right: parent.right
                    font: StyleSheet.font14pSemibold
                    color: StyleSheet.mainColorUI3
                    text: Math.round(progressBar.position * 100) + " %"
                }
            }
            StandartProgressBar {
                id: progressBar
                objectName: "update_progress"
                width: parent.width
                height: 10
                implicitHeight: 10
                from: 0
                to: 1
                value: 0
            }
            CustomButton {
                objectName: root._state === 1 ? "update_cancel_button" : "update_installing_cancel_button"
                width: parent.width
                height: 40
                _radius: 20
                _colorBut: StyleSheet.mainColorUI8
                _colorText: StyleSheet.mainColorUI3
                _colorHoverButton: StyleSheet.mainColorUI7
                _colorPressedButton: StyleSheet.mainColorUI6
                text: qsTr("action.cancel")
                onClicked: root._cancel()
            }
        }
        ExitButton {
            objectName: root._state === 1 ? "update_close_button" : "update_installing_close_button"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 13
            anchors.rightMargin: 13
            onClicked: root._cancel()
        }
    }
}
