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

    // The web page lives as long as the model's controller. A page that cannot be made fails the
    // controller's initialisation at once, so the error face shows without a wait.
    Item {
        id: pageHolder
        anchors.fill: parent
        visible: !view.model.hasError
        property Item page: null
        readonly property QtObject controller: view.model.controller

        onControllerChanged: {
            if (page !== null) {
                page.destroy()
                page = null
            }
            if (controller === null)
                return
            const component = Qt.createComponent(view.model.pageScene)
            if (component.status !== Component.Ready) {
                controller.fail(component.errorString())
                return
            }
            const made = component.createObject(pageHolder, { controller: controller })
            if (made === null) {
                controller.fail("无法创建网页视图")
                return
            }
            made.anchors.fill = pageHolder
            page = made
        }
    }

    DetectWebViewLoadingView {
        objectName: "detectInitialising"
        anchors.fill: parent
        visible: !view.model.hasError && view.model.controller === null
        text: "正在初始化WebView..."
        background: Theme.surface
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
