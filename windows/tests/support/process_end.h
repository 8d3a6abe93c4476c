// Programs that end with threads alive, run as child processes, and the hang
// at their end told apart by evidence. Under wine64 an ExitProcess that stops
// threads which were allocating can spin for ever in wine's own C runtime
// detach (on a heap lock a stopped thread left held), with no code of this
// project on that path; a library that waits or frees at the process's end
// hangs in its own detach, or in its TLS callbacks, instead.
//
// The child records, in memory its parent shares:
//  - the code its program gave exit or ExitProcess (main's answer), before
//    any of the end runs: a run that failed is never run again;
//  - each module's process-end detach as it is entered and as it returns
//    (every module's entry point in the loader's list is wrapped);
//  - the same for the process-end TLS callbacks of every module of the
//    project (the program and the DLLs outside the system folder), which the
//    loader calls before that module's entry point.
// The parent reads that record, and each thread's instruction pointer, when a
// child does not end. A child whose run passed and that is caught in wine's
// own end is run once more (and a line is appended to the file named by
// PALM_END_RETRY_LOG, if set); one whose run failed, whose hang has the
// project's code on its path, or that hangs twice, fails.
//
// What the judgement cannot see: project code that runs at the end outside
// a project module's detach and TLS callbacks and is not itself running when
// the parent looks, i.e. code that a system module calls at the end (a COM
// object released in ole32's detach, a callback of the C runtime's) and that
// waits there: its thread's instruction pointer is then in the system's code,
// and the hang reads as wine's own. The fiber-local storage callbacks, which
// wine runs before any detach, are seen only as a hang before the detaches
// (a failure).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace palm_test {

// ---- in the child -------------------------------------------------------

// When this process was started by run_ending_child: wraps the entry point
// (and, for the project's modules, the TLS callbacks) of every module loaded
// now and of every module loaded later, and the program's own calls of exit
// and ExitProcess, so that the parent's record shows how the run ended and
// which parts of the process's end were entered and which returned. True
// when recording (or when not asked to); false when asked to and the record
// cannot be opened or filled. A program linked with the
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
    std::string failure;   // empty, or why a hung run may not be run again (or was the second)
};

// Extra evidence a caller gathers itself (read after a hang, before the kill):
// empty, or why the project's code is on the hung child's path.
using hang_evidence = std::function<std::string()>;

// Runs `command_line` (program and arguments, as CreateProcess takes them),
// its standard handles the parent's, killing it when it has not ended after
// `limit`. A hang is reported, and the child run once more, only when its
// run had passed (its program called exit or ExitProcess with 0) and the
// evidence puts no code of the project on its path: every module of the
// project that entered its process-end detach or TLS callbacks returned from
// them, the hang is past the first of them, no thread is in the project's
// code, and `extra` finds nothing.
ending_result run_ending_child(const std::wstring& command_line, std::chrono::seconds limit,
                               const hang_evidence& extra = {});

}  // namespace palm_test
