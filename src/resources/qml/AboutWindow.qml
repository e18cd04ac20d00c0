import QtQuick 2.15
import QtQuick.Controls 2.15

// The menu's About page: the version and the update check. Opaque like the
// other pages: the window itself is transparent, which X without a
// compositor shows black.
Rectangle {
    id: root
    objectName: "AboutWindow"
    color: StyleSheet.mainColorUI9
    implicitWidth: 400
    implicitHeight: 560

    readonly property string _siteUrl: typeof cppNewVersionDialog !== "undefined"
                                        ? cppNewVersionDialog.productSiteUrl : ""

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        width: parent.width - 48
        spacing: 20

        Item {
            objectName: "logo_shader"
            width: parent.width
            height: 45
            Image {
                objectName: "logo"
                anchors.centerIn: parent
                width: 45
                height: 45
                sourceSize: Qt.size(45, 45)
                fillMode: Image.PreserveAspectFit
                source: "qrc:/img/middle_logo.svg"
            }
        }
        Text {
            objectName: "version_text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font: StyleSheet.font16pSemibold
            color: StyleSheet.mainColorUI3
            text: qsTr("label.about.version") + ": %1".arg(APPLICATION_VERSION)
        }
        CustomButton {
            objectName: "update_button"
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.width * 2 / 3
            height: 50
            _radius: 25
            // While a check runs the button says so and takes no click.
            readonly property bool _checking: typeof cppNewVersionDialog !== "undefined"
                                              && cppNewVersionDialog.checking === true
            enabled: !_checking
            // Light and still readable, not faded: the text tells what happens.
            opacity: 1.0
            _colorButtonDisabled: StyleSheet.mainColorUI7
            _colorTextDisabled: StyleSheet.mainColorUI3
            text: _checking ? qsTr("label.checking.update") : qsTr("label.check.update")
            onClicked: {
                if (typeof cppNewVersionDialog !== "undefined")
                    cppNewVersionDialog.onCheckUpdate()
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font: StyleSheet.font16pBold
            color: StyleSheet.mainColorUI3
            text: APPLICATION_NAME
        }
        Text {
            objectName: "about_text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            font: StyleSheet.font14p
            color: StyleSheet.mainColorUI1
            linkColor: StyleSheet.mainColorUI5
            text: qsTr("label.about_text_1") + " <a href=\"" + root._siteUrl + "\">" + qsTr("label.about_text_2") + "</a>"
            onLinkActivated: Qt.openUrlExternally(link)

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }
    Text {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        font: StyleSheet.font12p
        color: StyleSheet.mainColorUI5grey
        text: qsTr("label.about_text_copyright").arg(BUILD_YEAR)
    }
}
