import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A settings row: a text that toggles a check box at its right.
Item {
    id: root

    property string text: ""
    property font font: StyleSheet.font14pMedium
    property bool checked: false
    property int focusPolicy: Qt.StrongFocus
    property color _textColor: StyleSheet.mainColorUI3
    // Suppresses the echo of a mirrored change.
    property bool _blockCheckBox: false

    implicitHeight: 40

    onCheckedChanged: {
        if (_blockCheckBox)
            return
        _blockCheckBox = true
        box.checked = checked
        _blockCheckBox = false
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 0

        Button {
            id: label
            objectName: "settingsCheckBoxText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            flat: true
            focusPolicy: root.focusPolicy
            padding: 0
            background: Item {}
            contentItem: Text {
                text: root.text
                font: root.font
                color: root._textColor
                opacity: root.enabled ? 1.0 : 0.3
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: box.toggle()
            Keys.onReturnPressed: box.toggle()
            Keys.onEnterPressed: box.toggle()
        }
        RowSpacer {}
        StandartCheckBox {
            id: box
            objectName: "settingsCheckBoxBox"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            focusPolicy: Qt.NoFocus
            onCheckedChanged: {
                if (root._blockCheckBox)
                    return
                root._blockCheckBox = true
                root.checked = checked
                root._blockCheckBox = false
            }
        }
    }
}
