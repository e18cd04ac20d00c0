import QtQuick 2.15

// A text field whose text can be hidden and shown with a button at its right.
CustomTextField {
    id: control

    property string _defaultIcon: "qrc:/img/eye-off.svg"
    property string _toggledIcon: "qrc:/img/eye-on.svg"
    property bool _isToggledOn: true
    property real _spacer: 10
    property real _size: 24
    property bool _isClicked: true

    echoMode: _isToggledOn ? TextInput.Password : TextInput.Normal
    // The platform's default mask (U+25CF) is not in Montserrat; the bullet is.
    passwordCharacter: "\u2022"
    rightPadding: _size + 16 + _spacer

    Image {
        id: toggle
        objectName: "keyFieldToggle"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: control._size
        height: control._size
        sourceSize: Qt.size(control._size, control._size)
        source: control._isToggledOn ? control._defaultIcon : control._toggledIcon

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                if (control._isClicked)
                    control._isToggledOn = !control._isToggledOn
            }
        }
    }
}
