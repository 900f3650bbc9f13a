// Replaces the global operator new of this test program to record the largest request, so that
// decoding can be shown never to allocate from a size it has not checked against its input.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "engine/standard_codec.h"

namespace {

std::atomic<std::size_t> largestAllocation = 0;

}  // namespace

void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen &&
           !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// GCC takes the free() below for a mismatch with operator new; here the pair is malloc/free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace quorv::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StandardMessageCodec, HostileSizesNeverCauseLargeAllocations) {
    // Each claims 2^32 - 1 items and carries a handful of bytes.
    const std::vector<std::uint8_t> types = {7, 8, 9, 10, 11, 12, 13, 14};
    for (const std::uint8_t type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        const Bytes bytes = {type, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        largestAllocation = 0;
        EXPECT_THROW(StandardMessageCodec::decode(bytes), CodecError);
        EXPECT_LT(largestAllocation.load(), 4096u);
    }
}

}  // namespace
}  // namespace quorv::engine
