// Shared helpers for the test executables.
#include "tests/support/test_support.h"
