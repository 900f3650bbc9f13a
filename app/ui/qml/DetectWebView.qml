import QtQuick
import Quorvdesk

// The embedded IP-check view: loading faces, the web page with its overlay, or an error face.
Item {
    id: view
    objectName: "detectWebView"
    required property DetectWebViewModel model
    property int site: 0
    signal snackBar(string message, color background, int durationMs)

    onSiteChanged: view.model.setSite(view.site)
    // The checks start once the view is on screen.
    Component.onCompleted: Qt.callLater(() => view.model.start())

    Connections {
        target: view.model
        function onSnackBarRequested(message, background, durationMs) {
            view.snackBar(message, background, durationMs)
        }
    }

    // The web page lives as long as the model's controller.
    Loader {
        id: pageLoader
        anchors.fill: parent
        readonly property QtObject controller: view.model.controller
        visible: !view.model.hasError
        onControllerChanged: {
            if (controller === null)
                setSource("")
            else
                setSource("DetectWebPage.qml", { controller: controller })
        }
    }

    DetectWebViewLoadingView {
        objectName: "detectInitialising"
        anchors.fill: parent
        visible: !view.model.hasError && view.model.controller === null
        text: "正在初始化WebView..."
        background: "white"
    }

    DetectWebViewLoadingView {
        objectName: "detectSiteLoading"
        anchors.fill: parent
        visible: !view.model.hasError && view.model.controller !== null && view.model.isLoading
        text: "正在加载检测站点..."
        background: Qt.rgba(1, 1, 1, 0.8)
    }

    DetectWebViewErrorView {
        anchors.fill: parent
        visible: view.model.hasError
        errorMessage: view.model.errorMessage
        isCompatibilityIssue: view.model.isCompatibilityIssue
        hint: view.model.downloadHint
        onRetry: view.model.retry()
        onForceRetry: view.model.forceRetry()
        onCopyError: view.model.copyError()
        onOpenInBrowser: view.model.openInExternalBrowser()
    }
}
