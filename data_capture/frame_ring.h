// The ring of four frame blocks between a sensor capture's thread and the
// workflow worker, whatever the transport: the capture thread fills the block
// at the write index and publishes it, the worker takes the block written last
// and copies its two images out. At most one frame is pending; a newer one
// replaces it. A block being copied is never refilled meanwhile, so the copy
// runs outside the ring's lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "algorithm/palm_image.h"

namespace palm_data_capture {

constexpr int RING_SIZE = 4;

// One ring block; `bytes_per_pixel` records the layout of the frame it holds.
struct cx_mem_block {
    int flag = 0;  // 1 when allocated
    int size = 0;  // bytes
    std::unique_ptr<unsigned char[]> data;
    int bytes_per_pixel = 0;

    void allocate(int bytes);
    void destroy();
};

// The two images of a frame block (visible first) into two planes of width x
// height bytes: one byte per pixel is copied as it stands, two bytes per pixel
// keep the first byte of each pair. False (nothing written) for another layout.
bool deinterleave_frame(const unsigned char* block, int bytes_per_pixel, int width, int height,
                        unsigned char* visible, unsigned char* near_infrared);

// The frame of `block` into `frame`'s two images, sized to width x height
// first. False, with `frame` left as it was, when the block holds no whole
// frame of that size in a known layout.
bool copy_frame(const cx_mem_block& block, int width, int height, palm_share::frame_info& frame);

class frame_ring {
public:
    frame_ring() = default;
    frame_ring(const frame_ring&) = delete;
    frame_ring& operator=(const frame_ring&) = delete;

    // Every block allocated with `bytes`, the write index at the first block
    // and nothing pending; waits while a worker is still copying a block.
    void reset(int bytes);

    // The capture thread's side.
    // The data of the block at the write index (null before `reset`).
    unsigned char* next_block_data();
    // The block at the write index, ready for a frame of `bytes`: grown when
    // smaller (a sensor that comes back with another format gets blocks of its
    // size rather than writes past their end), its layout recorded. Waits
    // while the worker is copying that block.
    unsigned char* block_to_fill(int bytes, int bytes_per_pixel);
    // The block at the write index becomes the latest frame; a waiting worker
    // wakes.
    void publish();
    // As `publish`, unless `clear` ran since `generation` was read: a frame
    // whose read began before a clear is not handed over.
    void publish_unless_cleared_since(unsigned generation);
    unsigned generation() const;

    // Drops the pending frame.
    void clear();
    // Wakes a waiting worker, which then finds its capture stopping.
    void release_waiters();

    // The worker's side: waits up to `wait` for a frame published since the
    // last take and takes it. Then, while `serving` holds, copies it into
    // `frame` (see `copy_frame`). False on time-out, when `serving` fails or
    // when the block holds no whole frame.
    bool take_latest(std::chrono::milliseconds wait, const std::function<bool()>& serving, int width, int height,
                     palm_share::frame_info& frame);

    // Where a test can hold a thread to force an interleaving: a worker has
    // taken `block` and is about to copy it (outside the lock), or the capture
    // thread found `block` being copied and is about to wait (lock held: the
    // observer must not call into the ring). Set before any thread uses the
    // ring; empty by default.
    enum class event { copying, fill_waits };
    void set_observer(std::function<void(event what, int block)> observer);

private:
    void advance();  // with the lock held

    mutable boost::mutex lock_;
    boost::condition_variable changed_;
    int write_index_ = 0;
    bool pending_ = false;
    int readers_[RING_SIZE] = {};  // workers copying each block
    unsigned clear_generation_ = 0;
    cx_mem_block blocks_[RING_SIZE];
    std::function<void(event, int)> observer_;
};

}  // namespace palm_data_capture
