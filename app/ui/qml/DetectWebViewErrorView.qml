import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Quorvdesk

// The web view's two error faces: the web engine is missing, or the page could not be shown.
Item {
    id: errorView
    objectName: "detectErrorView"
    property string errorMessage
    property bool isCompatibilityIssue: false
    property string hint
    signal retry()
    signal forceRetry()
    signal copyError()
    signal openInBrowser()

    readonly property color tone: isCompatibilityIssue ? Theme.warning : Theme.error

    readonly property string refreshIcon: "M 15 9 A 6 6 0 1 1 13 4.5 M 13 1 L 13 4.5 L 16.5 4.5"
    readonly property string browserIcon: "M 9 2 A 7 7 0 1 1 8.99 2 M 2 9 L 16 9 "
                                          + "M 9 2 Q 5 9 9 16 M 9 2 Q 13 9 9 16"
    readonly property string copyIcon: "M 6 6 L 15 6 L 15 16 L 6 16 Z M 3 12 L 3 2 L 12 2"

    // Opaque: the shell's curved background must not show through the texts.
    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12

        Shape {
            objectName: "detectErrorIcon"
            Layout.alignment: Qt.AlignHCenter
            width: 80
            height: 80
            ShapePath {
                strokeColor: errorView.tone
                strokeWidth: 5
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                // A device outline, or a circle with an exclamation mark.
                PathSvg {
                    path: errorView.isCompatibilityIssue
                          ? "M 24 6 L 56 6 Q 60 6 60 10 L 60 70 Q 60 74 56 74 L 24 74 "
                            + "Q 20 74 20 70 L 20 10 Q 20 6 24 6 Z M 36 64 L 44 64"
                          : "M 40 6 A 34 34 0 1 1 39.99 6 M 40 22 L 40 46 M 40 57 L 40 58"
                }
            }
        }
        Text {
            objectName: "detectErrorTitle"
            Layout.alignment: Qt.AlignHCenter
            text: errorView.isCompatibilityIssue ? "WebView兼容性问题" : "WebView加载失败"
            color: errorView.tone
            font.pixelSize: Theme.fontHeading
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "detectErrorMessage"
            Layout.fillWidth: true
            text: errorView.errorMessage
            color: Theme.mutedText
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "detectErrorHint"
            Layout.fillWidth: true
            visible: errorView.isCompatibilityIssue
            text: errorView.hint
            color: Theme.hint
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
        }

        // Compatibility: browser first, then check again and copy.
        ActionButton {
            objectName: "openInBrowserButton"
            visible: errorView.isCompatibilityIssue
            Layout.fillWidth: true
            text: "使用本地浏览器打开"
            tint: Theme.link
            filled: true
            iconPath: errorView.browserIcon
            onClicked: errorView.openInBrowser()
        }
        RowLayout {
            visible: errorView.isCompatibilityIssue
            Layout.fillWidth: true
            spacing: 12
            ActionButton {
                objectName: "forceRetryButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "重新检测"
                iconPath: errorView.refreshIcon
                onClicked: errorView.forceRetry()
            }
            ActionButton {
                objectName: "copyInfoButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "复制信息"
                iconPath: errorView.copyIcon
                onClicked: errorView.copyError()
            }
        }

        // Load failure: retry and browser, then copy.
        RowLayout {
            visible: !errorView.isCompatibilityIssue
            Layout.fillWidth: true
            spacing: 12
            ActionButton {
                objectName: "retryButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "重试"
                iconPath: errorView.refreshIcon
                onClicked: errorView.retry()
            }
            ActionButton {
                objectName: "openInBrowserFallbackButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "使用浏览器打开"
                iconPath: errorView.browserIcon
                onClicked: errorView.openInBrowser()
            }
        }
        ActionButton {
            objectName: "copyErrorButton"
            visible: !errorView.isCompatibilityIssue
            Layout.fillWidth: true
            text: "复制错误信息"
            iconPath: errorView.copyIcon
            onClicked: errorView.copyError()
        }
    }
}
