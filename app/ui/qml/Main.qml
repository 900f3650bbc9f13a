import QtQuick
import QtQuick.Controls
import Quorvdesk

// The root of the application module: the shell filling the host's window, the pages pushed
// over it, and the snack bar above them all.
Item {
    id: root
    required property AppPageViewModel appPage

    // Opens the settings page; onClosed(saved) runs when it has closed.
    function openSettings(onClosed) {
        const page = navigator.push(settingsPage, { shell: root.appPage })
        page.finished.connect(saved => {
            navigator.pop(null)
            if (onClosed)
                onClosed(saved)
        })
    }

    function openLogViewer() {
        const page = navigator.push(Qt.resolvedUrl("LogViewerPage.qml"))
        if (page)
            page.closeRequested.connect(() => navigator.pop())
    }

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: AppPage {
            page: root.appPage
            onSnackBar: (message, background, durationMs) =>
                        snackBarView.show(message, background, durationMs)
            onSettingsRequested: onClosed => root.openSettings(onClosed)
        }
    }

    Component {
        id: settingsPage
        SettingsPage {
            onSnackBar: (message, background, durationMs) =>
                        snackBarView.show(message, background, durationMs)
            onLogViewerRequested: root.openLogViewer()
        }
    }

    SnackBar {
        id: snackBarView
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Above the shell's bottom bar; pushed pages have none.
        anchors.bottomMargin: navigator.depth > 1 ? 16 : 88
    }
}
