// The program that builds the test programs' precompiled GoogleTest header
// (cmake/palm_helpers.cmake, palm_precompile_gtest): it only has to compile
// with their flags, and is never run.
int main() { return 0; }
