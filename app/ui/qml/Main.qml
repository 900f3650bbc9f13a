import QtQuick
import Quorvdesk

// The root of the application module: the shell filling the host's window, the pages pushed
// over it, and the snack bar above them all.
Item {
    id: root
    required property AppPageViewModel appPage

    // The stack of pushed pages, made when first needed.
    function navigator() {
        pushed.active = true
        return pushed.item
    }

    // Opens the settings page; onClosed(saved) runs when it has closed.
    function openSettings(onClosed) {
        const navigator = root.navigator()
        // Loaded when first opened, not with the shell: the start does not wait for its types.
        const page = navigator.push(Qt.resolvedUrl("SettingsPage.qml"), { shell: root.appPage })
        page.snackBar.connect(snackBarView.show)
        page.logViewerRequested.connect(root.openLogViewer)
        page.finished.connect(saved => {
            navigator.pop(null)
            if (onClosed)
                onClosed(saved)
        })
    }

    // A link the client was started with: the settings page's import dialog holds it until
    // the user confirms or cancels.
    function openImport(link) {
        const navigator = root.navigator()
        if (!navigator.currentItem || navigator.currentItem.objectName !== "settingsPage") {
            navigator.pop(null)
            root.openSettings(null)
        }
        navigator.currentItem.model.offerImport(link)
    }

    Connections {
        target: root.appPage
        function onImportOffered(link) { root.openImport(link) }
    }

    function openLogViewer() {
        const navigator = root.navigator()
        const page = navigator.push(Qt.resolvedUrl("LogViewerPage.qml"))
        if (page)
            page.closeRequested.connect(() => navigator.pop())
    }

    // A demonstration (stand-ins for the account API and sing-box) says so above everything.
    Rectangle {
        id: demoBanner
        objectName: "demoBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: root.appPage.isDemonstration
        height: visible ? demoText.implicitHeight + 8 : 0
        color: Theme.warning
        Accessible.role: Accessible.StaticText
        Accessible.name: demoText.text
        Text {
            id: demoText
            anchors.centerIn: parent
            width: parent.width - 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "演示模式：账户服务与 sing-box 均为本机模拟，不连接真实网络"
            color: Theme.textOnGreen
            font.pixelSize: Theme.fontCaption
            font.bold: true
        }
    }

    AppPage {
        id: shellPage
        anchors.fill: parent
        anchors.topMargin: demoBanner.height
        // Under a pushed page it draws nothing (its halo stops), except while the page moves.
        visible: pushed.depth <= 1 || pushed.item.busy
        focus: true
        page: root.appPage
        onSnackBar: (message, background, durationMs) =>
                    snackBarView.show(message, background, durationMs)
        onSettingsRequested: onClosed => root.openSettings(onClosed)
    }

    Loader {
        id: pushed
        readonly property int depth: item ? item.depth : 1
        anchors.fill: parent
        anchors.topMargin: demoBanner.height
        active: false
        source: "Navigator.qml"
        // Hidden with no page pushed: the empty stand-in must not take the shell's pointer.
        visible: depth > 1 || (item !== null && item.busy)

        Connections {
            target: pushed.item
            // The page on top has the keyboard, so that its Escape and Tab work at once; back
            // on the shell, the shell has it again.
            function onCurrentItemChanged() {
                if (pushed.depth > 1)
                    pushed.item.currentItem.forceActiveFocus()
                else
                    shellPage.forceActiveFocus()
            }
        }
    }

    SnackBar {
        id: snackBarView
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Above the shell's bottom bar; pushed pages have none.
        anchors.bottomMargin: pushed.depth > 1 ? 16 : 88
    }
}
