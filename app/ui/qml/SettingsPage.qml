import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

    color: Theme.page
    focus: true
    // Escape and back leave the page, but not from under a progress dialog.
    Keys.onEscapePressed: page.leave()
    Keys.onBackPressed: page.leave()

    function leave() {
        if (!page.model.progressDialogVisible)
            page.model.back()
    }

    // A dialog gives the keyboard back to where it was when the dialog opened.
    property Item focusBeforeDialog: null
    function rememberFocus() {
        page.focusBeforeDialog = page.Window.activeFocusItem
    }
    function restoreFocus() {
        const before = page.focusBeforeDialog
        page.focusBeforeDialog = null
        if (before && before.visible && before.enabled)
            before.forceActiveFocus(before.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
        else
            page.forceActiveFocus()
    }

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
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            Text {
                text: card.title
                font.pixelSize: Theme.fontLabel
                font.bold: true
                color: Theme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 8
            }
        }
    }

    component Caption: Text {
        font.pixelSize: Theme.fontBody
        color: Theme.secondaryText
    }

    // A white field with a thin grey border that turns green while it is being typed in.
    component FieldBackground: Rectangle {
        property bool active: false
        implicitHeight: 40
        radius: Theme.radiusSmall
        color: Theme.surface
        border.color: active ? Theme.darkGreen : Theme.fieldBorder
        border.width: active ? 2 : 1
    }

    component Field: TextField {
        id: field
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        leftPadding: 10
        font.pixelSize: Theme.fontBody
        color: Theme.text
        placeholderTextColor: Theme.hint
        selectionColor: Theme.lightGreen
        selectedTextColor: Theme.text
        Accessible.name: placeholderText
        background: FieldBackground { active: field.activeFocus }
    }

    // The style's dialog is a tight grey panel with a small title; these read as the page's cards.
    component DialogTitle: Text {
        required property Dialog dialog
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 20
        bottomPadding: 4
        font.pixelSize: Theme.fontHeading
        font.bold: true
        color: Theme.text
    }

    component DialogBackground: Rectangle {
        radius: Theme.radiusCard
        color: Theme.surface
    }

    // The dialog's buttons, right-aligned in the order they are declared.
    component DialogButtons: Item {
        default property alias buttons: row.data
        implicitHeight: row.implicitHeight + 20
        RowLayout {
            id: row
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
        }
    }

    component FieldError: Text {
        visible: text.length > 0
        font.pixelSize: Theme.fontCaption
        color: Theme.fieldError
    }

    // The app bar: back, title and "保存".
    Rectangle {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        color: Theme.darkGreen

        BackButton {
            id: backButton
            objectName: "settingsBackButton"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconColor: Theme.textOnGreen
            hoverColor: Theme.hoverOnGreen
            onClicked: page.leave()
        }
        Text {
            anchors.left: backButton.right
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: "设置"
            color: Theme.textOnGreen
            font.pixelSize: Theme.fontTitle
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextButton {
            objectName: "saveButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "保存"
            textColor: Theme.textOnGreen
            hoverColor: Theme.hoverOnGreen
            fontSize: Theme.fontLabel
            enabled: !page.model.isLoading && !page.model.isImporting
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
        id: flickable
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
                Field {
                    objectName: "usernameField"
                    placeholderText: "请输入用户名"
                    text: page.model.username
                    onTextEdited: page.model.username = text
                    Accessible.name: "用户名"
                }
                FieldError {
                    objectName: "usernameError"
                    text: page.model.usernameError
                }
                Caption { text: "密码" }
                Field {
                    objectName: "passwordField"
                    placeholderText: "请输入密码"
                    echoMode: page.model.showPassword ? TextInput.Normal : TextInput.Password
                    rightPadding: eyeButton.width + 8
                    text: page.model.password
                    onTextEdited: page.model.password = text
                    Accessible.name: "密码"

                    // Open eye while the password shows, crossed-out eye while hidden.
                    IconButton {
                        id: eyeButton
                        objectName: "eyeButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        text: page.model.showPassword ? "隐藏密码" : "显示密码"
                        iconColor: Theme.mutedText
                        strokeWidth: 1.8
                        path: "M 2 12 Q 12 3 22 12 Q 12 21 2 12 Z M 15 12 A 3 3 0 1 1 14.99 12"
                              + (page.model.showPassword ? "" : " M 4 20 L 20 4")
                        onClicked: page.model.showPassword = !page.model.showPassword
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
                    GreenSwitch {
                        objectName: "ipv6Switch"
                        Accessible.name: "开启 IPv6"
                        checked: page.model.enableIpv6
                        onToggled: page.model.enableIpv6 = checked
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Caption { text: "规则下载出口"; Layout.fillWidth: true }
                    ComboBox {
                        id: detourChoice
                        objectName: "detourChoice"
                        Layout.preferredWidth: 120
                        Layout.preferredHeight: 40
                        font.pixelSize: Theme.fontBody
                        textRole: "text"
                        valueRole: "value"
                        model: [{ text: "直连", value: "direct" }, { text: "代理", value: "proxy" }]
                        currentIndex: page.model.ruleDownloadDetour === "proxy" ? 1 : 0
                        onActivated: page.model.ruleDownloadDetour = currentValue
                        Accessible.name: "规则下载出口"
                        palette.text: Theme.text
                        palette.buttonText: Theme.text
                        background: FieldBackground {
                            implicitWidth: 120
                            active: detourChoice.visualFocus || detourChoice.popup.visible
                        }
                        delegate: ItemDelegate {
                            id: entry
                            required property var modelData
                            required property int index
                            width: detourChoice.width
                            text: modelData.text
                            highlighted: detourChoice.highlightedIndex === index
                            font.pixelSize: Theme.fontBody
                            font.bold: detourChoice.currentIndex === index
                            contentItem: Text {
                                text: entry.text
                                font: entry.font
                                color: Theme.text
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                color: entry.highlighted || entry.down ? Theme.paleGreen
                                                                       : Theme.surface
                            }
                        }
                    }
                }
            }

            ActionButton {
                objectName: "importButton"
                Layout.fillWidth: true
                implicitHeight: 48
                radius: Theme.radiusButton
                text: "一键导入"
                filled: true
                fontSize: Theme.fontLabel
                // A download arrow.
                iconPath: "M 9 2 L 9 12 M 4 8 L 9 13 L 14 8 M 2 16 L 16 16"
                enabled: !page.model.isLoading && !page.model.isImporting
                onClicked: page.model.showImportDialog()
            }

            // Five taps open the log page; the keyboard reaches it too.
            Text {
                id: versionText
                objectName: "versionText"
                Layout.alignment: Qt.AlignHCenter
                text: "版本号: " + page.model.appVersion
                color: Theme.hint
                font.pixelSize: 13
                activeFocusOnTab: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.onPressAction: page.model.tapVersion()
                Keys.onReturnPressed: page.model.tapVersion()
                Keys.onEnterPressed: page.model.tapVersion()
                Keys.onSpacePressed: page.model.tapVersion()
                FocusRing { shown: versionText.activeFocus; radius: 4 }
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
        focus: true
        title: "一键导入"
        padding: 24
        topPadding: 16
        bottomPadding: 8
        header: DialogTitle { dialog: importDialog }
        background: DialogBackground {}
        onAboutToShow: page.rememberFocus()
        onOpened: importField.forceActiveFocus()
        onClosed: page.restoreFocus()
        onAccepted: page.model.submitImport(importField.text)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8
            Caption { text: "导入字符串" }
            // Two to four lines; a longer string scrolls inside its frame.
            ScrollView {
                id: importScroll
                objectName: "importScroll"
                readonly property real lineHeight: importField.font.pixelSize * 1.4
                readonly property real frame: importField.topPadding + importField.bottomPadding
                Layout.fillWidth: true
                Layout.minimumHeight: 2 * lineHeight + frame
                Layout.maximumHeight: 4 * lineHeight + frame
                Layout.preferredHeight: importField.implicitHeight
                clip: true
                background: FieldBackground { active: importField.activeFocus }
                TextArea {
                    id: importField
                    objectName: "importField"
                    placeholderText: "sdwan://"
                    placeholderTextColor: Theme.hint
                    color: Theme.text
                    selectionColor: Theme.lightGreen
                    selectedTextColor: Theme.text
                    font.pixelSize: Theme.fontBody
                    wrapMode: TextEdit.WrapAnywhere
                    text: page.model.importText
                    onTextChanged: page.model.importText = text
                    background: null
                    Accessible.name: "导入字符串"
                    // The string is one token: Tab moves on instead of typing a tab.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: importCancelButton
                }
            }
        }

        footer: DialogButtons {
            TextButton {
                id: importCancelButton
                objectName: "importCancelButton"
                text: "取消"
                onClicked: importDialog.reject()
            }
            TextButton {
                objectName: "importConfirmButton"
                text: "导入"
                onClicked: importDialog.accept()
            }
        }
    }

    Popup {
        objectName: "progressDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        visible: page.model.progressDialogVisible
        background: Rectangle { radius: 8; color: Theme.surface }
        contentItem: BusyIndicator {
            running: true
            palette.dark: Theme.darkGreen
            Accessible.name: "请稍候"
        }
    }

    Dialog {
        id: errorDialog
        objectName: "errorDialog"
        property string message
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 320
        modal: true
        focus: true
        title: "提示"
        padding: 24
        topPadding: 16
        bottomPadding: 8
        header: DialogTitle { dialog: errorDialog }
        background: DialogBackground {}
        onAboutToShow: page.rememberFocus()
        onOpened: errorOkButton.forceActiveFocus(Qt.TabFocusReason)
        onClosed: page.restoreFocus()
        Text {
            objectName: "errorDialogText"
            width: parent.width
            text: errorDialog.message
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontBody
            color: Theme.text
        }
        footer: DialogButtons {
            TextButton {
                id: errorOkButton
                text: "确定"
                onClicked: errorDialog.accept()
            }
        }
    }
}
