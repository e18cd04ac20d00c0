import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The menu bar on the left and one of the four pages on the right.
Item {
    id: root
    width: 617
    height: 500
    clip: true

    signal showed()
    signal closed()
    signal showConfig()
    signal showRateUs()
    signal showAboutProgram()
    signal showSupport()
    signal showSettings()
    signal exitFinished()

    readonly property var pages: [configPage, aboutPage, supportPage, settingsPage]

    function showOnly(page) {
        for (var i = 0; i < pages.length; ++i)
            if (pages[i] !== page)
                pages[i].visible = false
        page.visible = true
    }

    function onShowConfig() { showOnly(configPage) }
    function onShowAboutProgram() { showOnly(aboutPage) }
    function onShowSupport() {
        cppSupportDialog.checkTimeZone()
        showOnly(supportPage)
    }
    function onShowSettings() {
        if (settingsPage.item && typeof settingsPage.item.visibleWindows === "function")
            settingsPage.item.visibleWindows()
        showOnly(settingsPage)
    }

    GridLayout {
        anchors.fill: parent
        columns: 3
        rowSpacing: 0
        columnSpacing: 0

        Rectangle {
            id: menuBar
            objectName: "menuBar"
            Layout.column: 0
            Layout.preferredWidth: 196
            Layout.preferredHeight: 500
            color: StyleSheet.mainColorUI8
            onVisibleChanged: cppLogic.showTray(visible)

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Item { Layout.preferredHeight: 15 }
                Image {
                    source: "qrc:/img/small_logo.svg"
                    fillMode: Image.PreserveAspectFit
                    horizontalAlignment: Image.AlignLeft
                    sourceSize: Qt.size(116, 26)
                    Layout.preferredWidth: 116
                    Layout.preferredHeight: 26
                    Layout.leftMargin: 16
                }
                Item { Layout.preferredHeight: 30 }

                // The tabs, stacked in a non-interactive list; index 0 is a
                // hidden tab and 2 the store edition's "Rate us".
                Rectangle {
                    id: tabBar
                    objectName: "menuTabBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: IS_STORE ? 270 : 216
                    color: StyleSheet.mainColorUI9

                    property int currentIndex: 0

                    onCurrentIndexChanged: {
                        switch (currentIndex) {
                        case 1: root.onShowConfig(); break
                        case 3: root.onShowAboutProgram(); break
                        case 4: root.onShowSupport(); break
                        case 5: root.onShowSettings(); break
                        }
                    }

                    Column {
                        anchors.fill: parent
                        spacing: 0

                        MenuTabButton {
                            objectName: "config_button"
                            tabIndex: 1
                            text: qsTr("label.menu")
                            iconChecked: "qrc:/img/blue_config.svg"
                            iconUnchecked: "qrc:/img/grey_config.svg"
                        }
                        MenuTabButton {
                            objectName: "rate_us_button"
                            tabIndex: 2
                            visible: IS_STORE
                            height: IS_STORE ? 54 : 0
                            checkable: false
                            text: qsTr("label.menu.rate_us")
                            iconChecked: "qrc:/img/blue_rate_us.svg"
                            iconUnchecked: "qrc:/img/grey_rate_us.svg"
                            onClicked: root.showRateUs()
                        }
                        MenuTabButton {
                            objectName: "about_button"
                            tabIndex: 3
                            text: qsTr("label.menu.about")
                            iconChecked: "qrc:/img/blue_about.svg"
                            iconUnchecked: "qrc:/img/grey_about.svg"
                        }
                        MenuTabButton {
                            objectName: "support_button"
                            tabIndex: 4
                            text: qsTr("label.menu.support")
                            iconChecked: "qrc:/img/blue_support.svg"
                            iconUnchecked: "qrc:/img/grey_support.svg"
                        }
                        MenuTabButton {
                            objectName: "settings_button"
                            tabIndex: 5
                            text: qsTr("label.menu.settings")
                            iconChecked: "qrc:/img/blue_settings.svg"
                            iconUnchecked: "qrc:/img/grey_settings.svg"
                        }
                    }
                }

                Item { Layout.fillHeight: true }
                Item { Layout.preferredHeight: 20 }
            }
        }

        Item {
            Layout.column: 1
            Layout.preferredWidth: 421
            Layout.preferredHeight: 500

            // A page whose file is not in this build stays empty.
            Loader { id: configPage; objectName: "ConfigWindow"; anchors.fill: parent; visible: false; source: "ConfigWindow.qml" }
            Loader { id: aboutPage; objectName: "AboutProgramWindow"; anchors.fill: parent; visible: false; source: "AboutWindow.qml" }
            Loader { id: supportPage; objectName: "SupportWindow"; anchors.fill: parent; visible: false; source: "SupportWindow.qml" }
            Loader { id: settingsPage; objectName: "SettingsWindow"; anchors.fill: parent; visible: false; source: "SettingsWindow.qml" }
        }

        Item { Layout.column: 2; Layout.fillWidth: true }
    }

    Component.onCompleted: tabBar.currentIndex = 1

    component MenuTabButton: TabButton {
        id: tab
        property int tabIndex
        property string iconChecked
        property string iconUnchecked
        readonly property bool lit: checked || hovered
        checked: checkable && tabBar.currentIndex === tabIndex
        onClicked: if (checkable) tabBar.currentIndex = tabIndex
        width: tabBar.width
        height: 54
        focusPolicy: Qt.NoFocus
        padding: 0
        background: Item {}
        contentItem: Rectangle {
            color: tab.lit ? StyleSheet.mainColorUI9 : StyleSheet.mainColorUI8
            Row {
                anchors.fill: parent
                anchors.topMargin: 13
                anchors.bottomMargin: 13
                spacing: 0
                Item { width: 16; height: 1 }
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: tab.lit ? tab.iconChecked : tab.iconUnchecked
                    sourceSize: Qt.size(24, 24)
                    width: 24
                    height: 24
                }
                Item { width: 6; height: 1 }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.text
                    font: StyleSheet.font16pMedium
                    color: tab.lit ? StyleSheet.mainColorUI3 : StyleSheet.tabButtonHover
                }
            }
        }
    }
}
