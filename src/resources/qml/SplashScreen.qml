import QtQuick 2.15

// The page shown for the first three seconds.
Rectangle {
    id: root
    objectName: "SplashScreen"
    color: "white"

    signal showed()
    signal closed()

    // The three seconds count from the window's first frame, so the page is
    // seen for all of them however long the first frame takes.
    property bool _shown: false
    property bool _framed: false

    function onShow() {
        _shown = true
        if (_framed)
            timer.start()
        root.showed()
    }

    function frameDrawn() {
        if (_framed)
            return
        _framed = true
        if (_shown)
            timer.start()
    }

    function onHide() {
        _shown = false
        timer.stop()
        root.closed()
    }

    function errorInLoadingApp() {
        Qt.quit()
    }

    Timer {
        id: timer
        objectName: "splashTimer"
        interval: 3000
        repeat: false
        onTriggered: root.closed()
    }

    Image {
        objectName: "splashLogo"
        source: "qrc:/img/large_logo.svg"
        width: 400
        height: 90
        sourceSize: Qt.size(400, 90)
        fillMode: Image.PreserveAspectFit
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.093
    }

    Component.onCompleted: {
        cppSplashScreenModel.show.connect(root.onShow)
        cppSplashScreenModel.hide.connect(root.onHide)
    }
}
