import QtQuick

// As tall as the window's top system inset; a desktop window has none.
Item {
    implicitHeight: 0
}
