#pragma once

#include <QPalette>

namespace quorv::app {

// The light palette of the screens, for every colour group.
QPalette lightPalette();

// One look on every desktop: Qt Quick Controls' Basic style and the light palette for the whole
// application, whatever the platform's native style or a dark desktop palette would give. Call on
// the GUI thread before QML that imports the controls is loaded; calling again changes nothing.
void pinApplicationLook();

}  // namespace quorv::app
