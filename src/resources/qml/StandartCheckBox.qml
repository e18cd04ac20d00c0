import QtQuick 2.15
import QtQuick.Controls 2.15

// A square check box with a drawn tick.
CheckBox {
    id: control

    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    implicitWidth: 20
    implicitHeight: 20

    onPressedChanged: tick.requestPaint()
    onCheckedChanged: tick.requestPaint()
    onEnabledChanged: tick.requestPaint()

    indicator: Rectangle {
        objectName: "checkBoxSquare"
        width: control.width
        height: control.height
        radius: width / 10
        border.width: 2
        border.color: control.enabled ? StyleSheet.mainColorUI3 : StyleSheet.mainColorUI7
        color: control.enabled && control.checked ? StyleSheet.mainColorUI3 : StyleSheet.mainColorUI9

        Canvas {
            id: tick
            anchors.fill: parent
            visible: control.checked
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 2
                ctx.strokeStyle = control.enabled ? StyleSheet.mainColorUI9 : StyleSheet.mainColorUI7
                ctx.beginPath()
                ctx.moveTo(width / 5, height / 2)
                ctx.lineTo(width * 0.4, height * 0.7)
                ctx.lineTo(width * 0.8, height * 0.3)
                ctx.stroke()
            }
        }
    }
    contentItem: Item {}
}
