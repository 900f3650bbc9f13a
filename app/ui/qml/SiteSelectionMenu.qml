import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes

// The bottom sheet that picks the IP-check site.
Drawer {
    id: menu
    objectName: "siteSelectionMenu"
    // Rows of { site, name, url, current }; the last one is "取消".
    property var rows: []
    signal selected(int site)

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 420
    height: content.implicitHeight + 24

    background: Rectangle {
        color: "white"
        radius: 16
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: "white" }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 16
        spacing: 0

        Text {
            Layout.leftMargin: 20
            Layout.bottomMargin: 8
            text: "选择检测站点"
            font.pixelSize: 18
            font.bold: true
            color: "#FF333333"
        }

        Repeater {
            model: menu.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "siteRow" + index
                Layout.fillWidth: true
                implicitHeight: modelData.url.length > 0 ? 64 : 52
                // In line with the sheet's title.
                leftPadding: 20
                rightPadding: 20
                onClicked: {
                    if (row.modelData.url.length > 0)
                        menu.selected(row.modelData.site)
                    menu.close()
                }
                contentItem: RowLayout {
                    spacing: 16
                    // A globe: blue for the current site.
                    Shape {
                        visible: row.modelData.url.length > 0
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        ShapePath {
                            strokeColor: row.modelData.current ? "#FF2196F3" : "#FF9E9E9E"
                            strokeWidth: 1.8
                            fillColor: "transparent"
                            PathSvg {
                                path: "M 12 2 A 10 10 0 1 1 11.99 2 M 2 12 L 22 12 "
                                      + "M 12 2 Q 6 12 12 22 M 12 2 Q 18 12 12 22"
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            font.pixelSize: 16
                            color: "#FF333333"
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: row.modelData.url.length > 0
                            text: row.modelData.url
                            font.pixelSize: 12
                            color: "#FF9E9E9E"
                        }
                    }
                    Text {
                        objectName: "siteCheck" + row.index
                        visible: row.modelData.current === true
                        text: "✓"
                        color: "#FF2196F3"
                        font.pixelSize: 20
                    }
                }
            }
        }
    }
}
