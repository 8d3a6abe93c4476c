// Where the controls' C++ meets Win32 and COM: no C++ exception may cross a
// window procedure or a COM method. A host process is ended by one that does,
// and the 32-bit build's DWARF-2 unwinding cannot pass through a Win32 frame at
// all. Every window procedure and every COM entry point that can reach code
// which throws (allocation, drawing, window creation, the workflows) runs it
// through one of these and answers as the API expects.
#pragma once

#include <windows.h>

#include <new>
#include <system_error>

namespace activex {

// A COM method's body: its HRESULT, E_OUTOFMEMORY for an allocation that
// failed (the threads library reports a lock it had no memory to make as a
// system_error), E_FAIL for anything else thrown.
template <typename Body>
HRESULT com_boundary(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& error) {
        return error.code() == std::errc::not_enough_memory ? E_OUTOFMEMORY : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// A window procedure's body: its result, or `failed` (the message's default
// answer: 0 for most, -1 refuses a WM_CREATE) when it threw.
template <typename Body>
LRESULT message_boundary(UINT message, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return message == WM_CREATE || message == WM_NCCREATE ? (message == WM_CREATE ? -1 : FALSE) : 0;
    }
}

// A body with no result to give (a notification, a release): what it threw
// is dropped.
template <typename Body>
void quiet_boundary(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace activex
