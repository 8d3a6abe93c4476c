// A first-come, first-served reader/writer lock: one ticket queue for readers
// and writers alike. The first waiter in line is admitted as soon as the lock
// allows it (a reader while no writer holds it, a writer once it is free);
// everyone behind it waits, so consecutive readers share the lock and nobody is
// overtaken.
#include "match/fair_shared_mutex.h"

void fair_shared_mutex::wake_waiters()
{
    if (next_ticket != now_serving) turn_changed.notify_all();
}

void fair_shared_mutex::lock()
{
    std::unique_lock<std::mutex> state(state_lock);
    const std::uint64_t ticket = next_ticket++;
    turn_changed.wait(state, [&] { return ticket == now_serving && !writer && readers == 0; });
    writer = true;
    ++now_serving;
}

void fair_shared_mutex::unlock()
{
    std::lock_guard<std::mutex> state(state_lock);
    writer = false;
    wake_waiters();
}

void fair_shared_mutex::lock_shared()
{
    std::unique_lock<std::mutex> state(state_lock);
    const std::uint64_t ticket = next_ticket++;
    turn_changed.wait(state, [&] { return ticket == now_serving && !writer; });
    ++readers;
    ++now_serving;
    // A reader next in line may share the lock with this one.
    wake_waiters();
}

void fair_shared_mutex::unlock_shared()
{
    std::lock_guard<std::mutex> state(state_lock);
    if (--readers == 0) wake_waiters();
}
