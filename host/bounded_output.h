#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorv::host {

// The last `capacity` bytes of everything appended, in a fixed ring: appending costs only the
// bytes added, however much was written before.
class BoundedOutput {
public:
    explicit BoundedOutput(std::size_t capacity) : ring_(capacity) {}

    void Append(std::string_view text);
    void Clear();
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The last byte kept; only meaningful when not empty.
    char back() const;
    std::string str() const;

private:
    std::vector<char> ring_;
    std::size_t start_ = 0;  // index of the oldest byte kept
    std::size_t size_ = 0;
};

}  // namespace quorv::host
