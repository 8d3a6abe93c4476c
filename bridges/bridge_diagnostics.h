// Diagnostics and exception barriers of the entry libraries. No C++ exception
// may leave an exported function, a Java native or a host callback: an entry
// point answers its documented failure, and a callback that fails is reported
// on standard error and skipped so that the worker goes on with the next frame.
// The worker's own interruption (boost::thread_interrupted, not a
// std::exception) passes through, so stopping a run is never delayed.
#pragma once

#include <cstdio>
#include <exception>

#define PALM_BRIDGE_LOG(message) \
    std::fprintf(stderr, "%s:%s:%d\t%s\n", __FILE__, __func__, __LINE__, (message))

namespace palm_bridge {

// Runs `body`; a std::exception it throws is logged under `where` and
// swallowed, and `fallback` is answered instead.
template <typename Result, typename Body>
Result guarded_callback(const char* where, Result fallback, Body&& body) {
    try {
        return body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\t%s\n", where, failure.what());
    }
    return fallback;
}

}  // namespace palm_bridge
