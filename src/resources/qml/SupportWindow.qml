import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The support page: the support mail and chat.
Rectangle {
    id: root
    color: StyleSheet.mainColorUI9

    property bool showTelegramButton: true

    Connections {
        target: cppSupportDialog
        function onShowTelegramButton(value) { root.showTelegramButton = value }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 30
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 0

        Text {
            objectName: "supportTitle"
            text: qsTr("label.supp.support")
            font: StyleSheet.font16pSemibold
            color: StyleSheet.mainColorUI1
            Layout.fillWidth: true
        }

        Item { Layout.preferredHeight: 20 }

        Text {
            objectName: "supportText"
            Layout.fillWidth: true
            textFormat: Text.RichText
            wrapMode: Text.WordWrap
            font: StyleSheet.font16p
            color: StyleSheet.mainColorUI5grey
            text: qsTr("label.supp.qust1") + " <a style=\"color:#072E72\" href=\"mailto:"
                  + cppSupportDialog.supportEmail + "\">" + cppSupportDialog.supportEmail + "</a> "
                  + qsTr("label.supp.qust2")
            onLinkActivated: Qt.openUrlExternally(link)

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }

        Item { Layout.preferredHeight: 20 }

        RowLayout {
            objectName: "supportButtons"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            spacing: root.showTelegramButton ? 10 : 0

            SupportButton {
                objectName: "telegram_button"
                visible: root.showTelegramButton
                text: qsTr("Telegram")
                iconDefault: "qrc:/img/Telegram-ui3.svg"
                iconActive: "qrc:/img/Telegram-white.svg"
                iconGap: 8
                onClicked: cppSupportDialog.goToTelegram()
            }

            SupportButton {
                objectName: "email_button"
                text: qsTr("Email")
                iconDefault: "qrc:/img/at-sign-ui3.svg"
                iconActive: "qrc:/img/at-sign-white.svg"
                iconGap: 10
                onClicked: cppSupportDialog.goToEmail()
            }
        }

        Item { Layout.fillHeight: true }
    }

    component SupportButton: Button {
        id: button
        property string iconDefault
        property string iconActive
        property int iconGap
        readonly property bool active: hovered || pressed
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.preferredHeight: 50
        focusPolicy: Qt.NoFocus
        background: Rectangle {
            radius: 20
            color: button.pressed ? StyleSheet.mainColorUI4
                 : button.hovered ? StyleSheet.mainColorUI6 : StyleSheet.mainColorUI7
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: button.iconGap
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: button.active ? button.iconActive : button.iconDefault
                    sourceSize: Qt.size(24, 24)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    font: StyleSheet.font16pSemibold
                    color: button.active ? StyleSheet.mainColorUI9 : StyleSheet.mainColorUI3
                }
            }
        }
    }
}
