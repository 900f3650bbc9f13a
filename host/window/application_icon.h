#pragma once

#include <QIcon>

namespace quorv::host {

// The application icon: the connect button's green disc with a power sign. Each size is painted
// when a window, title bar or tray first asks for it (16 to 256 px, none scaled from another),
// so the start paints nothing it does not show.
QIcon applicationIcon();

}  // namespace quorv::host
