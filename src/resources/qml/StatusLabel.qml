import QtQuick 2.15

// A pill with a short status text.
Rectangle {
    id: root

    property string _text: "label"
    property color _textColor: StyleSheet.green
    property color _backgroundColor: StyleSheet.lightGreen
    property font _font: StyleSheet.font12pMedium

    radius: 100
    color: _backgroundColor
    width: label.implicitWidth + 20
    height: parent ? parent.height : implicitHeight
    implicitHeight: label.implicitHeight + 8

    Text {
        id: label
        anchors.centerIn: parent
        text: root._text
        font: root._font
        color: root._textColor
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
