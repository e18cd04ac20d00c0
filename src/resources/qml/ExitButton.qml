import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Shapes 1.15

// The close cross of boxes and pages.
Button {
    id: control
    flat: true
    focusPolicy: Qt.NoFocus
    implicitWidth: 24
    implicitHeight: 24
    width: 24
    height: 24
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0

    contentItem: Image {
        source: "qrc:/img/xbutton.svg"
        sourceSize: Qt.size(24, 24)
        fillMode: Image.PreserveAspectFit
    }

    background: Rectangle {
        color: StyleSheet.transparent

        Shape {
            id: frame
            anchors.fill: parent
            visible: control.activeFocus
            ShapePath {
                strokeColor: StyleSheet.mainColorUI9
                strokeWidth: 1
                strokeStyle: ShapePath.DashLine
                dashPattern: [2, 2]
                fillColor: "transparent"
                startX: 0.5; startY: 0.5
                PathLine { x: frame.width - 0.5; y: 0.5 }
                PathLine { x: frame.width - 0.5; y: frame.height - 0.5 }
                PathLine { x: 0.5; y: frame.height - 0.5 }
                PathLine { x: 0.5; y: 0.5 }
            }
        }
    }
}
