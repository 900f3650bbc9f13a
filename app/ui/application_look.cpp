/*
 * Fixes the application's look. It builds a light palette with the same colours in the active,
 * inactive and disabled groups, except that the disabled text roles turn grey. It also selects the
 * Basic Quick Controls style through an environment variable.
 */
#include "app/ui/application_look.h"

#include <QGuiApplication>

namespace quorv::app {
namespace {

// Writes one colour into all three colour groups, so an unfocused window or a disabled control
// keeps the same colour unless a later call overrides it.
void setEverywhere(QPalette& palette, QPalette::ColorRole role, QColor colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, colour);
}

}  // namespace

QPalette lightPalette() {
    const QColor text(0x33, 0x33, 0x33);
    const QColor grey(0x9E, 0x9E, 0x9E);
    // Starts from a default-constructed palette; roles not set below keep whatever a default
    // QPalette holds.
    QPalette palette;
    setEverywhere(palette, QPalette::Window, Qt::white);
    setEverywhere(palette, QPalette::WindowText, text);
    setEverywhere(palette, QPalette::Base, Qt::white);
    setEverywhere(palette, QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    setEverywhere(palette, QPalette::ToolTipBase, QColor(0x32, 0x32, 0x32));
    setEverywhere(palette, QPalette::ToolTipText, Qt::white);
    setEverywhere(palette, QPalette::PlaceholderText, grey);
    setEverywhere(palette, QPalette::Text, text);
    setEverywhere(palette, QPalette::Button, QColor(0xEE, 0xEE, 0xEE));
    setEverywhere(palette, QPalette::ButtonText, text);
    setEverywhere(palette, QPalette::BrightText, Qt::white);
    setEverywhere(palette, QPalette::Light, Qt::white);
    setEverywhere(palette, QPalette::Midlight, QColor(0xE0, 0xE0, 0xE0));
    setEverywhere(palette, QPalette::Mid, QColor(0xBD, 0xBD, 0xBD));
    setEverywhere(palette, QPalette::Dark, QColor(0x75, 0x75, 0x75));
    setEverywhere(palette, QPalette::Shadow, grey);
    setEverywhere(palette, QPalette::Highlight, QColor(0x4A, 0x8C, 0x5C));
    setEverywhere(palette, QPalette::HighlightedText, Qt::white);
    setEverywhere(palette, QPalette::Link, QColor(0x21, 0x96, 0xF3));
    setEverywhere(palette, QPalette::LinkVisited, QColor(0x4A, 0x8C, 0x5C));
    // Must run after the setEverywhere calls: it overwrites only the disabled group of the three
    // text roles with grey. Reversing the order would lose the grey.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, grey);
    }
    return palette;
}

void pinApplicationLook() {
    // Read by the controls when they first load. Through the environment rather than QQuickStyle,
    // the client links no Quick Controls library: the first page has no controls, so they load
    // with the first page that does.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication::setPalette(lightPalette());
}

}  // namespace quorv::app
