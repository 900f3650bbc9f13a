import QtQuick
import QtQuick.Shapes
import Quorvdesk

// The bottom bar: "加速" and "检测". Each tab takes the keyboard (Tab, then Enter or Space; Left
// and Right move between them).
Rectangle {
    id: bar
    objectName: "bottomNavigate"
    property int selectedIndex: 0
    signal tap(int index)

    height: 80
    color: Theme.darkGreen
    Accessible.role: Accessible.PageTabList
    Accessible.name: "导航"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 0.5
        color: Qt.rgba(0x98 / 255, 0xD9 / 255, 0xA5 / 255, 0.3)
    }

    Row {
        anchors.fill: parent
        Repeater {
            id: tabs
            model: [ { label: "加速", icon: "flash" }, { label: "检测", icon: "shield" } ]
            delegate: Item {
                id: entry
                required property var modelData
                required property int index
                readonly property bool selected: entry.index === bar.selectedIndex
                readonly property color tint: selected ? Theme.textOnGreen : Qt.rgba(1, 1, 1, 0.5)
                objectName: "tab" + entry.index
                width: bar.width / 2
                height: bar.height
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: entry.modelData.label
                Accessible.selectable: true
                Accessible.selected: entry.selected
                Accessible.onPressAction: bar.tap(entry.index)
                Keys.onReturnPressed: bar.tap(entry.index)
                Keys.onEnterPressed: bar.tap(entry.index)
                Keys.onSpacePressed: bar.tap(entry.index)
                Keys.onLeftPressed: bar.focusTab(entry.index - 1)
                Keys.onRightPressed: bar.focusTab(entry.index + 1)

                Rectangle {
                    anchors.centerIn: parent
                    width: 88
                    height: 60
                    radius: Theme.radiusButton
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.textOnGreen
                    visible: entry.activeFocus
                }

                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    Shape {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 24
                        height: 24
                        ShapePath {
                            strokeColor: "transparent"
                            fillColor: entry.tint
                            PathSvg {
                                path: entry.modelData.icon === "flash"
                                      ? "M 13 2 L 4 14 L 11 14 L 10 22 L 20 9 L 13 9 Z"
                                      : "M 12 2 L 4 5 L 4 11 C 4 16 7.5 20.5 12 22 C 16.5 20.5 20 16 20 11 L 20 5 Z"
                            }
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: entry.modelData.label
                        color: entry.tint
                        font.pixelSize: Theme.fontCaption
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.tap(entry.index)
                }
            }
        }
    }

    function focusTab(index) {
        const tab = tabs.itemAt(Math.max(0, Math.min(tabs.count - 1, index)))
        if (tab)
            tab.forceActiveFocus(Qt.TabFocusReason)
    }
}
