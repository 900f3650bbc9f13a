import QtQuick
import QtQuick.Layouts
import Quorvdesk

// The "加速" tab: settings button, the connect button and the account and traffic panel.
Item {
    id: home
    required property AppPageViewModel shell
    readonly property HomeViewModel page: shell.homePage
    signal snackBar(string message, color background, int durationMs)
    signal settingsRequested(var onClosed)

    Connections {
        target: home.page
        function onSnackBarRequested(message) { home.snackBar(message, "transparent", 0) }
        // A successful save renews the traffic panel.
        function onSettingsRequested() {
            home.settingsRequested(saved => home.page.settingsClosed(saved === true))
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SafeAreaTop { Layout.fillWidth: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Item { Layout.fillWidth: true }
            SettingsIcon {
                objectName: "settingsIcon"
                iconColor: "#FF4A8C5C"
                hoverColor: Qt.rgba(0x4A / 255, 0x8C / 255, 0x5C / 255, 0.1)
                onTap: home.page.openSettings()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConnectionAnimation {
                objectName: "connectButton"
                anchors.centerIn: parent
                size: home.width * 0.6
                isConnected: home.page.isConnected
                isProcessing: home.page.isProcessing
                isDisconnecting: home.page.isDisconnecting
                onTap: home.page.toggleVpn()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            implicitHeight: panelLoader.implicitHeight
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.15)

            Loader {
                id: panelLoader
                objectName: "trafficPanelLoader"
                readonly property int key: home.page.trafficPanelKey
                anchors.left: parent.left
                anchors.right: parent.right
                onKeyChanged: {
                    active = false
                    active = true
                }
                sourceComponent: TrafficPanel {
                    shell: home.shell
                    onSnackBar: (message, background, durationMs) =>
                                home.snackBar(message, background, durationMs)
                    onSettingsRequested: onClosed => home.settingsRequested(onClosed)
                }
            }
        }
    }
}
