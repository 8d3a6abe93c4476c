// What the collection and enrollment libraries' entry points have in common:
// each library's one lock around an entry point's body, and the barriers that
// turn any failure into the entry point's documented answer, so that no C++
// exception leaves an exported function or a Java native.
#pragma once

#include <jni.h>

#include "bridges/java_host_binding.h"
#include "modules/workflow/meeting_waits.h"

namespace palm_bridge {

// Runs an entry point's body under `protector`; any failure, taking the lock
// included, answers `fallback`. So does a call from inside a run's callback
// while the lock's holder is ending that run: it cannot wait for that call,
// which waits for the callback to return, so it answers as a call made once
// the run has ended would (a stop 1, a start 0, a query that the run is
// stopped).
template <typename Result, typename Body>
Result locked(palm_workflow::entry_lock& protector, Result fallback, Body&& body) {
    try {
        palm_workflow::entry_lock::held lock(protector);
        if (!lock) return fallback;
        return body();
    } catch (...) {
        return fallback;
    }
}

// The same for a body that answers nothing.
template <typename Body>
void run_locked(palm_workflow::entry_lock& protector, Body&& body) {
    try {
        palm_workflow::entry_lock::held lock(protector);
        if (lock) body();
    } catch (...) {
    }
}

// A start's barrier: `start` makes and publishes a run and answers whether it
// started; when it answers false or throws, `discard` ends what it left, so a
// failed start leaves no run behind. True when the run started.
template <typename Start, typename Discard>
bool start_or_discard(Start&& start, Discard&& discard) {
    try {
        if (start()) return true;
    } catch (...) {
    }
    discard();
    return false;
}

// The same for a Java native's start: a Java exception the attempt left
// pending is cleared before `discard` runs, so the caller's thread returns to
// the VM clean.
template <typename Start, typename Discard>
jboolean java_start_or_discard(JNIEnv* env, Start&& start, Discard&& discard) {
    return start_or_discard(start,
                            [&] {
                                clear_java_exception(env);
                                discard();
                            })
               ? JNI_TRUE
               : JNI_FALSE;
}

// The VM of the calling thread, or null when it cannot be had.
inline JavaVM* calling_vm(JNIEnv* env) {
    JavaVM* vm = nullptr;
    return env->GetJavaVM(&vm) == JNI_OK ? vm : nullptr;
}

}  // namespace palm_bridge
