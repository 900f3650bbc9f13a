import QtQuick
import QtQuick.Controls

// The pages pushed over the shell: the settings and the log page. Its first entry is an empty
// stand-in, as the shell lies beneath it; made on the first push, so that the start loads no
// Quick Controls for the stack.
StackView {
    objectName: "navigator"
    hoverEnabled: false
    initialItem: Item {}
}
