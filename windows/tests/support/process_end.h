// Programs that end with threads alive, run as child processes, and the hang
// at their end told apart by evidence. Under wine64 an ExitProcess that stops
// threads which were allocating can spin for ever in wine's own C runtime
// detach (on a heap lock a stopped thread left held), with no code of this
// project on that path; a library that waits or frees at the process's end
// hangs in its own detach instead. The child records, in memory its parent
// shares, each module's process-end detach as it is entered and as it
// returns (every module's entry point in the loader's list is wrapped); the
// parent reads that record, and each thread's instruction pointer, when a
// child does not end. A child caught in wine's own end is run once more; one
// whose hang has the project's code on its path, or that hangs twice, fails.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace palm_test {

// ---- in the child -------------------------------------------------------

// When this process was started by run_ending_child: wraps the entry point of
// every module loaded now and of every module loaded later, so that the
// parent's record shows which process-end detaches were entered and which
// returned. True when recording (or when not asked to); false when asked to
// and the record cannot be opened. A program linked with the
// palm_process_end_record object does this before main.
bool record_process_end();

// ---- in the parent ------------------------------------------------------

// This program's own path: a test runs itself as the child, with arguments
// that name its part.
std::wstring own_path();

struct ending_result {
    bool ended = false;    // the last run ended within its limit
    DWORD code = 0;        // its exit code
    int runs = 0;          // how many times the child was started
    std::string failure;   // empty, or why a hang is the project's (or the second)
};

// Extra evidence a caller gathers itself (read after a hang, before the kill):
// empty, or why the project's code is on the hung child's path.
using hang_evidence = std::function<std::string()>;

// Runs `command_line` (program and arguments, as CreateProcess takes them),
// its standard handles the parent's, killing it when it has not ended after
// `limit`. A hang whose evidence puts no code of the project on its path
// (every module of the project that entered its process-end detach returned
// from it, the hang is past the first detach, no thread is in the project's
// code, and `extra` finds nothing) is reported and the child run once more.
ending_result run_ending_child(const std::wstring& command_line, std::chrono::seconds limit,
                               const hang_evidence& extra = {});

}  // namespace palm_test
