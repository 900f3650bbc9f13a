/*
 * Keeps only the most recent bytes appended, in a ring of fixed capacity. Append writes just after
 * the newest byte and moves start_ past whatever it overwrites. str unrolls the ring from start_
 * in at most two pieces.
 */
#include "host/bounded_output.h"

#include <algorithm>
#include <cstring>

namespace quorv::host {

void BoundedOutput::Append(std::string_view text) {
    const std::size_t capacity = ring_.size();
    if (capacity == 0 || text.empty()) {
        return;
    }
    // A text at least as long as the ring replaces everything: only its last capacity bytes are
    // kept, laid out from index zero.
    if (text.size() >= capacity) {
        std::memcpy(ring_.data(), text.data() + text.size() - capacity, capacity);
        start_ = 0;
        size_ = capacity;
        return;
    }
    std::size_t end = (start_ + size_) % capacity;
    const std::size_t first = std::min(text.size(), capacity - end);
    std::memcpy(ring_.data() + end, text.data(), first);
    std::memcpy(ring_.data(), text.data() + first, text.size() - first);
    const std::size_t total = size_ + text.size();
    // With capacity 8, start_ 5 and size_ 6, appending 4 bytes writes indices 3 to 6; the total of
    // 10 moves start_ to 7 and size_ stays 8.
    if (total > capacity) {
        start_ = (start_ + total - capacity) % capacity;
        size_ = capacity;
    } else {
        size_ = total;
    }
}

void BoundedOutput::Clear() {
    start_ = 0;
    size_ = 0;
}

char BoundedOutput::back() const {
    return ring_[(start_ + size_ - 1) % ring_.size()];
}

std::string BoundedOutput::str() const {
    std::string text;
    text.reserve(size_);
    const std::size_t first = std::min(size_, ring_.size() - start_);
    text.append(ring_.data() + start_, first);
    text.append(ring_.data(), size_ - first);
    return text;
}

}  // namespace quorv::host
