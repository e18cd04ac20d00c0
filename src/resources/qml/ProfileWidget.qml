import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One profile card: name, status, protocol and the button that connects,
// cancels or disconnects.
Rectangle {
    id: root

    property string _name: ""
    property string _type: ""
    property string _status: "NotActive"

    // The disconnecting status sets no text colour of its own: the pill keeps
    // the one it had.
    property color _pillTextColor: StyleSheet.mainColorUI9

    signal edit()
    signal remove()
    signal connect()
    signal disconnect()
    signal cancel()

    function _applyStatus() {
        if (_status === "Active")
            _pillTextColor = StyleSheet.green
        else if (_status === "Activating")
            _pillTextColor = StyleSheet.orange
        else if (_status === "NotActive")
            _pillTextColor = StyleSheet.mainColorUI9
    }

    on_StatusChanged: _applyStatus()
    Component.onCompleted: _applyStatus()

    radius: 20
    color: StyleSheet.mainColorUI8

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            Layout.maximumHeight: 26
            spacing: 8

            Text {
                objectName: "profile_name"
                Layout.fillWidth: true
                text: qsTr(root._name)
                font: StyleSheet.font16pSemibold
                color: StyleSheet.mainColorUI1
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            Item {
                Layout.preferredHeight: 26
                Layout.preferredWidth: statusPill.width
                StatusLabel {
                    id: statusPill
                    objectName: "profile_status"
                    height: 26
                    _text: root._status === "Active" ? qsTr("label.profile.active")
                         : root._status === "Activating" ? qsTr("label.profile.activating")
                         : root._status === "IsNotActive" ? qsTr("label.profile.is_not_active")
                         : qsTr("label.profile.not_active")
                    _textColor: root._pillTextColor
                    _backgroundColor: root._status === "Active" ? StyleSheet.lightGreen
                                    : root._status === "Activating" ? StyleSheet.lightOrange
                                    : StyleSheet.mainColorUI10
                }
            }
            ImageComboBox {
                id: menuButton
                objectName: "profile_menu"
                visible: root._status === "NotActive"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                model: [qsTr("label.edit"), qsTr("label.profile.remove")]
                onComboClicked: {
                    if (index === 0)
                        root.edit()
                    else if (index === 1)
                        root.remove()
                }
            }
        }

        ColumnSpacer { Layout.preferredHeight: 8; Layout.maximumHeight: 8 }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Rectangle {
                objectName: "profile_type"
                visible: typeLabel.text !== ""
                height: 24
                width: typeLabel.implicitWidth + 20
                radius: 100
                color: StyleSheet.mainColorUI9
                Text {
                    id: typeLabel
                    anchors.centerIn: parent
                    text: root._type === "" ? "" : qsTr(root._type)
                    font: StyleSheet.font12p
                    color: StyleSheet.mainColorUI5
                }
            }
        }

        ColumnSpacer {}

        CustomButton {
            id: mainButton
            objectName: "profile_button"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            _radius: 20
            _fontPixelSize: 16
            _fontWeight: Font.DemiBold
            readonly property color _face: root._status === "Active" ? StyleSheet.mainColorUI1
                                         : root._status === "Activating" ? StyleSheet.mainColorUI7
                                         : root._status === "IsNotActive" ? StyleSheet.mainColorUI5
                                         : StyleSheet.mainColorUI3
            readonly property color _ink: root._status === "Activating" ? StyleSheet.mainColorUI3
                                                                        : StyleSheet.mainColorUI9
            _colorBut: _face
            _colorHoverButton: root._status === "NotActive" ? StyleSheet.mainColorUI4 : _face
            _colorPressedButton: root._status === "NotActive" ? StyleSheet.mainColorUI4 : _face
            _colorButtonDisabled: _face
            _colorText: _ink
            _colorHoverText: _ink
            _colorTextDisabled: _ink
            text: root._status === "Active" ? qsTr("label.profile.disconnect")
                : root._status === "Activating" ? qsTr("label.profile.cancel")
                : root._status === "IsNotActive" ? qsTr("label.profile.disconnecting")
                : qsTr("label.profile.connect")
            onClicked: {
                if (root._status === "Active")
                    root.disconnect()
                else if (root._status === "Activating")
                    root.cancel()
                else if (root._status === "NotActive")
                    root.connect()
            }
        }
    }
}
