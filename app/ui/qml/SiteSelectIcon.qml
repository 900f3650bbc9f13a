import QtQuick
import Quorvdesk

// "选择检测站点": a globe.
IconButton {
    text: "选择检测站点"
    iconColor: Theme.textOnGreen
    hoverColor: Theme.hoverOnGreen
    path: "M 12 2 A 10 10 0 1 1 11.99 2 M 12 2 A 4.5 10 0 1 0 12 22 "
          + "M 12 2 A 4.5 10 0 1 1 12 22 M 2 12 L 22 12"
}
