import QtQuick 2.15
import QtQuick.Window 2.15
import Qt.labs.platform 1.1 as Platform

// The client's one window, with the splash and menu pages, and the tray icon.
Window {
    id: root
    objectName: "MainWindow"
    width: 617
    height: 500
    minimumWidth: 617
    maximumWidth: 617
    minimumHeight: 500
    maximumHeight: 500
    title: APPLICATION_NAME
    color: "transparent"
    visible: false

    property alias tray: trayIcon
    property alias trayQuit: quitItem
    property alias trayDisconnect: disconnectItem
    property alias trayShowApplication: showItem
    property alias trayBlinkTimer: blinkTimer
    property var splashScreen: null
    property var menuWindow: null
    property var updateWindow: null
    property var splitBrowseApp: null
    // The menu and the other screens are built after the first frame, a
    // slice at a time between frames: the splash shows at once and the GUI
    // thread is never held for long. The program starts once they are built.
    property bool pagesReady: false
    property bool _menuWanted: false
    property var _offeredUpdate: null
    property var _building: []  // held here, or the collector may take them mid-way

    // The styles the pages use load with the window; the family's other
    // styles once the menu shows, so that they cost the start nothing.
    Item {
        id: fonts
        FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Regular.otf" }
        FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Medium.otf" }
        FontLoader { source: "qrc:/fonts/montserrat/Montserrat-SemiBold.otf" }
        FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Bold.otf" }
    }
    Loader {
        id: moreFonts
        active: false
        asynchronous: true
        sourceComponent: Item {
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Thin.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-ThinItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-ExtraLight.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-ExtraLightItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Light.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-LightItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Italic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-MediumItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-SemiBoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-BoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-ExtraBold.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-ExtraBoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-Black.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/Montserrat-BlackItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Thin.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-ThinItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-ExtraLight.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-ExtraLightItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Light.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-LightItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Regular.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Italic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Medium.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-MediumItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-SemiBold.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-SemiBoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-BoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-ExtraBold.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-ExtraBoldItalic.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-Black.otf" }
            FontLoader { source: "qrc:/fonts/montserrat/MontserratAlternates-BlackItalic.otf" }
        }
    }

    function setTrayState(trayState) {
        trayIcon.trayState = trayState
        updateSystemTray()
    }

    function updateSystemTray() {
        trayIcon.handleState()
    }

    function raiseWindow() {
        root.show()
        root.raise()
        root.requestActivate()
        root.flags = root.flags | Qt.WindowStaysOnTopHint
        root.flags = root.flags & ~Qt.WindowStaysOnTopHint
    }

    function startSplashScreen() {
        cppLogic.onShowSplashScreen()
    }

    // The splash stays until the menu is built.
    function onShowMenuWindow() {
        _menuWanted = true
        if (menuWindow === null)
            return
        splashScreen.visible = false
        menuWindow.visible = true
        moreFonts.active = true
    }

    function setRunningInDarkMode(isDark) {
        trayIcon.isRunningInDarkMode = isDark
        updateSystemTray()
    }

    function setTrayVisible(isVisible) {
        trayIcon.visible = isVisible
    }

    function showBubbleMessage(title, message, icon, showTime) {
        trayIcon.showMessage(title, message, icon, showTime)
    }

    function updateWindowVisible() {
        return updateWindow !== null && updateWindow.visible
    }

    function onShowUpdate(isForce, isRunning) {
        if (updateWindow === null && !pagesReady) {
            // Shown once built; the window stays until then.
            _offeredUpdate = { "isForce": isForce, "isRunning": isRunning }
            return
        }
        root.hide()
        if (updateWindow === null)
            return
        updateWindow._isForce = isForce
        updateWindow._isRunning = isRunning
        trayIcon.trayState = "OUT_PRELOAD"
        updateWindow.onResetWindow()
        updateWindow.show()
    }

    // Compiles file off the GUI thread; done gets the component once it is
    // ready or has failed (a screen another build adds may be absent).
    function compile(file, done) {
        var component = Qt.createComponent(file, Component.Asynchronous)
        _building.push(component)
        var called = false
        var check = function() {
            if (called || component.status === Component.Loading)
                return
            called = true
            done(component)
        }
        component.statusChanged.connect(check)
        check()
    }

    // Builds file under parent between frames; done gets the object, or null
    // when the file is absent or fails.
    function build(file, parent, properties, done) {
        compile(file, function(component) {
            if (component.status !== Component.Ready) {
                done(null)
                return
            }
            var incubator = component.incubateObject(parent, properties, Qt.Asynchronous)
            if (incubator === null) {
                done(null)
            } else if (incubator.status !== Component.Loading) {
                done(incubator.object)
            } else {
                incubator.onStatusChanged = function(status) {
                    if (status !== Component.Loading)
                        done(status === Component.Ready ? incubator.object : null)
                }
            }
        })
    }

    function buildPages() {
        // The menu's page loaders compile their files where they run: compiled
        // here first, they come from the engine's cache.
        var pages = ["ConfigWindow.qml", "AboutWindow.qml", "SupportWindow.qml", "SettingsWindow.qml"]
        var left = pages.length
        for (var i = 0; i < pages.length; ++i)
            compile(pages[i], function() {
                if (--left === 0)
                    buildScreens()
            })
    }

    function buildScreens() {
        build("MenuPopup.qml", root.contentItem, { "visible": false, "objectName": "MenuWindow" }, function(menu) {
            menuWindow = menu
            if (_menuWanted)
                onShowMenuWindow()
            build("UpdateWindow.qml", root, { "visible": false, "objectName": "UpdateWindow" }, function(update) {
                updateWindow = update
                if (updateWindow !== null && typeof cppNewVersionDialog !== "undefined") {
                    cppNewVersionDialog.showDownloadProgress.connect(updateWindow.setProgress)
                    cppNewVersionDialog.onCloneWindow.connect(updateWindow.onClose)
                    cppNewVersionDialog.resetWindow.connect(updateWindow.onResetWindow)
                }
                build("SplitBrowseApp.qml", root.contentItem, { "visible": false, "objectName": "SplitBrowseApp",
                                                                "width": 617, "height": 500, "z": 90 }, function(split) {
                    splitBrowseApp = split
                    _building = []
                    pagesReady = true
                    if (_offeredUpdate !== null) {
                        var offer = _offeredUpdate
                        _offeredUpdate = null
                        onShowUpdate(offer.isForce, offer.isRunning)
                    }
                    cppLogic.onPagesReady()
                })
            })
        })
    }

    Connections {
        target: cppLogic
        function onSetTrayState(trayState) { root.setTrayState(trayState) }
        function onFirstFrameDrawn() {
            if (root.splashScreen !== null)
                root.splashScreen.frameDrawn()
            root.buildPages()
        }
    }

    Connections {
        target: typeof cppSettingsDialog !== "undefined" ? cppSettingsDialog : null
        ignoreUnknownSignals: true
        function onShowBrowseApp() {
            if (root.splitBrowseApp !== null)
                root.splitBrowseApp.visible = true
        }
    }

    Connections {
        target: Qt.application
        function onAboutToQuit() {
            trayIcon.icon.source = ""
            trayIcon.hide()
        }
    }

    Timer {
        id: blinkTimer
        interval: 500
        repeat: true
        onTriggered: {
            if (trayIcon.trayState === "IN_CONNECTING")
                trayIcon._iconIsConnected = !trayIcon._iconIsConnected
            else
                stop()
        }
    }

    Platform.SystemTrayIcon {
        id: trayIcon
        visible: true
        property string trayState: "OUT_PRELOAD"
        property bool _iconIsConnected: false
        property bool isRunningInDarkMode: false

        icon.source: IS_OS_WINDOWS
                     ? (_iconIsConnected ? "qrc:/img/tray/win/tray_connected.ico" : "qrc:/img/tray/win/tray_disconnected.ico")
                     : (_iconIsConnected ? "qrc:/img/tray/mac/tray_connected.png" : "qrc:/img/tray/mac/tray_disconnected.png")

        onTrayStateChanged: handleState()

        function handleState() {
            var prefix = "Kestrava - "
            switch (trayState) {
            case "IN_DISCONNECTED":
                _iconIsConnected = false
                tooltip = prefix + qsTr("label.disconnected")
                blinkTimer.stop()
                break
            case "IN_CONNECTING":
                quitItem.visible = true
                tooltip = prefix + qsTr("label.connecting")
                blinkTimer.start()
                break
            case "IN_DISCONNECTING":
                quitItem.visible = true
                tooltip = prefix + qsTr("label.disconnecting")
                blinkTimer.start()
                break
            case "IN_CONNECTED":
                quitItem.visible = true
                _iconIsConnected = true
                tooltip = prefix + qsTr("label.connected")
                blinkTimer.stop()
                break
            case "OUT_PRELOAD":
                quitItem.visible = false
                _iconIsConnected = false
                blinkTimer.stop()
                break
            default:
                quitItem.visible = true
                _iconIsConnected = false
                tooltip = prefix + qsTr("label.disconnected")
                blinkTimer.stop()
                break
            }
        }

        menu: Platform.Menu {
            Platform.MenuItem {
                id: disconnectItem
                visible: false
                text: qsTr("action.disconnect")
                onTriggered: cppLogic.disconnectToVpn()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                id: showItem
                text: qsTr("action.show_application")
                onTriggered: {
                    if (!root.updateWindowVisible())
                        root.raiseWindow()
                }
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                id: quitItem
                text: qsTr("action.close")
                onTriggered: kestravaApplication.exitProgramRequest()
            }
        }

        onActivated: {
            if (IS_OS_WINDOWS && (reason === Platform.SystemTrayIcon.Trigger
                                  || reason === Platform.SystemTrayIcon.DoubleClick)) {
                if (!root.updateWindowVisible())
                    root.raiseWindow()
            } else {
                menu.open()
            }
        }
    }

    Component.onCompleted: {
        var splash = Qt.createComponent("SplashScreen.qml")
        splashScreen = splash.createObject(root.contentItem, { "visible": false, "width": root.width, "height": root.height })
        splashScreen.showed.connect(function() { splashScreen.visible = true })
        splashScreen.closed.connect(onShowMenuWindow)

        if (typeof cppNewVersionDialog !== "undefined")
            cppNewVersionDialog.showUpdate.connect(onShowUpdate)

        startSplashScreen()
        root.show()
    }
}
