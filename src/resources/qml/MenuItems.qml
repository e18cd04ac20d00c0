import QtQuick 2.15

// A menu entry: icon, name and an optional line under it.
Item {
    id: root

    property string _iconSource: ""
    property string _name: ""
    property bool _separatorVisible: false

    implicitWidth: 200
    implicitHeight: 40

    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        spacing: 10

        Image {
            width: 24
            height: 24
            sourceSize: Qt.size(24, 24)
            source: root._iconSource
            visible: root._iconSource !== ""
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root._name
            font: StyleSheet.font14pMedium
            color: StyleSheet.mainColorUI2
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: StyleSheet.mainColorUI7
        visible: root._separatorVisible
    }
}
