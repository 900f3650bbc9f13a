import QtQuick
import QtQuick.Controls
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
            objectName: "configPrompt"
            visible: panel.model.accountView === TrafficPanelViewModel.Prompt
            Layout.fillWidth: true
            implicitHeight: 36
            Row {
                anchors.centerIn: parent
                spacing: 8
                Text { text: "⚠"; color: "#FFFFC107"; font.pixelSize: 18 }
                Text {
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
            BusyIndicator { width: 20; height: 20; running: parent.visible }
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
                    objectName: "refreshButton"
                    width: 32
                    height: 32
                    radius: 8
                    color: Qt.rgba(1, 1, 1, 0.2)
                    BusyIndicator {
                        anchors.fill: parent
                        anchors.margins: 4
                        visible: panel.model.isLoading
                        running: visible
                    }
                    Shape {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        visible: !panel.model.isLoading
                        ShapePath {
                            strokeColor: "white"
                            strokeWidth: 2
                            fillColor: "transparent"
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
