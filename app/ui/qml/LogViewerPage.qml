import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvdesk

// "日志": the merged log files as one block of selectable plain text, wrapped to the width.
FocusScope {
    id: page
    objectName: "logViewerPage"
    // Its own reader; a test may hand in another before the page completes.
    property LogViewerViewModel model: LogViewerViewModel {}
    signal closeRequested()

    readonly property color grey: "#FF9E9E9E"

    Keys.onEscapePressed: page.closeRequested()
    Keys.onBackPressed: page.closeRequested()

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    // The app bar: back, title and refresh.
    Rectangle {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        color: "white"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 4

            BackButton {
                objectName: "logBackButton"
                iconColor: page.grey
                onClicked: page.closeRequested()
            }
            Text {
                objectName: "logTitle"
                Layout.fillWidth: true
                text: "日志"
                color: page.grey
                font.pixelSize: 20
            }
            IconButton {
                objectName: "logRefreshButton"
                text: "刷新"
                implicitWidth: 48
                implicitHeight: 48
                iconColor: page.grey
                path: "M 19 12 A 7 7 0 1 1 16.95 7.05 M 17.5 3 L 17.5 7.5 L 13 7.5"
                onClicked: page.model.reload()
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: "#FFEEEEEE"
        }
    }

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom

        BusyIndicator {
            objectName: "logBusy"
            anchors.centerIn: parent
            running: page.model.isLoading
            visible: page.model.isLoading
        }

        Item {
            objectName: "logArea"
            anchors.fill: parent
            visible: !page.model.isLoading

            LogTextView {
                id: logText
                objectName: "logText"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.right: verticalBar.left
                anchors.bottom: parent.bottom
                visible: page.model.hasText
                focus: true
                Accessible.role: Accessible.StaticText
                Accessible.name: "日志"
                text: page.model.text
                onContextMenuRequested: (x, y) => contextMenu.popup(logText, x, y)
            }

            Text {
                objectName: "logEmptyText"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: logText.padding
                visible: !page.model.hasText
                text: "暂无日志"
                color: logText.color
                font: logText.font
            }

            ScrollBar {
                id: verticalBar
                objectName: "logScrollBar"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                orientation: Qt.Vertical
                policy: ScrollBar.AlwaysOn
                size: logText.contentHeight > 0 ? logText.height / logText.contentHeight : 1
                position: logText.contentHeight > 0 ? logText.contentY / logText.contentHeight : 0
                stepSize: logText.contentHeight > 0 ? logText.lineHeight / logText.contentHeight : 0
                // Only a move by the user reaches the text: the text's own scrolling comes back
                // here through the binding, within rounding.
                onPositionChanged: {
                    const y = position * logText.contentHeight
                    if (Math.abs(y - logText.contentY) > 0.5)
                        logText.contentY = y
                }
            }

            Menu {
                id: contextMenu
                objectName: "logContextMenu"
                MenuItem {
                    objectName: "logCopyItem"
                    text: "复制"
                    enabled: logText.hasSelection
                    onTriggered: logText.copy()
                }
                MenuItem {
                    objectName: "logSelectAllItem"
                    text: "全选"
                    onTriggered: logText.selectAll()
                }
            }
        }
    }
}
