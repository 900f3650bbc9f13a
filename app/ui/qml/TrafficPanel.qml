import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Quorvdesk

// The account (prompt, loading row or details) and the traffic totals.
Item {
    id: panel
    objectName: "trafficPanel"
    required property AppPageViewModel shell
    readonly property TrafficPanelViewModel model: shell.createTrafficPanel(panel)
    signal snackBar(string message, color background, int durationMs)
    signal settingsRequested(var onClosed)

    implicitHeight: content.implicitHeight + 32
    // Spinners turn only while the panel can be seen.
    // Icons are drawn into multisampled textures where a GPU draws them.
    readonly property bool multisampled: GraphicsInfo.api !== GraphicsInfo.Software
                                         && GraphicsInfo.api !== GraphicsInfo.Unknown
    readonly property bool onScreen: panel.visible && exposure.exposed
                                     && Window.visibility !== Window.Minimized

    WindowExposure {
        id: exposure
        window: panel.Window.window
    }

    // The totals are read only while they can be seen.
    Binding {
        target: panel.model
        property: "onScreen"
        value: panel.onScreen
    }

    Connections {
        target: panel.model
        function onSnackBarRequested(message, background, durationMs) {
            panel.snackBar(message, background, durationMs)
        }
        function onSettingsRequested() {
            const model = panel.model
            panel.settingsRequested(() => model.settingsClosed())
        }
    }

    // Where the keyboard is.
    component FocusFrame: Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 8
        color: "transparent"
        border.color: "white"
        border.width: 2
    }

    component InfoItem: Column {
        property string caption
        property string value
        property color valueColor: "white"
        property string valueObjectName
        spacing: 2
        Text {
            text: parent.caption
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 12
        }
        Text {
            objectName: parent.valueObjectName
            width: parent.width
            text: parent.value
            color: parent.valueColor
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        // The configuration prompt.
        Item {
            id: prompt
            objectName: "configPrompt"
            visible: panel.model.accountView === TrafficPanelViewModel.Prompt
            Layout.fillWidth: true
            implicitHeight: 36
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: promptText.text
            Accessible.onPressAction: panel.model.openSettings()
            Keys.onReturnPressed: panel.model.openSettings()
            Keys.onEnterPressed: panel.model.openSettings()
            Keys.onSpacePressed: panel.model.openSettings()
            FocusFrame { visible: prompt.activeFocus }
            Row {
                anchors.centerIn: parent
                spacing: 8
                Text { text: "⚠"; color: "#FFFFC107"; font.pixelSize: 18 }
                Text {
                    id: promptText
                    text: "请配置用户名和密码"
                    color: "white"
                    font.pixelSize: 15
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text { text: "›"; color: "white"; font.pixelSize: 18 }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: panel.model.openSettings()
            }
        }

        // The loading row.
        Row {
            objectName: "loadingRow"
            visible: panel.model.accountView === TrafficPanelViewModel.Loading
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Spinner {
                width: 20
                height: 20
                running: parent.visible && panel.onScreen
            }
            Text { text: "获取用户信息中..."; color: "white"; font.pixelSize: 14 }
        }

        // The details.
        ColumnLayout {
            objectName: "accountDetails"
            visible: panel.model.accountView === TrafficPanelViewModel.Details
            Layout.fillWidth: true
            spacing: 10

            InfoItem {
                Layout.fillWidth: true
                caption: "用户账号"
                value: panel.model.username
                valueObjectName: "usernameText"
            }
            RowLayout {
                Layout.fillWidth: true
                InfoItem {
                    Layout.fillWidth: true
                    caption: "到期时间"
                    value: panel.model.expirationDisplay
                    valueColor: panel.model.expirationWarning ? "red" : "white"
                    valueObjectName: "expirationText"
                }
                Rectangle {
                    id: refreshButton
                    objectName: "refreshButton"
                    width: 32
                    height: 32
                    radius: 8
                    color: Qt.rgba(1, 1, 1, 0.2)
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: "刷新用户信息"
                    Accessible.onPressAction: panel.model.refresh()
                    Keys.onReturnPressed: panel.model.refresh()
                    Keys.onEnterPressed: panel.model.refresh()
                    Keys.onSpacePressed: panel.model.refresh()
                    FocusFrame { visible: refreshButton.activeFocus }
                    Spinner {
                        anchors.fill: parent
                        anchors.margins: 4
                        visible: panel.model.isLoading
                        running: visible && panel.onScreen
                    }
                    // Drawn at twice its size into a multisampled texture: smooth on a GPU.
                    Shape {
                        anchors.centerIn: parent
                        width: 36
                        height: 36
                        scale: 0.5
                        visible: !panel.model.isLoading
                        layer.enabled: panel.multisampled
                        layer.samples: 4
                        layer.smooth: true
                        ShapePath {
                            strokeColor: "white"
                            strokeWidth: 4
                            fillColor: "transparent"
                            scale: Qt.size(2, 2)
                            PathSvg { path: "M 15.5 5 A 7 7 0 1 0 16 12 M 15.5 1 L 15.5 5 L 11.5 5" }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !panel.model.isLoading
                        onClicked: panel.model.refresh()
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(1, 1, 1, 0.3)
        }

        // The traffic section.
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Column {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "↑ 上行流量"
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 13
                }
                Text {
                    objectName: "uploadText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: panel.model.uploadText
                    color: "white"
                    font.pixelSize: 17
                    font.bold: true
                }
            }
            Rectangle {
                width: 1
                Layout.fillHeight: true
                color: Qt.rgba(1, 1, 1, 0.3)
            }
            Column {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "↓ 下行流量"
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 13
                }
                Text {
                    objectName: "downloadText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: panel.model.downloadText
                    color: "white"
                    font.pixelSize: 17
                    font.bold: true
                }
            }
        }
    }
}
