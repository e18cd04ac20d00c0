import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Shapes 1.15

// A link-style button: underlined text, no frame.
Button {
    id: control

    property color _color: StyleSheet.mainColorUI2
    property color _buttonHoveredColor: StyleSheet.mainColorUI4
    property color _buttonPressedColor: StyleSheet.mainColorUI3
    property int _fontPixelSize: 14
    property bool _bold: true

    readonly property alias _textColor: label.color

    hoverEnabled: true
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0

    onHoveredChanged: {
        textAnimation.stop()
        textAnimation.to = hovered ? _buttonHoveredColor : _color
        textAnimation.easing.type = hovered ? Easing.Linear : Easing.InSine
        textAnimation.start()
    }
    onPressedChanged: {
        textAnimation.stop()
        label.color = pressed ? _buttonPressedColor : _color
    }
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Component.onCompleted: label.color = _color

    ColorAnimation {
        id: textAnimation
        target: label
        property: "color"
        duration: 200
    }

    contentItem: Text {
        id: label
        text: control.text
        font.family: StyleSheet.fontFamily
        font.pixelSize: control._fontPixelSize
        font.weight: control._bold ? Font.DemiBold : Font.Medium
        font.underline: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Rectangle {
            anchors.fill: parent
            color: StyleSheet.mainColorUI9
            opacity: 0.3
            visible: control.pressed
        }

        Shape {
            id: frame
            anchors.fill: parent
            visible: control.activeFocus
            ShapePath {
                strokeColor: StyleSheet.mainColorUI7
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
