// Allocation failures for the tests of code that must fail cleanly when memory
// runs out. A module's imports of the C runtime's allocation functions (malloc,
// calloc, realloc, _strdup: what operator new and the containers reach) are
// pointed at counters here, which fail the n-th allocation made on the armed
// thread and no other. The module under test is the one that ships: nothing
// of this is built into it.
#pragma once

#include <windows.h>

namespace palm_test {

// Points `module`'s imports of the allocation functions at the counters;
// whether all four were found. Its import of _beginthreadex, when it has one,
// is counted too (never failed).
bool patch_allocation_imports(HMODULE module);

// Arms the n-th allocation of the calling thread (counted from here, in every
// patched module) to fail; the others succeed.
void arm(long n);

// Arms two allocations of the calling thread, the first-th and the second-th
// (first < second), to fail.
void arm(long first, long second);

// Disarms; how many of the armed allocations came and failed (0 or 1 for
// arm(n), up to 2 for arm(first, second)).
int disarm();

// Threads the armed thread started through a patched module's
// _beginthreadex since it was last armed (read after disarm).
int threads_started();

}  // namespace palm_test
