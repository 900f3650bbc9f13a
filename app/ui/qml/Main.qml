import QtQuick
import Quorvdesk

// The root of the application module: one shell filling the host's window.
Item {
    id: root
    required property AppPageViewModel appPage

    AppPage {
        anchors.fill: parent
        page: root.appPage
    }
}
