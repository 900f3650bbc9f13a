#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorv::host::platform {

// What tells a running process apart from a later one that got the same id: its start time in
// the system's own units, and the executable it runs.
struct ProcessMark {
    std::uint32_t processId = 0;
    std::uint64_t startTime = 0;
    std::filesystem::path executable;

    bool operator==(const ProcessMark&) const = default;
};

// The mark of the process running under that id; nothing when none runs (or it is a zombie).
std::optional<ProcessMark> MarkOfProcess(std::uint32_t processId);

// Ends the process at once (Linux: and the process group it leads) when the process running
// under the mark's id still has that mark. True when it was ended.
bool EndMarkedProcess(const ProcessMark& mark);

}  // namespace quorv::host::platform
