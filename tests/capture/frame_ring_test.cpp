// The frame ring both captures hand frames over with: a frame read before a
// clear stays back, a block that holds no whole frame leaves the worker's
// frame as it was, and a block being copied is never refilled under the copy.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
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

// Two workers each hold a block inside their copy until the capture thread has
// come round to it: frame n (one byte value n + 1 throughout) goes to block
// n % RING_SIZE, so frames 4 and 5 are due in the blocks of frames 0 and 1
// while those are being copied. Each copy must hand over the frame it took,
// and the capture thread must have waited for it. The waits are bounded only
// so that a ring that never lets go fails instead of hanging.
TEST(FrameRing, ABlockBeingCopiedIsNotRefilled) {
    constexpr int bytes = 4 * kPixels;
    constexpr int frames = RING_SIZE + 2;
    constexpr auto limit = std::chrono::minutes(1);
    frame_ring ring;
    ring.reset(bytes);

    std::mutex lock;
    std::condition_variable changed;
    bool holding[RING_SIZE] = {};      // a worker is inside its copy of the block
    bool writer_waited[RING_SIZE] = {};  // the capture thread waited for the block
    int filled = -1;                     // the last frame written
    bool timed_out = false;
    auto wait_for = [&](std::unique_lock<std::mutex>& guard, const std::function<bool()>& condition) {
        if (!changed.wait_for(guard, limit, condition)) timed_out = true;
    };
    ring.set_observer([&](frame_ring::event what, int block) {
        std::unique_lock<std::mutex> guard(lock);
        if (what == frame_ring::event::fill_waits) {
            writer_waited[block] = true;
            changed.notify_all();
            return;
        }
        holding[block] = true;
        changed.notify_all();
        wait_for(guard, [&] { return writer_waited[block] || filled >= block + RING_SIZE; });
    });

    // The copied frame's one value, or -1 when it holds two or none.
    auto worker = [&](int& value) {
        palm_share::frame_info frame;
        value = -1;
        if (!ring.take_latest(limit, always, kWidth, kHeight, frame)) return;
        const unsigned char* images[] = {frame.first.GetBuffer(), frame.second.GetBuffer()};
        const int first = images[0][0];
        for (const unsigned char* image : images)
            for (int i = 0; i < kPixels; ++i)
                if (image[i] != first) return;
        value = first;
    };
    int copied[2] = {-2, -2};
    std::thread first_worker(worker, std::ref(copied[0]));
    std::thread writer([&] {
        for (int n = 0; n < frames; ++n) {
            std::memset(ring.block_to_fill(bytes, 2), n + 1, bytes);
            {
                std::lock_guard<std::mutex> guard(lock);
                filled = n;
            }
            changed.notify_all();
            ring.publish();
            // The next frame only once this one is being copied by its worker.
            if (n < 2) {
                std::unique_lock<std::mutex> guard(lock);
                wait_for(guard, [&] { return holding[n]; });
            }
        }
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        wait_for(guard, [&] { return holding[0]; });
    }
    std::thread second_worker(worker, std::ref(copied[1]));
    writer.join();
    first_worker.join();
    second_worker.join();

    EXPECT_FALSE(timed_out);
    EXPECT_EQ(copied[0], 1) << "the first worker's copy is frame 0";
    EXPECT_EQ(copied[1], 2) << "the second worker's copy is frame 1";
    EXPECT_TRUE(writer_waited[0]) << "the capture thread waited for the first worker's block";
    EXPECT_TRUE(writer_waited[1]) << "the capture thread waited for the second worker's block";
}
