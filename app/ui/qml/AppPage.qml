import QtQuick
import QtQuick.Layouts
import Quorvdesk

// The shell: white page, curved green background, the two tabs kept alive side by side, and the
// bottom bar.
Item {
    id: shell
    objectName: "appPage"
    required property AppPageViewModel page
    signal snackBar(string message, color background, int durationMs)
    // A page asks for the settings; onClosed(saved) runs when they have closed.
    signal settingsRequested(var onClosed)

    focus: true
    Keys.onBackPressed: shell.page.back()
    Keys.onEscapePressed: shell.page.back()

    // The white page background is the window's own colour: a full-window rectangle on top of it
    // would be drawn again in every frame of the halo's pulse.

    CurvedBackground {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: shell.height * 0.68
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            objectName: "tabStack"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: shell.page.selectedIndex

            HomePage {
                objectName: "homePage"
                shell: shell.page
                onSnackBar: (message, color, durationMs) => shell.snackBar(message, color, durationMs)
                onSettingsRequested: onClosed => shell.settingsRequested(onClosed)
            }
            // Made when its tab is first chosen, then kept: the start neither loads its types
            // (the web view's among them) nor builds its page before the first frame.
            Loader {
                id: detectLoader
                objectName: "detectPageLoader"
                readonly property bool chosen: shell.page.selectedIndex === 1
                onChosenChanged: detectLoader.load()
                Component.onCompleted: detectLoader.load()
                function load() {
                    if (chosen && !item) {
                        setSource(Qt.resolvedUrl("DetectPage.qml"),
                                  { objectName: "detectPage", shell: shell.page, isActive: true })
                    }
                }
                onLoaded: item.isActive = Qt.binding(() => detectLoader.chosen)

                Connections {
                    target: detectLoader.item
                    function onSnackBar(message, color, durationMs) {
                        shell.snackBar(message, color, durationMs)
                    }
                    function onSettingsRequested(onClosed) { shell.settingsRequested(onClosed) }
                }
            }
        }

        BottomNavigate {
            Layout.fillWidth: true
            selectedIndex: shell.page.selectedIndex
            onTap: index => shell.page.selectTab(index)
        }
    }
}
