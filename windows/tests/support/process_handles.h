// What a test process holds (kernel handles, storage indexes, committed
// memory), for the tests that check a host keeps none of it across runs or
// loads.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace palm_test {

// This process's handles in the system's handle table, by object type
// (GetProcessHandleCount answers 0 under wine); empty when the table cannot be
// read.
std::map<int, long> process_handles_by_type();

// How many more handles `after` lists than `before`, all types together.
long handle_growth(const std::map<int, long>& before, const std::map<int, long>& after);

// A line for each type whose count changed: "type T: was -> now".
std::string handle_changes(const std::map<int, long>& before, const std::map<int, long>& after);

// How many more TLS indexes, and fiber-local storage indexes, the process
// could take: all of them are taken, counted and given back (the next free
// index alone would not show one kept above an index freed again).
unsigned long free_tls_indexes();
unsigned long free_fls_indexes();

// The process's committed private memory, from its address space.
std::size_t private_commit();

// The bytes of the blocks allocated in the process's heaps, walked.
std::size_t heap_bytes_in_use();

}  // namespace palm_test
