// Base of most algorithm interfaces: a diagnostics hook that does nothing, kept
// so that every implementation answers the same call.
#pragma once

namespace palm_algorithm {

class i_debug_interface {
public:
    virtual ~i_debug_interface() = default;
    virtual void get_last_error(void*) {}
};

}  // namespace palm_algorithm
