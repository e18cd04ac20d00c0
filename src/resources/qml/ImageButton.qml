import QtQuick 2.15

// An image that acts as a button, with an image per state.
Item {
    id: root
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    property string _sourceDefault: ""
    property string _sourcemDisabled: _sourceDefault
    property string _sourcePressed: _sourceDefault
    property string _sourceHover: _sourceDefault

    property bool _isPressed: false
    property bool _isHovered: false

    signal clicked()
    signal pressed()
    signal released()

    onEnabledChanged: {
        if (!enabled) {
            _isPressed = false
            _isHovered = false
        }
    }

    Image {
        id: image
        objectName: "imageButtonImage"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(Math.max(1, width), Math.max(1, height))
        source: !root.enabled ? root._sourcemDisabled
              : root._isHovered ? root._sourceHover
              : root._isPressed ? root._sourcePressed : root._sourceDefault
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root._isHovered = true
        onExited: root._isHovered = false
        onPressed: {
            root.pressed()
            root._isPressed = true
            root._isHovered = false
        }
        onReleased: {
            root.released()
            root._isPressed = false
        }
        onClicked: root.clicked()
    }
}
