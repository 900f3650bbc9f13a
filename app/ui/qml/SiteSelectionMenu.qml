import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Quorvdesk

// The bottom sheet that picks the IP-check site. Only the globe button opens it: no drag from the
// window's bottom edge (that edge belongs to every page). Escape closes it.
Drawer {
    id: menu
    objectName: "siteSelectionMenu"
    // Rows of { site, name, url, current }; the last one is "取消".
    property var rows: []
    signal selected(int site)

    edge: Qt.BottomEdge
    dragMargin: 0
    modal: true
    focus: true
    width: parent ? parent.width : 420
    height: content.implicitHeight + 24

    // The keyboard starts on the current site; up and down walk the rows round.
    onOpened: {
        for (let i = 0; i < rowRepeater.count; ++i) {
            const row = rowRepeater.itemAt(i)
            if (row && row.modelData.current) {
                focusRow(i)
                return
            }
        }
        focusRow(0)
    }

    function focusRow(index) {
        const count = rowRepeater.count
        const row = rowRepeater.itemAt(((index % count) + count) % count)
        if (row)
            row.forceActiveFocus(Qt.TabFocusReason)
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusSheet
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.radiusSheet
            color: Theme.surface
        }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 16
        spacing: 0
        Accessible.role: Accessible.PopupMenu
        Accessible.name: "选择检测站点"

        Text {
            Layout.leftMargin: 20
            Layout.bottomMargin: 8
            text: "选择检测站点"
            font.pixelSize: Theme.fontHeading
            font.bold: true
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Repeater {
            id: rowRepeater
            model: menu.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                readonly property bool isSite: modelData.url.length > 0
                objectName: "siteRow" + index
                Layout.fillWidth: true
                implicitHeight: isSite ? 64 : 52
                // In line with the sheet's title.
                leftPadding: 20
                rightPadding: 20
                focusPolicy: Qt.StrongFocus
                Accessible.name: isSite ? modelData.name + " " + modelData.url : modelData.name
                Accessible.checkable: isSite
                Accessible.checked: modelData.current === true
                Keys.onReturnPressed: row.clicked()
                Keys.onEnterPressed: row.clicked()
                Keys.onUpPressed: menu.focusRow(row.index - 1)
                Keys.onDownPressed: menu.focusRow(row.index + 1)
                // Choosing renews the rows, this one included: nothing of it is read afterwards.
                onClicked: {
                    const sheet = menu
                    const site = row.isSite ? row.modelData.site : -1
                    if (site >= 0)
                        sheet.selected(site)
                    sheet.close()
                }
                background: Rectangle {
                    color: row.down ? Theme.border
                                    : row.hovered || row.visualFocus ? Theme.page : Theme.surface
                    Rectangle {
                        anchors.left: parent.left
                        width: 3
                        height: parent.height
                        color: Theme.focusRing
                        visible: row.visualFocus
                    }
                }
                contentItem: RowLayout {
                    spacing: 16
                    // A globe: blue for the current site. Made anew at each opening: a closed
                    // sheet leaves the scene, and Qt 6.4's Shape takes a scene node made again at
                    // its old node's address for that old node and crashes drawing it.
                    Loader {
                        active: menu.visible && row.isSite
                        visible: row.isSite
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        sourceComponent: Shape {
                            ShapePath {
                                strokeColor: row.modelData.current ? Theme.link : Theme.hint
                                strokeWidth: 1.8
                                fillColor: "transparent"
                                PathSvg {
                                    path: "M 12 2 A 10 10 0 1 1 11.99 2 M 2 12 L 22 12 "
                                          + "M 12 2 Q 6 12 12 22 M 12 2 Q 18 12 12 22"
                                }
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            font.pixelSize: Theme.fontLabel
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: row.isSite
                            text: row.modelData.url
                            font.pixelSize: Theme.fontCaption
                            color: Theme.hint
                            elide: Text.ElideRight
                        }
                    }
                    Text {
                        objectName: "siteCheck" + row.index
                        visible: row.modelData.current === true
                        text: "✓"
                        color: Theme.link
                        font.pixelSize: Theme.fontTitle
                    }
                }
            }
        }
    }
}
