// The frame ring both sensor captures hand their frames over with: the blocks,
// the write index and the pending-frame signal under one lock, which is never
// held around a device request or a frame copy.
#include "data_capture/frame_ring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include <boost/thread/thread_time.hpp>

namespace palm_data_capture {

namespace {

// The image is recreated, zero-filled, only when its size differs or it is invalid; a frame of the
// same size reuses its buffer.
void ensure_image(palm_share::palm_image& image, int width, int height) {
    if (image.GetWidth() != width || image.GetHeight() != height || !image.IsValid())
        image.Create(width, height, static_cast<unsigned char>(0));
}

}  // namespace

void cx_mem_block::allocate(int bytes) {
    data.reset(new unsigned char[bytes]());
    size = bytes;
    flag = 1;
    // A layout of 0 makes copy_frame refuse the block until block_to_fill records one.
    bytes_per_pixel = 0;
}

void cx_mem_block::destroy() {
    data.reset();
    size = 0;
    flag = 0;
    bytes_per_pixel = 0;
}

// One byte per pixel: the visible plane, then the near-infrared plane, `pixels` bytes each. Two
// bytes: the near-infrared region starts at 2*pixels; for a 2x2 frame it starts at byte 8, and
// pixel 1 takes block[2] and block[10].
bool deinterleave_frame(const unsigned char* block, int bytes_per_pixel, int width, int height,
                        unsigned char* visible, unsigned char* near_infrared) {
    if (!block || !visible || !near_infrared || width <= 0 || height <= 0) return false;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (bytes_per_pixel == 1) {
        std::memcpy(visible, block, pixels);
        std::memcpy(near_infrared, block + pixels, pixels);
        return true;
    }
    if (bytes_per_pixel != 2) return false;
    const unsigned char* second = block + 2 * pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
        visible[i] = block[2 * i];
        near_infrared[i] = second[2 * i];
    }
    return true;
}

bool copy_frame(const cx_mem_block& block, int width, int height, palm_share::frame_info& frame) {
    const int bytes_per_pixel = block.bytes_per_pixel;
    // A 640x480 frame at two bytes per pixel needs 2*640*480*2 = 1228800 bytes.
    if (!block.flag || (bytes_per_pixel != 1 && bytes_per_pixel != 2) || width <= 0 || height <= 0 ||
        block.size < 2 * width * height * bytes_per_pixel)
        return false;
    ensure_image(frame.first, width, height);
    ensure_image(frame.second, width, height);
    return deinterleave_frame(block.data.get(), bytes_per_pixel, width, height, frame.first.GetBuffer(),
                              frame.second.GetBuffer());
}

void frame_ring::reset(int bytes) {
    boost::mutex::scoped_lock guard(lock_);
    // A worker of the previous run may still be copying out of a block.
    while (std::any_of(std::begin(readers_), std::end(readers_), [](int n) { return n > 0; })) changed_.wait(guard);
    write_index_ = 0;
    pending_ = false;
    for (auto& block : blocks_) block.allocate(bytes);
}

unsigned char* frame_ring::next_block_data() {
    boost::mutex::scoped_lock guard(lock_);
    // The pointer is read under the lock but used after it is released.
    return blocks_[write_index_].data.get();
}

unsigned char* frame_ring::block_to_fill(int bytes, int bytes_per_pixel) {
    boost::mutex::scoped_lock guard(lock_);
    // The observer runs with the lock held; take_latest's notify after its decrement wakes this
    // wait.
    while (readers_[write_index_] > 0) {
        if (observer_) observer_(event::fill_waits, write_index_);
        changed_.wait(guard);
    }
    cx_mem_block& block = blocks_[write_index_];
    // A block is only ever grown; a larger one is kept as it is.
    if (!block.flag || block.size < bytes) block.allocate(bytes);
    block.bytes_per_pixel = bytes_per_pixel;
    return block.data.get();
}

void frame_ring::advance() {
    write_index_ = (write_index_ + 1) % RING_SIZE;
    // The index wraps from 3 to 0; a pending frame not yet taken is simply replaced, since the
    // worker takes only the latest block.
    pending_ = true;
}

void frame_ring::publish() {
    {
        boost::mutex::scoped_lock guard(lock_);
        advance();
    }
    changed_.notify_all();
}

void frame_ring::publish_unless_cleared_since(unsigned generation) {
    {
        boost::mutex::scoped_lock guard(lock_);
        // clear bumps the generation, so a read that began before it is dropped; the index stays
        // and the block is refilled next.
        if (generation != clear_generation_) return;
        advance();
    }
    changed_.notify_all();
}

unsigned frame_ring::generation() const {
    boost::mutex::scoped_lock guard(lock_);
    return clear_generation_;
}

void frame_ring::clear() {
    boost::mutex::scoped_lock guard(lock_);
    ++clear_generation_;
    // The write index and blocks stay as they are; only the pending frame goes.
    pending_ = false;
}

void frame_ring::release_waiters() {
    {
        boost::mutex::scoped_lock guard(lock_);
        // Setting pending ends a worker's wait loop; it then finds `serving` false.
        pending_ = true;
    }
    changed_.notify_all();
}

bool frame_ring::take_latest(std::chrono::milliseconds wait, const std::function<bool()>& serving, int width,
                             int height, palm_share::frame_info& frame) {
    // An absolute deadline keeps spurious wake-ups from lengthening the wait.
    const boost::system_time deadline = boost::get_system_time() + boost::posix_time::milliseconds(wait.count());
    int index;
    {
        boost::mutex::scoped_lock guard(lock_);
        while (!pending_) {
            // At the deadline pending is checked once more, as it may have been set just then.
            if (!changed_.timed_wait(guard, deadline) && !pending_) return false;
        }
        // The frame counts as taken even when `serving` then fails.
        pending_ = false;
        if (!serving()) return false;
        // The latest block is the one before the write index: index 0 gives block 3.
        index = (write_index_ + RING_SIZE - 1) % RING_SIZE;
        // The reader count keeps block_to_fill and reset off this block while it is copied without
        // the lock.
        ++readers_[index];
    }
    if (observer_) observer_(event::copying, index);
    const bool copied = copy_frame(blocks_[index], width, height, frame);
    {
        boost::mutex::scoped_lock guard(lock_);
        --readers_[index];
    }
    // Wakes a fill or reset waiting on this block's reader count.
    changed_.notify_all();
    return copied;
}

void frame_ring::set_observer(std::function<void(event what, int block)> observer) {
    boost::mutex::scoped_lock guard(lock_);
    observer_ = std::move(observer);
}

}  // namespace palm_data_capture
