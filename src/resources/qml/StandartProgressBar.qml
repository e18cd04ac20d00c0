import QtQuick 2.15
import QtQuick.Controls 2.15

ProgressBar {
    id: control
    value: 1
    implicitWidth: 200
    implicitHeight: 8
    padding: implicitHeight * 0.125

    background: Rectangle {
        radius: height / 2
        color: StyleSheet.mainColorUI8
    }

    contentItem: Item {
        Rectangle {
            objectName: "progressFill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: StyleSheet.mainColorUI3
        }
    }
}
