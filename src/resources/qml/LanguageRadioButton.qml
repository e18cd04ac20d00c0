import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A row with a text and a radio button at its right; a click anywhere on the
// row toggles the button.
Rectangle {
    id: root

    property string text: ""
    property color _textColor: StyleSheet.mainColorUI3
    property font font: StyleSheet.font14pMedium
    property bool checked: false
    property int focusPolicy: Qt.NoFocus
    property alias _button: button

    radius: 20
    color: checked ? StyleSheet.mainColorUI8 : StyleSheet.mainColorUI9
    implicitHeight: 40

    onCheckedChanged: if (button.checked !== checked) button.checked = checked

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 0

        Text {
            Layout.preferredWidth: root.width - 60
            text: root.text
            font: root.font
            color: root._textColor
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
        }
        RowSpacer {}
        StandartRadioButton {
            id: button
            objectName: "languageRadioButtonButton"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            focusPolicy: root.focusPolicy
            // The group set on the row applies to this button.
            ButtonGroup.group: root.ButtonGroup.group
            onCheckedChanged: if (root.checked !== checked) root.checked = checked
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: button.toggle()
    }
}
