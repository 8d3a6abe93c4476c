// Both control DLLs loaded and freed again and again by a host that makes no
// control (a made control pins its DLL): an installer or a tool that reads the
// type library, a COM runtime that asks for a class object and frees the
// libraries it no longer uses, a test host. The DLL that ships is the one
// tested. Each load and unload must cost nothing: after the counted cycles the
// process can take as many fiber-local and TLS storage indexes as before them
// (exactly: one index kept per cycle ran a host out of them after about a
// thousand loads), its kernel handles by type have not grown beyond wine's
// own coming and going, nor has its committed private memory beyond that and
// a kilobyte a cycle. The blocks in the process's heaps, counted to the byte,
// have not grown beyond wine's own either on a bare cycle; a cycle that called
// an export may keep the about half a kilobyte that the threads runtimes keep
// of the unloading thread's records (windows/thread_records.h).
//
// The cycles counted are --cycles N (200 when not given: a leak of one index
// or one handle a cycle is far above the noise then, and so is one of 100
// bytes in the heaps).
#include <windows.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "windows/tests/support/com_test_support.h"
#include "windows/tests/support/process_handles.h"

namespace {

int counted_cycles = 200;
constexpr int warm_up_cycles = 3;
constexpr long handle_noise = 8;
constexpr std::size_t commit_noise = 1u << 20;
// Measured: about 506 bytes with a class object asked for (the POSIX threads
// runtime's record of the unloading thread, 480 bytes, and a block of 24),
// none bare.
constexpr std::size_t commit_kept_per_cycle = 1024;
// Wine's own blocks made once (a few hundred bytes measured over 200 cycles).
constexpr std::size_t heap_noise = 8u << 10;

struct control_dll {
    const wchar_t* file;
    CLSID clsid;
};

const control_dll feature_extraction{L"vermo_feature_extract.dll",
                                     {0xA03B497B, 0x4889, 0x4BFD, {0x80, 0x8E, 0x0B, 0x07, 0x6B, 0xB0, 0x6E, 0xD5}}};
const control_dll enrollment{L"vermo_enroll_ocx.ocx",
                             {0x45B8B2B1, 0x0541, 0x48C9, {0xAD, 0xDB, 0x3E, 0xD8, 0x55, 0xC3, 0x1A, 0xFA}}};

// What the host does between the load and the unload.
enum class cycle_use {
    bare,          // nothing
    class_object,  // asks for the control's class object, releases it, asks whether the DLL may go
};

struct unload_case {
    const char* name;
    const control_dll* dll;
    cycle_use use;
    std::size_t heap_kept_per_cycle;  // bytes of heap blocks a cycle may keep
};

const unload_case cases[] = {
    {"feature_extraction_bare", &feature_extraction, cycle_use::bare, 0},
    {"feature_extraction_class_object", &feature_extraction, cycle_use::class_object, commit_kept_per_cycle},
    {"enrollment_bare", &enrollment, cycle_use::bare, 0},
    {"enrollment_class_object", &enrollment, cycle_use::class_object, commit_kept_per_cycle},
};

void cycle(const unload_case& c) {
    const std::wstring path = palm_test::folder_of_this_program() + c.dll->file;
    const HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
    if (c.use == cycle_use::class_object) {
        using get_class_object = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        const auto get = palm_test::export_of<get_class_object>(module, "DllGetClassObject");
        ASSERT_NE(get, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(get(c.dll->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_NE(factory, nullptr);
        factory->Release();
        EXPECT_EQ(palm_test::call_export(module, "DllCanUnloadNow"), S_OK);
    }
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the DLL stayed loaded";
}

class control_unload : public ::testing::TestWithParam<unload_case> {};

TEST_P(control_unload, costs_nothing) {
    const unload_case& c = GetParam();
    // The first loads make what the process keeps once (wine's own records of
    // the libraries the DLL imports).
    for (int i = 0; i < warm_up_cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(c)) << "warm-up cycle " << i;
    const auto handles_before = palm_test::process_handles_by_type();
    ASSERT_FALSE(handles_before.empty()) << "the system's handle table cannot be read";
    const unsigned long fls_before = palm_test::free_fls_indexes();
    const unsigned long tls_before = palm_test::free_tls_indexes();
    const std::size_t commit_before = palm_test::private_commit();
    const std::size_t heap_before = palm_test::heap_bytes_in_use();

    for (int i = 0; i < counted_cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(c)) << "cycle " << i;

    EXPECT_EQ(palm_test::free_fls_indexes(), fls_before) << "fiber-local storage indexes are left behind";
    EXPECT_EQ(palm_test::free_tls_indexes(), tls_before) << "TLS indexes are left behind";
    const auto handles_after = palm_test::process_handles_by_type();
    EXPECT_LE(palm_test::handle_growth(handles_before, handles_after), handle_noise)
        << "handles after " << counted_cycles << " cycles:\n"
        << palm_test::handle_changes(handles_before, handles_after);
    const std::size_t commit_after = palm_test::private_commit();
    const std::size_t heap_after = palm_test::heap_bytes_in_use();
    EXPECT_LE(heap_after, heap_before + heap_noise + c.heap_kept_per_cycle * counted_cycles)
        << "the heaps' blocks grew from " << heap_before << " to " << heap_after << " bytes";
    EXPECT_LE(commit_after, commit_before + commit_noise + commit_kept_per_cycle * counted_cycles)
        << "committed memory grew from " << commit_before << " to " << commit_after << " bytes";
}

INSTANTIATE_TEST_SUITE_P(cycles, control_unload, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<unload_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--cycles") == 0) counted_cycles = std::atoi(argv[i + 1]);
    return RUN_ALL_TESTS();
}
