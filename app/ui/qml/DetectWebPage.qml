import QtQuick
import QtWebView

// The web view item of a detect view's controller; made only while that controller lives.
WebView {
    id: web
    objectName: "detectWebPage"
    required property QtObject controller

    url: controller.requestedUrl
    onLoadingChanged: loadRequest => web.controller.reportLoadStatus(loadRequest.status)
    onUrlChanged: web.controller.reportUrl(web.url)
    Component.onCompleted: web.controller.attach()

    Connections {
        target: web.controller
        function onReloadRequested() { web.reload() }
    }
}
