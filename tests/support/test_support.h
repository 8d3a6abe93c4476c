// Shared helpers for the test executables.
#pragma once

#include <string>
#include <vector>

namespace palm_test {

// A new, empty folder under the system's temporary folder, named from `stem`
// and made only for the caller; "" when none could be made.
std::string make_temp_dir(const std::string& stem);

// A folder from make_temp_dir, removed with all it holds when its owner ends.
class scoped_temp_dir {
public:
    explicit scoped_temp_dir(const std::string& stem) : path_(make_temp_dir(stem)) {}
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The names in `folder`, sorted, without "." and ".."; none when it cannot be
// listed.
std::vector<std::string> names_in(const std::string& folder);

#ifndef _WIN32
// An id no process has: that of a child that has ended and been reaped.
int ended_process();
#endif

}  // namespace palm_test
