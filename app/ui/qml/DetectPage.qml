import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvdesk

// "检测": the IP-check site in a web view while the VPN is up and this tab shows; otherwise a
// card that connects.
Item {
    id: detect
    required property AppPageViewModel shell
    property bool isActive: false
    readonly property DetectPageViewModel page: shell.detectPage
    signal snackBar(string message, color background, int durationMs)
    signal settingsRequested(var onClosed)

    onIsActiveChanged: detect.page.isActive = detect.isActive
    Component.onCompleted: detect.page.isActive = detect.isActive

    Connections {
        target: detect.page
        function onSnackBarRequested(message, background, durationMs) {
            detect.snackBar(message, background, durationMs)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SafeAreaTop { Layout.fillWidth: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Text {
                Layout.leftMargin: 12
                text: "检测"
                font.pixelSize: 20
                color: "#FF4A8C5C"
            }
            Item { Layout.fillWidth: true }
            SiteSelectIcon {
                objectName: "siteSelectIcon"
                iconColor: "#FF4A8C5C"
                hoverColor: Qt.rgba(0x4A / 255, 0x8C / 255, 0x5C / 255, 0.1)
                onTap: siteMenu.open()
            }
            SettingsIcon {
                objectName: "detectSettingsIcon"
                iconColor: "#FF4A8C5C"
                hoverColor: Qt.rgba(0x4A / 255, 0x8C / 255, 0x5C / 255, 0.1)
                onTap: detect.settingsRequested(null)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "detectInactiveText"
                anchors.centerIn: parent
                visible: detect.page.isConnected && !detect.page.isActive
                text: "切换到此页面后加载"
                color: "#FF666666"
                font.pixelSize: 14
            }

            Loader {
                objectName: "detectWebViewLoader"
                anchors.fill: parent
                active: detect.page.showsWebView
                sourceComponent: DetectWebView {
                    id: webView
                    model: detect.page.createWebView(webView)
                    site: detect.page.selectedSite
                    onSnackBar: (message, background, durationMs) =>
                                detect.snackBar(message, background, durationMs)
                }
            }

            Rectangle {
                objectName: "detectConnectCard"
                anchors.centerIn: parent
                visible: !detect.page.isConnected
                width: parent.width - 48
                height: card.implicitHeight + 48
                radius: 16
                color: "white"
                border.color: "#FFE0E0E0"

                ColumnLayout {
                    id: card
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 16

                    ConnectionAnimation {
                        Layout.alignment: Qt.AlignHCenter
                        size: 190
                        tappable: false
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "检测服务需要在 VPN 激活后运行"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: "#FF333333"
                    }
                    Button {
                        objectName: "detectConnectButton"
                        Layout.fillWidth: true
                        implicitHeight: 44
                        enabled: !detect.page.isConnecting
                        onClicked: detect.page.connectVpn()
                        background: Rectangle {
                            radius: 10
                            color: parent.enabled ? "#FF4A8C5C" : "#FFBDBDBD"
                        }
                        contentItem: Item {
                            implicitHeight: 24
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                visible: detect.page.isConnecting
                                running: visible
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: !detect.page.isConnecting
                                text: "连接网络代理"
                                color: "white"
                                font.pixelSize: 16
                            }
                        }
                    }
                }
            }
        }
    }

    SiteSelectionMenu {
        id: siteMenu
        parent: Overlay.overlay
        rows: detect.page.siteMenu
        onSelected: site => detect.page.selectSite(site)
    }
}
