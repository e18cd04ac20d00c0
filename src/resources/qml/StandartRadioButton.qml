import QtQuick 2.15
import QtQuick.Controls 2.15

// A radio button drawn on whole pixels: a ring and a centred dot.
RadioButton {
    id: control

    property real _circle: 19.5
    property real _dot: 10

    function _resize() {
        var size = Math.floor(Math.min(width, height))
        _circle = size % 2 === 0 ? size - 0.5 : size
        var dot = Math.floor(_circle / 2)
        _dot = dot % 2 === 0 ? dot + 1 : dot
    }

    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    onWidthChanged: _resize()
    onHeightChanged: _resize()
    Component.onCompleted: _resize()

    indicator: Rectangle {
        objectName: "radioRing"
        width: control._circle
        height: control._circle
        radius: width / 2
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        border.width: 2
        border.color: StyleSheet.mainColorUI3
        color: StyleSheet.mainColorUI9

        Rectangle {
            objectName: "radioDot"
            width: control._dot
            height: control._dot
            radius: width / 2
            anchors.centerIn: parent
            color: control.checked || !control.enabled ? StyleSheet.mainColorUI3 : StyleSheet.mainColorUI9
        }
    }
    contentItem: Item {}
}
