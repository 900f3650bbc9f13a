#pragma once

namespace quorv::app {

// Call before the application object exists. The web engine itself then starts with the detect
// tab's first web view instead of at start-up, where it would cost every start its load time
// and tens of megabytes.
void prepareWebEngine();

}  // namespace quorv::app
