// The frame ring both captures hand frames over with: a frame read before a
// clear stays back, a block that holds no whole frame leaves the worker's
// frame as it was, and a block being copied is never refilled under the copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "data_capture/frame_ring.h"

using namespace palm_data_capture;
using std::chrono::milliseconds;

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;
constexpr int kPixels = kWidth * kHeight;

// A two-bytes-per-pixel frame: visible pixel i is 10 + i, near-infrared
// pixel i is 100 + i, every second byte 0xEE (dropped by the copy).
std::vector<unsigned char> two_byte_frame() {
    std::vector<unsigned char> bytes(4 * kPixels, 0xEE);
    for (int i = 0; i < kPixels; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(10 + i);
        bytes[2 * kPixels + 2 * i] = static_cast<unsigned char>(100 + i);
    }
    return bytes;
}

void fill(frame_ring& ring, const std::vector<unsigned char>& bytes) {
    std::memcpy(ring.block_to_fill(int(bytes.size()), 2), bytes.data(), bytes.size());
}

bool always() { return true; }

}  // namespace

TEST(FrameRing, AFrameReadBeforeAClearIsNotHandedOver) {
    frame_ring ring;
    ring.reset(4 * kPixels);
    const auto bytes = two_byte_frame();
    palm_share::frame_info frame;

    const unsigned before_clear = ring.generation();
    ring.clear();
    fill(ring, bytes);
    ring.publish_unless_cleared_since(before_clear);
    EXPECT_FALSE(ring.take_latest(milliseconds(0), always, kWidth, kHeight, frame));

    fill(ring, bytes);
    ring.publish_unless_cleared_since(ring.generation());
    ASSERT_TRUE(ring.take_latest(milliseconds(0), always, kWidth, kHeight, frame));
    for (int i = 0; i < kPixels; ++i) {
        EXPECT_EQ(frame.first.GetBuffer()[i], 10 + i) << i;
        EXPECT_EQ(frame.second.GetBuffer()[i], 100 + i) << i;
    }
    EXPECT_FALSE(ring.take_latest(milliseconds(0), always, kWidth, kHeight, frame)) << "taken once";
}

TEST(FrameRing, ABlockWithoutAWholeFrameLeavesTheFrameAsItWas) {
    struct row {
        const char* what;
        int size;  // 0: never allocated
        int bytes_per_pixel;
    };
    const row rows[] = {
        {"never allocated", 0, 2},
        {"unknown layout", 6 * kPixels, 3},
        {"shorter than two images", 4 * kPixels - 1, 2},
    };
    for (const row& r : rows) {
        cx_mem_block block;
        if (r.size) block.allocate(r.size);
        block.bytes_per_pixel = r.bytes_per_pixel;
        palm_share::frame_info frame;
        frame.first.Create(3, 2, static_cast<unsigned char>(7));
        frame.second.Create(3, 2, static_cast<unsigned char>(9));
        EXPECT_FALSE(copy_frame(block, kWidth, kHeight, frame)) << r.what;
        EXPECT_EQ(frame.first.GetWidth(), 3) << r.what;
        EXPECT_EQ(frame.second.GetHeight(), 2) << r.what;
        EXPECT_EQ(frame.first.GetBuffer()[0], 7) << r.what;
        EXPECT_EQ(frame.second.GetBuffer()[5], 9) << r.what;
    }
}

// Two workers copy while the capture thread writes frames as fast as it can,
// frame n one byte value throughout (n % 250 + 1): a copied frame with two
// values was refilled while it was being copied. Whether the writer comes
// round to a block while it is being copied depends on how the threads are
// scheduled, so the writer goes on until it has done so often for each worker.
TEST(FrameRing, ABlockBeingCopiedIsNotRefilled) {
    constexpr int width = 320, height = 240, values = 250;
    constexpr int bytes = 2 * width * height * 2;
    constexpr int reached_each = 10;  // copies whose block the writer came round to
    constexpr auto limit = std::chrono::minutes(2);
    frame_ring ring;
    ring.reset(bytes);
    std::atomic<bool> writing{true};
    std::atomic<int> fills_begun{0};  // frame n's fill begins when this passes n
    std::atomic<int> reached[2] = {{0}, {0}};
    std::atomic<int> copies{0}, torn{0}, finished{0};

    auto worker = [&](std::atomic<int>& reached_here) {
        palm_share::frame_info frame;
        std::vector<unsigned char> uniform(width * height);
        while (writing) {
            if (!ring.take_latest(milliseconds(1000), always, width, height, frame)) continue;
            const int begun = fills_begun;
            ++copies;
            const unsigned char first = frame.first.GetBuffer()[0];
            // Compared whole, so that a worker spends its time copying.
            std::memset(uniform.data(), first, uniform.size());
            if (std::memcmp(frame.first.GetBuffer(), uniform.data(), uniform.size()) != 0 ||
                std::memcmp(frame.second.GetBuffer(), uniform.data(), uniform.size()) != 0)
                ++torn;
            // The newest frame begun with this value is the one taken (the
            // writer cannot have gone a whole round of values past it while
            // the block was held); once the fill of frame n + RING_SIZE, into
            // the same block, had begun, the writer came round to this copy.
            const int taken = begun - 1 - ((begun - first) % values + values) % values;
            if (begun > taken + RING_SIZE) ++reached_here;
        }
        ++finished;
    };
    std::thread a(worker, std::ref(reached[0])), b(worker, std::ref(reached[1]));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto wanted = [&] {
        return (reached[0] < reached_each || reached[1] < reached_each) && std::chrono::steady_clock::now() < deadline;
    };
    for (int n = 0; wanted(); ++n) {
        ++fills_begun;
        std::memset(ring.block_to_fill(bytes, 2), n % values + 1, bytes);
        ring.publish();
    }
    writing = false;
    // Each release wakes one waiting worker.
    while (finished < 2) {
        ring.release_waiters();
        std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_GE(reached[0].load(), reached_each) << "the writer came round to the first worker's copies";
    EXPECT_GE(reached[1].load(), reached_each) << "the writer came round to the second worker's copies";
    EXPECT_EQ(torn.load(), 0) << "of " << copies.load() << " copies";
}
