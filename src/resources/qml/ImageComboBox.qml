import QtQuick 2.15
import QtQuick.Controls 2.15

// The profile card's menu button: three dots that open a short list.
ComboBox {
    id: control

    property int maxPopupRows: 2

    signal comboClicked(int index)

    implicitWidth: 24
    implicitHeight: 24
    textRole: "display"
    onActivated: comboClicked(index)

    indicator: Item { visible: false }
    background: Item {}

    contentItem: Image {
        source: "qrc:/img/dots.svg"
        sourceSize: Qt.size(24, 24)
        width: 24
        height: 24
        fillMode: Image.PreserveAspectFit
    }

    delegate: ItemDelegate {
        id: row
        width: 120
        height: 30
        hoverEnabled: true
        background: Item {}
        contentItem: Text {
            text: typeof model.display !== "undefined" ? model.display : modelData
            font: StyleSheet.font12p
            color: row.hovered ? StyleSheet.redDefault : StyleSheet.mainColorUI2
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    popup: Popup {
        objectName: "imageComboPopup"
        x: -100
        y: 35
        width: 120
        height: Math.min(control.count, control.maxPopupRows) * 30
        padding: 0

        background: Rectangle {
            color: StyleSheet.mainColorUI9
            radius: 15
        }

        contentItem: ListView {
            clip: true
            interactive: false
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollBar.vertical: ScrollBar { visible: false }
        }
    }
}
