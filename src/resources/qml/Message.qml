import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// The message box: icon, caption, text and its buttons.
ApplicationWindow {
    id: root
    title: "Message"
    width: 400
    height: 56 + textArea.height + 20 + 56
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2
    // Where nothing composites the windows (X without a compositing manager)
    // the display server copies a see-through window to the screen whenever
    // it changes, over see-through windows above it: a window beneath that
    // repaints (the update window's progress) would cover the box. Opaque,
    // the box is cut out of what lies beneath; its corners show black, as
    // see-through ones do there.
    property bool _opaque: false
    // The first frame, drawn bare, shows the panel's colour (see _drawn).
    color: _opaque ? (_drawn ? "black" : StyleSheet.mainColorUI9) : "transparent"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.NoDropShadowWindowHint | Qt.Dialog
    modality: Qt.ApplicationModal

    signal signalClicked(string aButton)
    signal signalUIAction(string name, variant value)

    property string _icon: ""
    property string _caption: ""
    property string _text: ""
    property int _buttonCount: 0
    // The render loop holds the GUI thread until a shown window's first
    // frame is drawn, and that frame would make the box's glyphs and shaders
    // anew. The first frame is drawn bare; the words come with the next one,
    // drawn while the GUI thread runs on (UIMessage sets this).
    property bool _drawn: false
    // Lays the text out for the box's height before the text is drawn.
    property TextEdit _measure: TextEdit {
        width: root.width - textArea.leftPadding - textArea.rightPadding
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: root._text
        font: textArea.font
    }

    onClosing: {
        close.accepted = false
        root.signalClicked("CANCEL")
    }

    function setData(aDataMap, aButtonsList) {
        _caption = aDataMap["caption"]
        _text = aDataMap["text"]
        _icon = aDataMap["icon"]
        for (var i = 0; i < aButtonsList.length; ++i) {
            var b = aButtonsList[i]
            var styles
            if (b["mode"] === 1)
                styles = [StyleSheet.redDefault, StyleSheet.redHovered, StyleSheet.redPressed,
                          StyleSheet.mainColorUI9, StyleSheet.mainColorUI9, StyleSheet.mainColorUI9]
            else if (b["mode"] === 2)
                styles = [StyleSheet.mainColorUI7, StyleSheet.mainColorUI6, StyleSheet.mainColorUI4,
                          StyleSheet.mainColorUI3, StyleSheet.mainColorUI9, StyleSheet.mainColorUI9]
            else
                styles = [StyleSheet.mainColorUI3, StyleSheet.mainColorUI6, StyleSheet.mainColorUI4,
                          StyleSheet.mainColorUI9, StyleSheet.mainColorUI9, StyleSheet.mainColorUI9]
            addButton(aButtonsList.length, b["caption"], b["key"], styles[0], styles[1], styles[2],
                      b["action"], styles[3], styles[4], styles[5])
        }
    }

    function addButton(aCount, aCaption, aKey, aStyleItem, aStylesHover, aStyleItemPressed, aAction,
                       aStyleTextItem, aTextStylesHover, aTextStylesPressed) {
        if (aCaption.length >= 30)
            root.width = 700
        else if (aCaption.length >= 20)
            root.width = 600
        var component = Qt.createComponent("MButton.qml")
        if (component.status !== Component.Ready) {
            console.log("Error loading component:", component.errorString())
            return
        }
        var button = component.createObject(buttonRow, {
            "width": root.width / aCount - 32,
            "height": 40,
            "key": aKey,
            "action": aAction,
            "styleItem": aStyleItem,
            "styleItemHover": aStylesHover,
            "styleItemPressed": aStyleItemPressed,
            "styleTextItem": aStyleTextItem,
            "buttonTextStylesHover": aTextStylesHover,
            "buttonTextStylesPressed": aTextStylesPressed
        })
        if (button === null) {
            console.log("Error creating button")
            return
        }
        button.caption = Qt.binding(function() { return root._drawn ? aCaption : "" })
        button.objectName = aKey
        button.signalClicked.connect(root.signalClicked)
        button.signalUIAction.connect(root.signalUIAction)
        root._buttonCount += 1
    }

    Rectangle {
        id: panel
        objectName: "messagePanel"
        visible: root._drawn
        anchors.fill: parent
        radius: 20
        color: StyleSheet.mainColorUI9
        border.width: 1
        border.color: "#D7DEED"

        Column {
            anchors.fill: parent

            Item {
                id: titleRow
                width: parent.width
                height: 56

                MouseArea {
                    anchors.fill: parent
                    property point pressedAt
                    onPressed: pressedAt = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: {
                        root.x += mouse.x - pressedAt.x
                        root.y += mouse.y - pressedAt.y
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 0

                    Image {
                        objectName: "messageIcon"
                        source: root._drawn ? root._icon : ""
                        sourceSize: Qt.size(24, 24)
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                    }
                    Item { Layout.preferredWidth: 12 }
                    Text {
                        objectName: "messageCaption"
                        text: root._drawn ? root._caption : ""
                        font.family: "Montserrat"
                        font.pixelSize: 16
                        font.bold: true
                        color: StyleSheet.mainColorUI1
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    ExitButton {
                        objectName: "exit_button"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        onClicked: root.signalClicked("CANCEL")
                    }
                }
            }

            TextArea {
                id: textArea
                objectName: "messageText"
                width: parent.width
                readOnly: true
                wrapMode: TextEdit.Wrap
                // Box texts carry names and reasons from outside: never markup.
                textFormat: TextEdit.PlainText
                text: root._drawn ? root._text : ""
                height: root._measure.contentHeight + topPadding + bottomPadding
                font.family: "Montserrat"
                font.pixelSize: 12
                font.weight: Font.Normal
                color: StyleSheet.mainColorUI2
                leftPadding: 16
                rightPadding: 16
                topPadding: 0
                bottomPadding: 0
                background: null
            }

            Item { width: 1; height: 20 }

            Item {
                width: parent.width
                height: 56

                Row {
                    id: buttonRow
                    objectName: "buttonRow"
                    anchors.centerIn: parent
                    spacing: 24
                }
            }
        }
    }
}
