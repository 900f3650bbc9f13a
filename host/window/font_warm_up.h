#pragma once

#include <thread>

namespace quorv::host {

// Reads the system's font configuration and finds the fonts for the window's Chinese text on a
// thread of its own, while the scene's types load: with fontconfig this is the largest single
// wait before the first frame, and the second core is otherwise idle then. Needs the
// application object; joins on destruction. Where the system keeps its font list in memory
// (Windows) nothing is started.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace quorv::host
