// Shared helpers for the test executables.
#pragma once
