import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control

    property int _fontPixelSize: 14
    property int _fontWeight: Font.DemiBold
    property bool _upperCase: false
    property color _colorBut: StyleSheet.mainColorUI3
    property color _colorButtonDisabled: StyleSheet.mainColorUI5
    property color _colorHoverButton: StyleSheet.mainColorUI6
    property color _colorPressedButton: StyleSheet.mainColorUI4
    property real _radius: 0
    property bool _iconVisible: false
    property string _iconSource: ""
    property color _colorText: StyleSheet.mainColorUI9
    property color _colorHoverText: StyleSheet.mainColorUI9
    property color _colorTextDisabled: StyleSheet.mainColorUI9
    property string _contentItemMode: "center"
    property int _alignment: Qt.AlignHCenter | Qt.AlignVCenter
    property real _spacing: 0

    // The background colour moves only through the handlers below, so a
    // running hover animation is never fought by a binding.
    readonly property alias _backgroundColor: background.color

    hoverEnabled: true
    opacity: enabled ? 1.0 : 0.4
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0

    function _animateTo(target, easingType) {
        if (Qt.colorEqual(background.color, target))
            return
        colorAnimation.stop()
        colorAnimation.to = target
        colorAnimation.easing.type = easingType
        colorAnimation.start()
    }

    function _setAtOnce(target) {
        colorAnimation.stop()
        background.color = target
    }

    onHoveredChanged: {
        if (!enabled)
            _animateTo(_colorButtonDisabled, Easing.InSine)
        else if (hovered)
            _animateTo(_colorHoverButton, Easing.Linear)
        else
            _animateTo(_colorBut, Easing.InSine)
    }
    onPressedChanged: {
        if (!enabled)
            _setAtOnce(_colorButtonDisabled)
        else if (pressed)
            _setAtOnce(_colorPressedButton)
        else
            _setAtOnce(hovered ? _colorHoverButton : _colorBut)
    }
    onEnabledChanged: _setAtOnce(enabled ? (hovered ? _colorHoverButton : _colorBut) : _colorButtonDisabled)
    on_ColorButChanged: {
        if (enabled && !pressed && !hovered)
            _setAtOnce(_colorBut)
    }
    on_ColorHoverButtonChanged: {
        if (enabled && hovered)
            _setAtOnce(_colorHoverButton)
    }
    on_ColorButtonDisabledChanged: {
        if (!enabled)
            _setAtOnce(_colorButtonDisabled)
    }
    Keys.onPressed: {
        _setAtOnce(enabled ? _colorPressedButton : _colorButtonDisabled)
        event.accepted = false
    }
    Keys.onReleased: {
        _setAtOnce(enabled ? _colorBut : _colorButtonDisabled)
        event.accepted = false
    }
    Component.onCompleted: _setAtOnce(enabled ? _colorBut : _colorButtonDisabled)

    background: Rectangle {
        id: background
        radius: control._radius

        ColorAnimation {
            id: colorAnimation
            target: background
            property: "color"
            duration: 200
        }
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth + (control._contentItemMode === "left" ? 16 : 0)
        implicitHeight: content.implicitHeight

        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            x: control._contentItemMode === "left" ? 16 : (parent.width - width) / 2
            spacing: control._spacing

            Image {
                id: icon
                objectName: "customButtonIcon"
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize: Qt.size(20, 20)
                visible: control._iconVisible && control._iconSource !== ""
                source: visible ? control._iconSource : ""
            }
            Item {
                width: icon.visible ? control.width * 0.025 : 0
                height: 1
            }
            Text {
                id: label
                objectName: "customButtonText"
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                horizontalAlignment: control._alignment & Qt.AlignHorizontal_Mask
                verticalAlignment: Text.AlignVCenter
                font.family: StyleSheet.fontFamily
                font.pixelSize: control._fontPixelSize
                font.weight: control._fontWeight
                font.capitalization: control._upperCase ? Font.AllUppercase : Font.MixedCase
                color: !control.enabled ? control._colorTextDisabled
                     : control.hovered ? control._colorHoverText : control._colorText
            }
        }
    }
}
