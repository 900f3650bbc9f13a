import QtQuick

// The detect tab's place in the shell; its content arrives with the detect page.
Item {
    property bool isActive: false
}
