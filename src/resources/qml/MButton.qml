import QtQuick 2.15

// The message box's button.
Item {
    id: root
    objectName: "BUTTON"
    implicitWidth: 150
    implicitHeight: 40

    property color styleItem: StyleSheet.mainColorUI3
    property color styleItemHover: StyleSheet.mainColorUI6
    property color styleItemPressed: StyleSheet.mainColorUI4
    property color styleItemDisabled: StyleSheet.mainColorUI10
    property color styleTextItem: StyleSheet.mainColorUI9
    property color buttonTextStylesHover: StyleSheet.mainColorUI9
    property color buttonTextStylesPressed: StyleSheet.mainColorUI9
    property color buttonTextStylesDisabled: StyleSheet.mainColorUI9
    property string caption: ""
    property string key: ""
    property string action: ""
    property bool isPressed: false
    property bool isHover: false

    signal signalClicked(string aKey)
    signal signalPressed()
    signal signalReleased()
    signal signalUIAction(string name, variant value)

    onEnabledChanged: {
        if (!enabled)
            isPressed = false
    }

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 20
        color: !root.enabled ? root.styleItemDisabled
             : root.isHover ? root.styleItemHover
             : root.isPressed ? root.styleItemPressed : root.styleItem

        Text {
            anchors.centerIn: parent
            text: root.caption
            font.family: StyleSheet.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: !root.enabled ? root.buttonTextStylesDisabled
                 : root.isHover ? root.buttonTextStylesHover
                 : root.isPressed ? root.buttonTextStylesPressed : root.styleTextItem
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.isHover = true
        onExited: root.isHover = false
        onPressed: {
            root.signalPressed()
            root.isPressed = true
            root.isHover = false
        }
        onReleased: {
            root.signalReleased()
            root.isPressed = false
        }
        onClicked: {
            root.forceActiveFocus()
            root.signalClicked(root.key !== "" ? root.key : root.caption)
            if (root.action !== "")
                root.signalUIAction(root.action, root.key)
        }
    }
}
