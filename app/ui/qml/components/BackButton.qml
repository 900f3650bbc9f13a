import QtQuick
import Quorvdesk

// "返回" on a pushed page's app bar: an arrow as heavy as the title beside it.
IconButton {
    text: "返回"
    implicitWidth: 48
    implicitHeight: 48
    strokeWidth: 2.5
    path: "M 20 12 L 5 12 M 11 5.5 L 4.5 12 L 11 18.5"
}
