import QtQuick 2.15
import QtQuick.Controls 2.15

TabButton {
    id: control

    property string _buttonText: ""
    property color _colorButton: StyleSheet.mainColorUI8
    property color _colorActiveButton: StyleSheet.mainColorUI3
    property color _colorText: StyleSheet.mainColorUI9
    property color _colorHoverText: StyleSheet.mainColorUI3
    property real _radius: 20

    text: _buttonText
    padding: 0

    // A change of the checked state settles both colours at once; until then
    // they follow the screen's colours.
    onCheckedChanged: {
        content.color = checked ? _colorActiveButton : StyleSheet.mainColorUI8
        label.color = checked ? _colorText : _colorHoverText
    }

    background: Item {}

    contentItem: Rectangle {
        id: content
        radius: control._radius
        color: control.checked ? control._colorActiveButton : control._colorButton

        Text {
            id: label
            anchors.fill: parent
            text: control.text
            font: StyleSheet.font14pSemibold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: control.checked ? control._colorText : control._colorHoverText
        }
    }
}
