import QtQuick 2.15
import QtQuick.Controls 2.15

// A check box drawn as a switch.
CheckBox {
    id: control

    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    implicitWidth: 42
    implicitHeight: 24
    opacity: enabled ? 1.0 : 0.4

    indicator: Rectangle {
        objectName: "toggleTrack"
        width: control.width
        height: control.height
        radius: height / 2
        color: control.checked ? StyleSheet.mainColorUI3 : StyleSheet.mainColorUI7
        border.color: StyleSheet.mainColorUI7

        Rectangle {
            objectName: "toggleKnob"
            width: parent.height * 0.7
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - (parent.height - height) / 2 : (parent.height - height) / 2
            color: StyleSheet.mainColorUI9
        }
    }
    contentItem: Item {}
}
