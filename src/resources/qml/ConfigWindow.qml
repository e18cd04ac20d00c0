import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform

// The profile page: add a profile (access key or OpenVPN file), the list of
// profile cards, and the import and edit forms.
Item {
    id: root
    width: 421
    height: 500

    readonly property int stateLoad: 0
    readonly property int stateProfiles: 1
    readonly property int stateImportFile: 2
    readonly property int stateEditFile: 3

    property int windowState: -1
    property int previousWindowState: -1

    // The profile being imported or edited.
    property string _link: ""
    property bool _isAccessKey: false
    property bool _needsCredentials: false
    property string _oldPath: ""

    readonly property var _keyPattern: /^[a-zA-Z0-9\-._~:\/?[\]@!$&'*+,;=%]*(#[\s\S]*)?$/
    // No blanks and none of . , ; : ? ! @ # $ % ^ & * ( ) + = ~ ` < > { } [ ] " ' | \ /
    readonly property var _namePattern: /^[^\s.,;:?!@#$%^&*()+=~`<>{}\[\]"'|\\\/]*$/

    // A paste into a credential field, checked by the hub's rule.
    function _checkPaste() {
        return cppLogic.takesPastedCredential()
    }

    function currentWindowState(newState) {
        previousWindowState = windowState
        windowState = newState
    }

    function _showStart() {
        currentWindowState(cppLogic.isEmpty() ? stateLoad : stateProfiles)
    }

    function _clearImport() {
        ss_conf_key.text = ""
        _nameField.text = ""
        _username_line.text = ""
        _password_line.text = ""
        _password_line._isToggledOn = true
        _link = ""
        _isAccessKey = false
    }

    function _clearEdit() {
        _config_rename_line.text = ""
        _username_rename_line.text = ""
        _password_rename_line.text = ""
        _password_rename_line._isToggledOn = true
    }

    // The name proposed for a file: after the last "/", up to the last ".",
    // with only letters, digits, "_" and "-" kept.
    function _proposedName(url) {
        var path = decodeURIComponent(url.toString())
        var name = path.substring(path.lastIndexOf("/") + 1)
        var dot = name.lastIndexOf(".")
        if (dot >= 0)
            name = name.substring(0, dot)
        return name.replace(/[^A-Za-z0-9_-]/g, "")
    }

    function _takeFile(url) {
        _link = url.toString()
        _isAccessKey = false
        _nameField.text = _proposedName(url)
        _needsCredentials = cppLogic.isAuthUserPass(url)
        currentWindowState(stateImportFile)
    }

    // The file dialog's answer.
    function _onFileChosen(url) {
        _takeFile(url)
    }

    // Drops on the load page take the first URL when it is a profile file.
    function _dropOnLoad(urls) {
        if (!urls || urls.length === 0)
            return
        var first = urls[0].toString()
        if (first.endsWith(".ovpn"))
            _takeFile(urls[0])
        else
            console.log("Unsupported file format:", first)
    }

    // Drops on the list: a profile file as on the load page; any other text
    // is taken as an access key.
    function _dropOnList(urls, text) {
        var first = urls && urls.length > 0 ? urls[0].toString() : ""
        if (first.endsWith(".ovpn")) {
            _takeFile(urls[0])
            return
        }
        var carried = first !== "" ? first : (text ? text : "")
        if (carried === "")
            return
        ss_conf_key.insert(ss_conf_key.cursorPosition, carried)
        _link = ss_conf_key.text
        _isAccessKey = true
        cppLogic.setLocationTextFromSSconf(_link, _nameField)
        currentWindowState(stateImportFile)
    }

    function _acceptKey() {
        var text = ss_conf_key.text
        if (!_keyPattern.test(text)) {
            ss_conf_key._isError = true
            return
        }
        _link = text
        _isAccessKey = true
        if (cppLogic.setLocationTextFromSSconf(_link, _nameField))
            currentWindowState(stateImportFile)
    }

    function _import() {
        var failed = _isAccessKey
                ? cppLogic.saveAccessKey(_link, _nameField.text)
                : cppLogic.copyConfigFile(_link, _nameField.text, _username_line.text, _password_line.text)
        if (failed)
            return
        currentWindowState(stateProfiles)
        _clearImport()
    }

    function _cancelImport() {
        currentWindowState(previousWindowState === stateProfiles ? stateProfiles : stateLoad)
        _clearImport()
    }

    function _openEdit(path) {
        _oldPath = path
        _needsCredentials = cppLogic.isAuthUserPass(path)
        if (_needsCredentials)
            cppLogic.readCredentials(path, _username_rename_line, _password_rename_line)
        var name = path.substring(path.lastIndexOf("/") + 1)
        var dot = name.indexOf(".")
        _config_rename_line.text = dot >= 0 ? name.substring(0, dot) : name
        currentWindowState(stateEditFile)
    }

    // A refused change keeps the page with what was typed.
    function _save() {
        if (!cppLogic.renameFile(_oldPath, _config_rename_line.text, _username_rename_line.text,
                                 _password_rename_line.text))
            return
        currentWindowState(stateProfiles)
        _clearEdit()
    }

    onVisibleChanged: if (visible) _showStart()
    Component.onCompleted: if (visible) _showStart()

    Connections {
        target: _profile_list
        function onCountChanged() {
            if (_profiles.visible)
                root.currentWindowState(_profile_list.count === 0 ? root.stateLoad : root.stateProfiles)
        }
    }

    Platform.FileDialog {
        id: _file_dialog
        objectName: "_file_dialog"
        title: qsTr("label.config.select_file")
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        nameFilters: ["(*.ovpn)"]
        onAccepted: root._onFileChosen(file)
    }

    // Load: an access key or a file.
    Rectangle {
        id: _load_files
        objectName: "_load_files"
        anchors.fill: parent
        visible: root.windowState === root.stateLoad
        color: StyleSheet.mainColorUI9

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 16
            spacing: 0

            Item {
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                ImageButton {
                    objectName: "_load_back_button"
                    enabled: _profile_list.count > 0
                    _sourceDefault: "qrc:/img/button_back_dafault.svg"
                    _sourcemDisabled: "qrc:/img/button_back_not_active.svg"
                    _sourcePressed: "qrc:/img/button_back_pressed.svg"
                    _sourceHover: "qrc:/img/button_back_hovered.svg"
                    onClicked: {
                        root.currentWindowState(root.stateProfiles)
                        ss_conf_key.text = ""
                    }
                }
            }
            ColumnSpacer { Layout.preferredHeight: 16; Layout.maximumHeight: 16 }

            TabBar {
                id: loadTabs
                objectName: "_load_tabs"
                Layout.fillWidth: true
                // The track is as tall as its tabs. The bar gives its tabs
                // its content height and centres any tab of a height of its
                // own on it, so the tabs take the bar's, not their own.
                implicitHeight: 30
                contentHeight: 30
                Layout.preferredHeight: 30
                Layout.maximumHeight: 30
                currentIndex: 0
                spacing: 0
                background: Rectangle { radius: 20; color: StyleSheet.mainColorUI8 }
                CustomTabButton {
                    objectName: "_url_button"
                    _buttonText: qsTr("label.config.url")
                }
                CustomTabButton {
                    objectName: "_upload_button"
                    _buttonText: qsTr("label.config.upload_file")
                }
            }
            ColumnSpacer { Layout.preferredHeight: 24; Layout.maximumHeight: 24 }

            // Access key.
            ColumnLayout {
                visible: loadTabs.currentIndex === 0
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: qsTr("label.config.find_key")
                    font: StyleSheet.font16pSemibold
                    color: StyleSheet.mainColorUI1
                    wrapMode: Text.WordWrap
                }
                ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10 }
                Text {
                    Layout.fillWidth: true
                    // The name goes where a catalogue's text asks for it.
                    readonly property string _raw: qsTr("label.config.start_ss")
                    text: _raw.indexOf("%1") >= 0 ? _raw.arg(APPLICATION_NAME) : _raw
                    font: StyleSheet.font14p
                    color: StyleSheet.mainColorUI2
                    wrapMode: Text.WordWrap
                }
                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("label.config.access_key")
                    font: StyleSheet.font14pSemibold
                    color: StyleSheet.mainColorUI1
                }
                ColumnSpacer { Layout.preferredHeight: 8; Layout.maximumHeight: 8 }
                CustomKeyTextField {
                    id: ss_conf_key
                    objectName: "ss_conf_key"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    placeholderText: "ssconf://access-key"
                    echoMode: TextInput.Normal
                    _isClicked: false
                    _defaultIcon: "qrc:/img/key.svg"
                    _toggledIcon: "qrc:/img/key.svg"
                    property bool _stripping: false
                    onTextChanged: {
                        _isError = false
                        if (_stripping)
                            return
                        var stripped = text.replace(/\s/g, "")
                        if (stripped !== text) {
                            _stripping = true
                            text = stripped
                            _stripping = false
                        }
                    }
                    DropArea {
                        anchors.fill: parent
                        onDropped: {
                            if (drop.hasText) {
                                ss_conf_key.insert(ss_conf_key.cursorPosition, drop.text)
                                drop.accept()
                            }
                        }
                    }
                }
                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
                CustomButton {
                    id: next_button
                    objectName: "next_button"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    enabled: ss_conf_key.text.length > 0
                    text: qsTr("label.config.button_next")
                    onClicked: root._acceptKey()
                }
                ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10 }
                RefButton {
                    objectName: "fail_conn_link"
                    Layout.alignment: Qt.AlignHCenter
                    _fontPixelSize: 14
                    text: qsTr("warning.msg.fail_conn_to_server")
                    onClicked: cppLogic.timeZoneLink()
                }
            }

            // File.
            ColumnLayout {
                visible: loadTabs.currentIndex === 1
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: qsTr("label.config.drug_n_drop")
                    font: StyleSheet.font14p
                    color: StyleSheet.mainColorUI2
                    wrapMode: Text.WordWrap
                }
                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
                Rectangle {
                    objectName: "_drop_area"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 110
                    radius: 20
                    color: fileDrop.containsDrag ? StyleSheet.mainColorUI8 : StyleSheet.mainColorUI9
                    border.width: 1
                    border.color: StyleSheet.mainColorUI7
                    Image {
                        anchors.centerIn: parent
                        source: "qrc:/img/drag-and-drop.svg"
                        sourceSize: Qt.size(48, 48)
                    }
                    DropArea {
                        id: fileDrop
                        anchors.fill: parent
                        onDropped: {
                            root._dropOnLoad(drop.urls)
                            drop.accept()
                        }
                    }
                }
                ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
                CustomButton {
                    objectName: "_browse_button"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    text: qsTr("label.config.button.browse")
                    onClicked: _file_dialog.open()
                }
            }
            ColumnSpacer {}
        }
    }

    // Profiles: the cards.
    Rectangle {
        id: _profiles
        objectName: "_profiles"
        anchors.fill: parent
        visible: root.windowState === root.stateProfiles
        color: StyleSheet.mainColorUI9

        Text {
            id: profilesTitle
            x: 16
            y: 30
            width: parent.width - 32
            text: qsTr("label.config.profiles")
            font: StyleSheet.font16pSemibold
            color: StyleSheet.mainColorUI1
            wrapMode: Text.WordWrap
        }

        ListView {
            id: _profile_list
            objectName: "_profile_list"
            anchors.top: profilesTitle.bottom
            anchors.topMargin: 20
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            spacing: 10
            // Room for the "+" button below the last card (16 + 50 + 10), so
            // it never covers a card's buttons.
            bottomMargin: 76
            model: cppVpnFilesModel
            ScrollBar.vertical: ScrollBar {
                width: 4
                anchors.right: parent.right
                contentItem: Rectangle { implicitWidth: 4; radius: 2; color: StyleSheet.mainColorUI6 }
                background: Item {}
            }
            delegate: Item {
                width: _profile_list.width
                height: 150
                ProfileWidget {
                    objectName: "profile_card_" + index
                    width: _profile_list.width - 32
                    height: 150
                    x: 16
                    _name: model.fileName
                    _type: model.fileType
                    _status: model.connectionStatus
                    enabled: model.enableRole
                    readonly property string _path: model.filePath
                    onConnect: cppLogic.connectToVpn(_path)
                    onDisconnect: cppLogic.disconnectToVpn()
                    onCancel: cppLogic.disconnectToVpn()
                    onRemove: cppLogic.removeFile(_path)
                    onEdit: root._openEdit(_path)
                }
            }

            DropArea {
                anchors.fill: parent
                onDropped: {
                    root._dropOnList(drop.urls, drop.hasText ? drop.text : "")
                    drop.accept()
                }
            }
        }

        Item {
            width: 50
            height: 50
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 16
            anchors.bottomMargin: 16
            ImageButton {
                id: _add_button
                objectName: "_add_button"
                _sourceDefault: "qrc:/img/add_button_default.svg"
                _sourcemDisabled: "qrc:/img/add_button_disable.svg"
                _sourcePressed: "qrc:/img/add_button_pressed.svg"
                _sourceHover: "qrc:/img/add_button_hovered.svg"
                onClicked: root.currentWindowState(root.stateLoad)
            }
        }
    }

    // Import: the name, and the credentials a file asks for.
    Rectangle {
        id: _import_profile
        objectName: "_import_profile"
        anchors.fill: parent
        visible: root.windowState === root.stateImportFile
        color: StyleSheet.mainColorUI9

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 16
            spacing: 0

            Text {
                Layout.fillWidth: true
                text: qsTr("label.config.import_profile")
                font: StyleSheet.font16pSemibold
                color: StyleSheet.mainColorUI1
                wrapMode: Text.WordWrap
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
            CustomTextField {
                id: _nameField
                objectName: "accept_key"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.config.name_profile")
                validator: RegularExpressionValidator { regularExpression: root._namePattern }
            }
            ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10; visible: root._needsCredentials && !root._isAccessKey }
            // No filter on the credential fields: it would drop a whole paste unseen.
            // The hub checks a paste first, and refuses a login it cannot carry at
            // Next, each time with its reason.
            CustomTextField {
                id: _username_line
                objectName: "_username_line"
                _pasteCheck: root._checkPaste
                visible: root._needsCredentials && !root._isAccessKey
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.enter.username")
            }
            ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10; visible: _username_line.visible }
            CustomKeyTextField {
                id: _password_line
                objectName: "_password_line"
                _pasteCheck: root._checkPaste
                visible: _username_line.visible
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.enter.password")
            }
            ColumnSpacer {}
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                spacing: 10
                CustomButton {
                    objectName: "_import_cancel_button"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1  // the two buttons share the row equally
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    _colorBut: StyleSheet.mainColorUI7
                    _colorText: StyleSheet.mainColorUI3
                    _colorHoverText: StyleSheet.mainColorUI3
                    text: qsTr("action.cancel")
                    onClicked: root._cancelImport()
                }
                CustomButton {
                    id: yes_button
                    objectName: "yes_button"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1  // the two buttons share the row equally
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    enabled: _nameField.text.length > 0
                             && (!_username_line.visible
                                 || (_username_line.text.length > 0 && _password_line.text.length > 0))
                    text: qsTr("button.next")
                    onClicked: root._import()
                }
            }
        }
    }

    // Edit: rename and change the stored credentials.
    Rectangle {
        id: _edit_profile
        objectName: "_edit_profile"
        anchors.fill: parent
        visible: root.windowState === root.stateEditFile
        color: StyleSheet.mainColorUI9

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 16
            spacing: 0

            Text {
                Layout.fillWidth: true
                text: qsTr("label.edit.profile")
                font: StyleSheet.font16pSemibold
                color: StyleSheet.mainColorUI1
                wrapMode: Text.WordWrap
            }
            ColumnSpacer { Layout.preferredHeight: 20; Layout.maximumHeight: 20 }
            CustomTextField {
                id: _config_rename_line
                objectName: "_config_rename_line"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.config.rename_profile")
                validator: RegularExpressionValidator { regularExpression: root._namePattern }
            }
            ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10; visible: root._needsCredentials }
            // As on the import page; the hub refuses at Save.
            CustomTextField {
                id: _username_rename_line
                objectName: "_username_rename_line"
                _pasteCheck: root._checkPaste
                visible: root._needsCredentials
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.enter.username")
            }
            ColumnSpacer { Layout.preferredHeight: 10; Layout.maximumHeight: 10; visible: root._needsCredentials }
            CustomKeyTextField {
                id: _password_rename_line
                objectName: "_password_rename_line"
                _pasteCheck: root._checkPaste
                visible: root._needsCredentials
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                placeholderText: qsTr("label.enter.password")
            }
            ColumnSpacer {}
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                spacing: 10
                CustomButton {
                    objectName: "_edit_cancel_btn"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1  // the two buttons share the row equally
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    _colorBut: StyleSheet.mainColorUI7
                    _colorText: StyleSheet.mainColorUI3
                    _colorHoverText: StyleSheet.mainColorUI3
                    text: qsTr("action.cancel")
                    onClicked: {
                        root.currentWindowState(root.stateProfiles)
                        root._clearEdit()
                    }
                }
                CustomButton {
                    objectName: "_edit_save_btn"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1  // the two buttons share the row equally
                    Layout.preferredHeight: 50
                    _radius: 20
                    _fontPixelSize: 16
                    enabled: _config_rename_line.text.length > 0
                             && (!root._needsCredentials
                                 || (_username_rename_line.text.length > 0 && _password_rename_line.text.length > 0))
                    text: qsTr("label.config.button.save")
                    onClicked: root._save()
                }
            }
        }
    }
}
