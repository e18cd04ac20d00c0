import QtQuick 2.15
import QtQuick.Controls 2.15

// A pill-shaped combo box whose list opens below it.
ComboBox {
    id: control

    property int maxPopupRows: 6

    // Fixed, since the paddings follow the width.
    implicitWidth: 160
    implicitHeight: 40

    leftPadding: width * 0.086
    rightPadding: width * 0.05
    hoverEnabled: true
    textRole: "display"

    background: Rectangle {
        radius: height / 2
        color: control.hovered ? StyleSheet.mainColorUI8 : StyleSheet.mainColorUI9
        border.width: 1
        border.color: StyleSheet.mainColorUI10
    }

    indicator: Canvas {
        objectName: "comboChevron"
        width: 12
        height: 6
        x: control.width - width - 16
        y: (control.height - height) / 2
        rotation: control.popup.visible ? 180 : 0
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 2
            ctx.strokeStyle = StyleSheet.mainColorUI3
            ctx.beginPath()
            ctx.moveTo(1, 1)
            ctx.lineTo(width / 2, height - 1)
            ctx.lineTo(width - 1, 1)
            ctx.stroke()
        }
    }

    contentItem: Text {
        text: control.displayText
        font.family: StyleSheet.font14p.family
        font.pixelSize: StyleSheet.font14p.pixelSize
        font.weight: Font.Medium
        color: StyleSheet.mainColorUI1
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    delegate: ItemDelegate {
        id: row
        width: control.width
        height: control.height
        hoverEnabled: true
        background: Item {}
        contentItem: Text {
            text: model.display
            font: row.hovered ? StyleSheet.font14pSemibold : StyleSheet.font14pMedium
            color: StyleSheet.mainColorUI1
            verticalAlignment: Text.AlignVCenter
            leftPadding: control.leftPadding - row.leftPadding
        }
        Rectangle {
            visible: index < control.count - 1
            width: row.width - 40
            height: 1
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            color: StyleSheet.mainColorUI7
        }
    }

    popup: Popup {
        objectName: "comboPopup"
        y: control.height + 5
        width: control.width
        height: Math.min(control.count, control.maxPopupRows) * control.height
        padding: 0

        background: Rectangle {
            color: StyleSheet.mainColorUI9
            border.color: StyleSheet.mainColorUI10
            radius: control.height / 2
        }

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollBar.vertical: ScrollBar {
                policy: control.count > control.maxPopupRows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
        }
    }
}
