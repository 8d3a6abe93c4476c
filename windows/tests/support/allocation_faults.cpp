// Allocation failures injected into one module through its import table (see
// allocation_faults.h).
#include "windows/tests/support/allocation_faults.h"

#include <atomic>
#include <cstring>

namespace palm_test {

namespace {

using malloc_function = void*(__cdecl*)(size_t);
using calloc_function = void*(__cdecl*)(size_t, size_t);
using realloc_function = void*(__cdecl*)(void*, size_t);
using strdup_function = char*(__cdecl*)(const char*);
using thread_function = unsigned(__stdcall*)(void*);
using beginthreadex_function = uintptr_t(__cdecl*)(void*, unsigned, thread_function, void*, unsigned, unsigned*);

// Each holds the original import saved when a slot is patched, and the replacement calls through
// it. It stays null until a patch finds that import.
malloc_function real_malloc = nullptr;
calloc_function real_calloc = nullptr;
realloc_function real_realloc = nullptr;
strdup_function real_strdup = nullptr;
beginthreadex_function real_beginthreadex = nullptr;

// Only this thread's allocations are counted, so that the count of a call does
// not depend on what the capture and worker threads do meanwhile.
std::atomic<DWORD> armed_thread{0};
long counted = 0;        // allocations of the armed thread since it was armed
long failing[2] = {};    // the allocations that fail; 0: none
// How many armed allocations have failed since the last arm; disarm returns it.
int injected = 0;
// Threads started by the armed thread since the last arm, counted by counting_beginthreadex.
int started_threads = 0;

// Counts one allocation of the armed thread and says whether it is one to fail. Counting starts at
// 1, so a failing entry of 0 never matches. With arm(3), the first two allocations pass, the third
// fails and sets injected to 1, and the fourth and later pass again. Other threads are neither
// counted nor failed.
bool fail_this_one() {
    if (GetCurrentThreadId() != armed_thread) {
        return false;
    }
    ++counted;
    if (counted == failing[0] || counted == failing[1]) {
        ++injected;
        return true;
    }
    return false;
}

void* __cdecl failing_malloc(size_t size) { return fail_this_one() ? nullptr : real_malloc(size); }
void* __cdecl failing_calloc(size_t count, size_t size) { return fail_this_one() ? nullptr : real_calloc(count, size); }
// A realloc to size 0 is passed on without being counted, so it never fails and does not shift the
// numbering of the other allocations.
void* __cdecl failing_realloc(void* block, size_t size) {
    return size != 0 && fail_this_one() ? nullptr : real_realloc(block, size);
}
char* __cdecl failing_strdup(const char* text) { return fail_this_one() ? nullptr : real_strdup(text); }
// Only counts: the thread is always started through the original, and failures are never injected
// here.
uintptr_t __cdecl counting_beginthreadex(void* security, unsigned stack, thread_function start, void* argument,
                                         unsigned flags, unsigned* id) {
    if (GetCurrentThreadId() == armed_thread) {
        ++started_threads;
    }
    return real_beginthreadex(security, stack, start, argument, flags, id);
}

// The imports replaced, and where each one's original goes.
struct hook {
    const char* name;
    void* replacement;
    void** real;
};
// Order matters: bit i of the found mask in patch_allocation_imports stands for hooks[i], and
// required_hooks takes the first four entries.
const hook hooks[] = {
    {"malloc", reinterpret_cast<void*>(&failing_malloc), reinterpret_cast<void**>(&real_malloc)},
    {"calloc", reinterpret_cast<void*>(&failing_calloc), reinterpret_cast<void**>(&real_calloc)},
    {"realloc", reinterpret_cast<void*>(&failing_realloc), reinterpret_cast<void**>(&real_realloc)},
    {"_strdup", reinterpret_cast<void*>(&failing_strdup), reinterpret_cast<void**>(&real_strdup)},
    {"_beginthreadex", reinterpret_cast<void*>(&counting_beginthreadex), reinterpret_cast<void**>(&real_beginthreadex)},
};
constexpr size_t hook_count = sizeof hooks / sizeof hooks[0];
constexpr unsigned required_hooks = (1u << 4) - 1;  // the allocation functions; threads are counted where found

}  // namespace

// The counters are reset before armed_thread is set, so the armed thread's next allocation is
// counted as the first under the new setting.
void arm(long first, long second) {
    injected = 0;
    started_threads = 0;
    counted = 0;
    failing[0] = first;
    failing[1] = second;
    armed_thread = GetCurrentThreadId();
}

void arm(long n) { arm(n, 0); }

// armed_thread is cleared first, so allocations made after this call are neither counted nor
// failed.
int disarm() {
    armed_thread = 0;
    failing[0] = failing[1] = 0;
    return injected;
}

int threads_started() { return started_threads; }

// Walks the module's in-memory import descriptors up to the one whose Name is 0, and looks only at
// descriptors for msvcrt.dll, with case ignored. In each one, the name table (OriginalFirstThunk)
// and the address table (FirstThunk) advance together, so a name that matches a hook has its own
// slot rewritten.
bool patch_allocation_imports(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    unsigned found = 0;  // one bit for each hook
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare, so it is left as it is.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const char* name =
                reinterpret_cast<const char*>(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            void* original = reinterpret_cast<void*>(slots->u1.Function);
            const hook* found_hook = nullptr;
            for (size_t i = 0; i < hook_count; ++i) {
                if (std::strcmp(name, hooks[i].name) == 0) {
                    found_hook = &hooks[i];
                    found |= 1u << i;
                }
            }
            if (!found_hook) {
                continue;
            }
            void* replacement = found_hook->replacement;
            // Skipping a slot that is already patched keeps the saved original from being
            // overwritten with the replacement, which would then call itself.
            if (original == replacement) {
                continue;  // patched before
            }
            *found_hook->real = original;
            DWORD protection = 0;
            // The address table may be read-only, so its protection is lifted for this one write
            // and then put back.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
    // True only when malloc, calloc, realloc and _strdup were all seen; a missing _beginthreadex
    // does not matter. Example: a module that imports only malloc and free gives found 1, not 15,
    // so the result is false.
    return (found & required_hooks) == required_hooks;
}

}  // namespace palm_test
