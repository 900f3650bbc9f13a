import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Quorvdesk

// "设置": the account, the network options, the one-string import and the version line.
Rectangle {
    id: page
    objectName: "settingsPage"
    required property AppPageViewModel shell
    readonly property SettingsViewModel model: shell.createSettingsPage(page)
    // The page is done; saved is true after a successful save or import.
    signal finished(bool saved)
    signal logViewerRequested()
    signal snackBar(string message, color background, int durationMs)

    readonly property color accent: "#FF4A8C5C"

    color: "#FFF5F5F5"
    focus: true
    Keys.onEscapePressed: page.model.back()
    Keys.onBackPressed: page.model.back()

    Connections {
        target: page.model
        function onClosed(saved) { page.finished(saved) }
        function onSnackBarRequested(message, background, durationMs) {
            page.snackBar(message, background, durationMs)
        }
        function onErrorDialogRequested(message) {
            errorDialog.message = message
            errorDialog.open()
        }
        function onImportDialogRequested() { importDialog.open() }
        function onLogViewerRequested() { page.logViewerRequested() }
    }

    component Card: Rectangle {
        id: card
        property string title
        default property alias content: body.data
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 32
        radius: 12
        color: "white"
        border.color: "#FFE0E0E0"
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            Text {
                text: card.title
                font.pixelSize: 16
                font.bold: true
                color: "#FF333333"
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 8
            }
        }
    }

    component Caption: Text {
        font.pixelSize: 14
        color: "#FF666666"
    }

    // The style's dialog is a tight grey panel with a small title; these read as the page's cards.
    component DialogTitle: Text {
        required property Dialog dialog
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 20
        bottomPadding: 4
        font.pixelSize: 18
        font.bold: true
        color: "#FF333333"
    }

    component DialogBackground: Rectangle {
        radius: 12
        color: "white"
    }

    component DialogButtons: DialogButtonBox {
        leftPadding: 16
        rightPadding: 16
        bottomPadding: 12
        palette.buttonText: page.accent
        font.pixelSize: 15
        background: Item {}
    }

    component FieldError: Text {
        visible: text.length > 0
        font.pixelSize: 12
        color: "#FFD32F2F"
    }

    // The app bar: back, title and "保存".
    Rectangle {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        color: page.accent

        ToolButton {
            id: backButton
            objectName: "settingsBackButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Text {
                text: "‹"
                color: "white"
                font.pixelSize: 30
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.model.back()
        }
        Text {
            anchors.left: backButton.right
            anchors.verticalCenter: parent.verticalCenter
            text: "设置"
            color: "white"
            font.pixelSize: 20
        }
        ToolButton {
            objectName: "saveButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            enabled: !page.model.isLoading && !page.model.isImporting
            contentItem: Text {
                text: "保存"
                color: parent.enabled ? "white" : Qt.rgba(1, 1, 1, 0.5)
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.model.save()
        }
    }

    BusyIndicator {
        objectName: "settingsLoading"
        anchors.centerIn: parent
        visible: page.model.isLoading
        running: visible
    }

    Flickable {
        objectName: "settingsForm"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !page.model.isLoading
        contentHeight: form.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            Card {
                title: "账户信息"
                Caption { text: "用户名" }
                TextField {
                    objectName: "usernameField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    leftPadding: 10
                    placeholderText: "请输入用户名"
                    text: page.model.username
                    onTextEdited: page.model.username = text
                }
                FieldError {
                    objectName: "usernameError"
                    text: page.model.usernameError
                }
                Caption { text: "密码" }
                TextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    leftPadding: 10
                    placeholderText: "请输入密码"
                    echoMode: page.model.showPassword ? TextInput.Normal : TextInput.Password
                    rightPadding: eyeButton.width + 8
                    text: page.model.password
                    onTextEdited: page.model.password = text

                    // Open eye while the password shows, crossed-out eye while hidden.
                    ToolButton {
                        id: eyeButton
                        objectName: "eyeButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        onClicked: page.model.showPassword = !page.model.showPassword
                        contentItem: Shape {
                            width: 22
                            height: 22
                            ShapePath {
                                strokeColor: "#FF757575"
                                strokeWidth: 1.8
                                fillColor: "transparent"
                                PathSvg {
                                    path: "M 2 11 Q 11 2 20 11 Q 11 20 2 11 Z "
                                          + "M 14 11 A 3 3 0 1 1 13.99 11"
                                }
                            }
                            ShapePath {
                                strokeColor: page.model.showPassword ? "transparent" : "#FF757575"
                                strokeWidth: 1.8
                                capStyle: ShapePath.RoundCap
                                startX: 3; startY: 19
                                PathLine { x: 19; y: 3 }
                            }
                        }
                    }
                }
                FieldError {
                    objectName: "passwordError"
                    text: page.model.passwordError
                }
            }

            Card {
                title: "网络设置"
                RowLayout {
                    Layout.fillWidth: true
                    Caption { text: "开启 IPv6"; Layout.fillWidth: true }
                    Switch {
                        objectName: "ipv6Switch"
                        checked: page.model.enableIpv6
                        onToggled: page.model.enableIpv6 = checked
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Caption { text: "规则下载出口"; Layout.fillWidth: true }
                    ComboBox {
                        objectName: "detourChoice"
                        Layout.preferredWidth: 120
                        Layout.preferredHeight: 36
                        font.pixelSize: 14
                        textRole: "text"
                        valueRole: "value"
                        model: [{ text: "直连", value: "direct" }, { text: "代理", value: "proxy" }]
                        currentIndex: page.model.ruleDownloadDetour === "proxy" ? 1 : 0
                        onActivated: page.model.ruleDownloadDetour = currentValue
                    }
                }
            }

            Button {
                objectName: "importButton"
                Layout.fillWidth: true
                implicitHeight: 48
                enabled: !page.model.isLoading && !page.model.isImporting
                onClicked: page.model.showImportDialog()
                background: Rectangle {
                    radius: 10
                    color: parent.enabled ? page.accent : "#FFBDBDBD"
                }
                // A Control sizes its content item to the button: the row is centred inside it.
                contentItem: Item {
                    implicitWidth: importRow.implicitWidth
                    implicitHeight: importRow.implicitHeight
                    Row {
                        id: importRow
                        spacing: 8
                        anchors.centerIn: parent
                        // A download arrow.
                        Shape {
                            width: 18
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                            ShapePath {
                                strokeColor: "white"
                                strokeWidth: 2
                                fillColor: "transparent"
                                capStyle: ShapePath.RoundCap
                                PathSvg { path: "M 9 2 L 9 12 M 4 8 L 9 13 L 14 8 M 2 16 L 16 16" }
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "一键导入"
                            color: "white"
                            font.pixelSize: 16
                        }
                    }
                }
            }

            Text {
                objectName: "versionText"
                Layout.alignment: Qt.AlignHCenter
                text: "版本号: " + page.model.appVersion
                color: "#FF999999"
                font.pixelSize: 13
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.model.tapVersion()
                }
            }
        }
    }

    Dialog {
        id: importDialog
        objectName: "importDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        modal: true
        title: "一键导入"
        padding: 24
        topPadding: 16
        bottomPadding: 8
        header: DialogTitle { dialog: importDialog }
        background: DialogBackground {}
        onOpened: importField.forceActiveFocus()
        onAccepted: page.model.submitImport(importField.text)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8
            Caption { text: "导入字符串" }
            TextArea {
                id: importField
                objectName: "importField"
                Layout.fillWidth: true
                placeholderText: "sdwan://"
                wrapMode: TextEdit.WrapAnywhere
                // Two to four lines.
                Layout.minimumHeight: 2 * font.pixelSize * 1.4 + topPadding + bottomPadding
                Layout.maximumHeight: 4 * font.pixelSize * 1.4 + topPadding + bottomPadding
                text: page.model.importText
                onTextChanged: page.model.importText = text
                background: Rectangle { border.color: "#FFBDBDBD"; radius: 4 }
            }
        }

        footer: DialogButtons {
            Button {
                objectName: "importCancelButton"
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "importConfirmButton"
                text: "导入"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    Popup {
        objectName: "progressDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: page.model.progressDialogVisible
        background: Rectangle { radius: 8; color: "white" }
        contentItem: BusyIndicator { running: true }
    }

    Dialog {
        id: errorDialog
        objectName: "errorDialog"
        property string message
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 320
        modal: true
        title: "提示"
        padding: 24
        topPadding: 16
        bottomPadding: 8
        header: DialogTitle { dialog: errorDialog }
        background: DialogBackground {}
        Text {
            objectName: "errorDialogText"
            width: parent.width
            text: errorDialog.message
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        footer: DialogButtons {
            Button {
                text: "确定"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
