import QtQuick 2.15
import QtQuick.Controls 2.15

TextField {
    id: control

    property bool _isError: false
    property color _colorError: StyleSheet.redDefault
    property color _colorBorderEmpty: StyleSheet.mainColorUI10
    property color _colorBorderFilled: StyleSheet.mainColorUI10

    readonly property alias _borderColor: background.border.color
    readonly property alias _contextMenu: contextMenu
    // Set where what is pasted is checked first (by the hub): a function that
    // answers whether the clipboard's text may go in.
    property var _pasteCheck: null

    function _paste() {
        if (!_pasteCheck || _pasteCheck())
            paste()
    }

    function setColor() {
        background.border.color = _isError ? _colorError
                                : (text.length === 0 ? _colorBorderEmpty : _colorBorderFilled)
    }

    // Keeps the selection and the cursor where they were while the menu opens.
    function _openContextMenu(x, y) {
        var start = selectionStart
        var end = selectionEnd
        var cursor = cursorPosition
        persistentSelection = true
        contextMenu.popup(control, x, y)
        if (start !== end)
            select(cursor === start ? end : start, cursor)
        else
            cursorPosition = cursor
    }

    color: StyleSheet.mainColorUI1
    placeholderTextColor: StyleSheet.mainColorUI10
    selectionColor: StyleSheet.mainColorUI10
    selectedTextColor: StyleSheet.mainColorUI1
    font: StyleSheet.font16p
    leftPadding: 16
    rightPadding: 16
    selectByMouse: true

    onTextChanged: {
        _isError = false
        setColor()
    }
    on_IsErrorChanged: setColor()
    Component.onCompleted: setColor()

    Keys.onPressed: {
        if (_pasteCheck && event.matches(StandardKey.Paste)) {
            event.accepted = true
            _paste()
        }
    }

    onPressAndHold: {
        if (event.source === Qt.MouseEventNotSynthesized)
            _openContextMenu(event.x, event.y)
    }

    background: Rectangle {
        id: background
        implicitWidth: 200
        implicitHeight: 40
        radius: 20
        color: StyleSheet.mainColorUI9
        border.width: 1
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: control._openContextMenu(mouse.x, mouse.y)
    }

    Menu {
        id: contextMenu
        objectName: "textFieldContextMenu"
        width: 120
        font: StyleSheet.font12p
        onClosed: control.persistentSelection = false

        background: Rectangle {
            implicitWidth: 120
            color: StyleSheet.mainColorUI9
            border.color: StyleSheet.mainColorUI10
            radius: 4
        }

        MenuItem {
            objectName: "textFieldCopy"
            text: "Copy"
            enabled: control.selectedText.length > 0
            onTriggered: control.copy()
        }
        MenuItem {
            objectName: "textFieldPaste"
            text: "Paste"
            enabled: control.canPaste
            onTriggered: control._paste()
        }
    }
}
