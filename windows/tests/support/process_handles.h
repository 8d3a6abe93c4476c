// The kernel handles a test process holds, for the tests that check a host
// keeps none of them across runs or loads.
#pragma once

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

}  // namespace palm_test
