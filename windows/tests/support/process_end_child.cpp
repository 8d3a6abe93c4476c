// Linked into a program that a parent runs with run_ending_child: the
// process-end detaches of its modules are recorded from before main on. A
// program started any other way runs as it would without it.
#include "windows/tests/support/process_end.h"

namespace {

[[maybe_unused]] const bool recording = palm_test::record_process_end();

}  // namespace
