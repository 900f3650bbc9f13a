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
                font.pixelSize: Theme.fontTitle
                color: Theme.darkGreen
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            SiteSelectIcon {
                id: siteIcon
                objectName: "siteSelectIcon"
                iconColor: Theme.darkGreen
                hoverColor: Theme.hoverOnLight
                onTap: {
                    siteMenu.returnFocus = siteIcon.visualFocus
                    siteMenu.open()
                }
            }
            SettingsIcon {
                objectName: "detectSettingsIcon"
                iconColor: Theme.darkGreen
                hoverColor: Theme.hoverOnLight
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
                color: Theme.secondaryText
                font.pixelSize: Theme.fontBody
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
                radius: Theme.radiusSheet
                color: Theme.surface
                border.color: Theme.border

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
                        color: Theme.text
                    }
                    ActionButton {
                        objectName: "detectConnectButton"
                        Layout.fillWidth: true
                        radius: Theme.radiusButton
                        text: "连接网络代理"
                        filled: true
                        fontSize: Theme.fontLabel
                        busy: detect.page.isConnecting
                        enabled: !detect.page.isConnecting
                        onClicked: detect.page.connectVpn()
                    }
                }
            }
        }
    }

    SiteSelectionMenu {
        id: siteMenu
        // The globe button had the keyboard: it gets it back when the sheet closes.
        property bool returnFocus: false
        parent: Overlay.overlay
        rows: detect.page.siteMenu
        onSelected: site => detect.page.selectSite(site)
        onClosed: {
            if (returnFocus)
                siteIcon.forceActiveFocus(Qt.TabFocusReason)
            returnFocus = false
        }
    }
}
