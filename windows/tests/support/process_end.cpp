// The record of a child's process-end detaches and the parent that reads it
// (process_end.h). The child's side runs inside the loader's notifications
// and inside other modules' detaches, after the system has stopped every
// other thread: it allocates nothing and takes no lock there, it only stores
// into the shared record.
#include "windows/tests/support/process_end.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace palm_test {

namespace {

constexpr wchar_t RECORD_VARIABLE[] = L"PALM_PROCESS_END_RECORD";
constexpr char RETRY_LOG_VARIABLE[] = "PALM_END_RETRY_LOG";
constexpr LONG MAX_MODULES = 256;
constexpr int NAME_LENGTH = 64;

// One module as the child saw it loaded. The sequence numbers say in which
// order the detaches were entered and returned (0: not yet).
struct module_record {
    wchar_t name[NAME_LENGTH];
    ULONGLONG base;
    ULONGLONG size;
    LONG project;  // not one of the system's modules
    LONG wrapped;  // its entry point goes through recorded_entry
    volatile LONG end_entered;
    volatile LONG end_returned;
    volatile LONG unloaded;  // detached by an unload, before the process's end
    LONG tls_wrapped;        // its TLS callbacks go through recorded_tls
    volatile LONG tls_end_entered;
    volatile LONG tls_end_returned;
};

struct end_record {
    volatile LONG modules;
    volatile LONG sequence;
    LONG exit_watched;          // the program's exit and ExitProcess calls are recorded
    volatile LONG exit_called;  // the program called one of them: its run is over
    volatile LONG exit_code;    // with this code
    module_record module[MAX_MODULES];
};

// ---- the child ----------------------------------------------------------

// The loader's view of a module and of its lists, as far as used here (the
// layout every Windows and wine share; winternl.h hides these fields).
struct loader_entry {
    LIST_ENTRY in_load_order;
    LIST_ENTRY in_memory_order;
    LIST_ENTRY in_initialization_order;
    void* base;
    void* entry_point;
    ULONG image_size;
    UNICODE_STRING full_name;
    UNICODE_STRING base_name;
};

struct loader_lists {
    ULONG length;
    BOOLEAN initialized;
    void* ss_handle;
    LIST_ENTRY in_load_order;
};

struct loaded_notification {
    ULONG flags;
    const UNICODE_STRING* full_name;
    const UNICODE_STRING* base_name;
    void* base;
    ULONG image_size;
};

using entry_function = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
using notification_function = void(CALLBACK*)(ULONG, const loaded_notification*, void*);
using exit_function = void(__cdecl*)(int);
using exit_process_function = void(WINAPI*)(UINT);

extern "C" {
NTSTATUS NTAPI LdrLockLoaderLock(ULONG flags, ULONG* state, ULONG_PTR* cookie);
NTSTATUS NTAPI LdrUnlockLoaderLock(ULONG flags, ULONG_PTR cookie);
NTSTATUS NTAPI LdrRegisterDllNotification(ULONG flags, notification_function callback, void* context,
                                          void** cookie);
BOOLEAN NTAPI RtlDllShutdownInProgress();
}

constexpr ULONG LOADER_NOTIFICATION_LOADED = 1;

// The child's own table: the wrapped modules' real entry points and TLS
// callback arrays. Filled under the loader's lock; read by recorded_entry and
// recorded_tls on any thread.
struct wrapped_module {
    std::atomic<void*> base{nullptr};
    entry_function entry = nullptr;
    const PIMAGE_TLS_CALLBACK* tls = nullptr;
    module_record* record = nullptr;
};

end_record* shared_record = nullptr;
wrapped_module wrapped[MAX_MODULES];
std::atomic<LONG> wrapped_count{0};
wchar_t system_folder[MAX_PATH];
std::size_t system_folder_length = 0;
exit_function real_exit = nullptr;
exit_process_function real_exit_process = nullptr;

wrapped_module* find_wrapped(void* base)
{
    const LONG count = wrapped_count.load(std::memory_order_acquire);
    for (LONG i = 0; i < count; ++i)
        if (wrapped[i].base.load(std::memory_order_acquire) == base) return &wrapped[i];
    return nullptr;
}

void note_sequence(volatile LONG& field) {
    InterlockedExchange(&field, InterlockedIncrement(&shared_record->sequence));
}

BOOL WINAPI recorded_entry(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    wrapped_module* own = find_wrapped(module);
    if (!own || !own->entry) return TRUE;  // cannot happen: the loader calls only the modules it was set for
    const bool at_end = reason == DLL_PROCESS_DETACH && reserved;
    if (at_end) note_sequence(own->record->end_entered);
    const BOOL answer = own->entry(module, reason, reserved);
    if (at_end) note_sequence(own->record->end_returned);
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        InterlockedExchange(&own->record->unloaded, 1);
        own->base.store(nullptr, std::memory_order_release);  // a later load at that address is a new module
    }
    return answer;
}

// Stands for a wrapped module's whole TLS callback array, which the loader
// calls before its entry point, for every reason, with no sign of the
// process's end but the loader's own.
void NTAPI recorded_tls(PVOID module, DWORD reason, PVOID reserved) {
    wrapped_module* own = find_wrapped(module);
    if (!own || !own->tls) return;
    const bool detach = reason == DLL_PROCESS_DETACH;
    const bool at_end = detach && RtlDllShutdownInProgress();
    if (at_end) note_sequence(own->record->tls_end_entered);
    for (const PIMAGE_TLS_CALLBACK* callback = own->tls; *callback; ++callback) (*callback)(module, reason, reserved);
    if (at_end) note_sequence(own->record->tls_end_returned);
    if (detach && !at_end && !own->entry) {
        InterlockedExchange(&own->record->unloaded, 1);
        own->base.store(nullptr, std::memory_order_release);
    }
}

// The TLS directory's callback array of every wrapped module: the one entry
// finds the module's own array by the module's address.
const PIMAGE_TLS_CALLBACK recorded_tls_array[] = {&recorded_tls, nullptr};

// The program's run is over when it calls exit (main returned, or the program
// chose to end) or ExitProcess itself: its code, before any of the end.
void note_exit(LONG code) {
    if (InterlockedCompareExchange(&shared_record->exit_called, 2, 0) != 0) return;
    InterlockedExchange(&shared_record->exit_code, code);
    InterlockedExchange(&shared_record->exit_called, 1);
}

void __cdecl recorded_exit(int code) {
    note_exit(code);
    real_exit(code);
}

void WINAPI recorded_exit_process(UINT code) {
    note_exit(static_cast<LONG>(code));
    real_exit_process(code);
}

bool is_system_module(const UNICODE_STRING& path)
{
    const std::size_t length = path.Length / sizeof(wchar_t);
    return length > system_folder_length &&
           _wcsnicmp(path.Buffer, system_folder, system_folder_length) == 0;
}

template <typename T>
T* in_image(void* base, DWORD offset) {
    return reinterpret_cast<T*>(static_cast<BYTE*>(base) + offset);
}

const IMAGE_DATA_DIRECTORY& image_directory(void* base, int which) {
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(base);
    return in_image<IMAGE_NT_HEADERS>(base, dos->e_lfanew)->OptionalHeader.DataDirectory[which];
}

// Writes one pointer-sized field of a loaded image, whatever its page allows.
bool store_in_image(void* field, ULONG_PTR value) {
    DWORD old = 0;
    if (!VirtualProtect(field, sizeof value, PAGE_READWRITE, &old)) return false;
    InterlockedExchangePointer(static_cast<void**>(field), reinterpret_cast<void*>(value));
    VirtualProtect(field, sizeof value, old, &old);
    return true;
}

// The module's TLS callback array, pointed at recorded_tls_array: null when
// it has none (or the directory cannot be written).
const PIMAGE_TLS_CALLBACK* wrap_tls(void* base) {
    const IMAGE_DATA_DIRECTORY& directory = image_directory(base, IMAGE_DIRECTORY_ENTRY_TLS);
    if (!directory.VirtualAddress || directory.Size < sizeof(IMAGE_TLS_DIRECTORY)) return nullptr;
    auto* tls = in_image<IMAGE_TLS_DIRECTORY>(base, directory.VirtualAddress);
    const auto* callbacks = reinterpret_cast<const PIMAGE_TLS_CALLBACK*>(tls->AddressOfCallBacks);
    if (!callbacks || callbacks == recorded_tls_array || !*callbacks) return nullptr;
    if (!store_in_image(&tls->AddressOfCallBacks, reinterpret_cast<ULONG_PTR>(recorded_tls_array))) return nullptr;
    return callbacks;
}

// The place for one more module, in the record and in the child's table
// alike: the next unused one, or that of a module unloaded since (a host
// that loads and frees a DLL again and again); -1 when every one is taken.
LONG free_place() {
    const LONG used = shared_record->modules;
    if (used < MAX_MODULES) return used;
    for (LONG i = 0; i < MAX_MODULES; ++i)
        if (shared_record->module[i].unloaded && !wrapped[i].base.load(std::memory_order_acquire)) return i;
    return -1;
}

// Records one module and points its loader entry at recorded_entry and, for
// a module of the project, its TLS callbacks at recorded_tls. Runs under the
// loader's lock.
void wrap(loader_entry& entry)
{
    if (entry.entry_point == reinterpret_cast<void*>(&recorded_entry)) return;
    const LONG index = free_place();
    if (index < 0) return;
    module_record& record = shared_record->module[index];
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    const std::size_t length = entry.base_name.Length / sizeof(wchar_t);
    for (std::size_t i = 0; i < length && i + 1 < NAME_LENGTH; ++i) record.name[i] = entry.base_name.Buffer[i];
    record.base = reinterpret_cast<ULONG_PTR>(entry.base);
    record.size = entry.image_size;
    record.project = !is_system_module(entry.full_name);
    const bool wrap_entry = entry.entry_point && entry.base != GetModuleHandleW(nullptr);
    const PIMAGE_TLS_CALLBACK* tls = record.project ? wrap_tls(entry.base) : nullptr;
    record.wrapped = wrap_entry;
    record.tls_wrapped = tls != nullptr;
    wrapped_module& own = wrapped[index];
    own.entry = wrap_entry ? reinterpret_cast<entry_function>(entry.entry_point) : nullptr;
    own.tls = tls;
    own.record = &record;
    if (wrap_entry || tls) own.base.store(entry.base, std::memory_order_release);
    if (index >= wrapped_count.load()) wrapped_count.store(index + 1, std::memory_order_release);
    if (wrap_entry) InterlockedExchangePointer(&entry.entry_point, reinterpret_cast<void*>(&recorded_entry));
    if (index >= shared_record->modules) InterlockedExchange(&shared_record->modules, index + 1);
}

// Points the program's own imports of exit and ExitProcess at the recorders:
// how many were found.
int watch_exit() {
    void* const program = GetModuleHandleW(nullptr);
    real_exit = reinterpret_cast<exit_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "exit")));
    real_exit_process = reinterpret_cast<exit_process_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess")));
    const IMAGE_DATA_DIRECTORY& directory = image_directory(program, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!directory.VirtualAddress || !real_exit || !real_exit_process) return 0;
    int found = 0;
    for (auto* import = in_image<IMAGE_IMPORT_DESCRIPTOR>(program, directory.VirtualAddress); import->Name; ++import)
        for (auto* slot = in_image<IMAGE_THUNK_DATA>(program, import->FirstThunk); slot->u1.Function; ++slot) {
            const auto to = static_cast<ULONG_PTR>(slot->u1.Function);
            ULONG_PTR recorder = 0;
            if (to == reinterpret_cast<ULONG_PTR>(real_exit)) recorder = reinterpret_cast<ULONG_PTR>(&recorded_exit);
            if (to == reinterpret_cast<ULONG_PTR>(real_exit_process))
                recorder = reinterpret_cast<ULONG_PTR>(&recorded_exit_process);
            if (recorder && store_in_image(&slot->u1.Function, recorder)) ++found;
        }
    return found;
}

// The loader's list of this process's modules, in load order.
LIST_ENTRY* load_order_list()
{
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        !basic.PebBaseAddress)
        return nullptr;
    return &reinterpret_cast<loader_lists*>(basic.PebBaseAddress->Ldr)->in_load_order;
}

loader_entry* find_loaded(void* base)
{
    const LIST_ENTRY* head = load_order_list();
    if (!head) return nullptr;
    for (LIST_ENTRY* at = head->Flink; at != head; at = at->Flink) {
        auto* entry = CONTAINING_RECORD(at, loader_entry, in_load_order);
        if (entry->base == base) return entry;
    }
    return nullptr;
}

// A module being loaded: it is in the loader's list, its attach not yet called.
void CALLBACK module_loaded(ULONG reason, const loaded_notification* data, void*)
{
    if (reason != LOADER_NOTIFICATION_LOADED) return;
    if (loader_entry* entry = find_loaded(data->base)) wrap(*entry);
}

}  // namespace

bool record_process_end()
{
    wchar_t name[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RECORD_VARIABLE, name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return true;
    if (shared_record) return true;
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(end_record)) : nullptr;
    if (!view) {
        std::fprintf(stderr, "the process-end record of the parent cannot be opened\n");
        return false;
    }
    // The mapping stays open until the process ends: the record must outlive
    // every detach. A program this one starts records into a record of its own, or none.
    SetEnvironmentVariableW(RECORD_VARIABLE, nullptr);
    system_folder_length = GetWindowsDirectoryW(system_folder, MAX_PATH);
    if (system_folder_length == 0 || system_folder_length >= MAX_PATH - 1) return false;
    if (system_folder[system_folder_length - 1] != L'\\') system_folder[system_folder_length++] = L'\\';
    shared_record = static_cast<end_record*>(view);

    ULONG_PTR cookie = 0;
    LdrLockLoaderLock(0, nullptr, &cookie);
    void* registration = nullptr;
    const bool registered = LdrRegisterDllNotification(0, &module_loaded, nullptr, &registration) == 0;
    const LIST_ENTRY* head = load_order_list();
    if (head)
        for (LIST_ENTRY* at = head->Flink; at != head; at = at->Flink)
            wrap(*CONTAINING_RECORD(at, loader_entry, in_load_order));
    LdrUnlockLoaderLock(0, cookie);
    if (!head || !registered) std::fprintf(stderr, "the modules' process-end detaches are not all recorded\n");
    // Without exit watched every hang reads as one before the run was over.
    shared_record->exit_watched = watch_exit() > 0;
    if (!shared_record->exit_watched) std::fprintf(stderr, "the program's exit is not recorded\n");
    return head && registered && shared_record->exit_watched;
}

// ---- the parent ---------------------------------------------------------

namespace {

std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

// The module of the record that holds `address`, or null.
const module_record* module_at(const end_record& record, ULONGLONG address)
{
    for (LONG i = 0; i < record.modules && i < MAX_MODULES; ++i) {
        const module_record& m = record.module[i];
        if (!m.unloaded && address >= m.base && address < m.base + m.size) return &m;
    }
    return nullptr;
}

std::string where(const end_record& record, ULONGLONG address)
{
    char text[160];
    if (const module_record* m = module_at(record, address))
        std::snprintf(text, sizeof text, "%s+0x%llx", narrow(m->name).c_str(), address - m->base);
    else
        std::snprintf(text, sizeof text, "0x%llx", address);
    return text;
}

struct hang_finding {
    std::string blame;  // empty: nothing of the project on the path
    std::string place;  // where the hang is, for the log
};

// Each thread of the hung child, suspended, by its instruction pointer. A
// context that cannot be read blames nothing (the detach record decides).
std::string threads_in_project(DWORD process_id, const end_record& record, std::string& seen)
{
    std::string blame;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return blame;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process_id) continue;
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const bool read = SuspendThread(thread) != static_cast<DWORD>(-1) && GetThreadContext(thread, &context);
        CloseHandle(thread);  // the child is killed next: no resume
#if defined(_WIN64)
        const ULONGLONG at = context.Rip;
#else
        const ULONGLONG at = context.Eip;
#endif
        char line[200];
        if (!read) {
            std::snprintf(line, sizeof line, " thread %lu: context unreadable;", entry.th32ThreadID);
            seen += line;
            continue;
        }
        std::snprintf(line, sizeof line, " thread %lu at %s;", entry.th32ThreadID, where(record, at).c_str());
        seen += line;
        const module_record* m = module_at(record, at);
        if (m && m->project && blame.empty()) blame = "a thread is in " + narrow(m->name) + " (" + where(record, at) + ")";
    }
    CloseHandle(snapshot);
    return blame;
}

void add_blame(std::string& blame, const std::string& reason) {
    if (reason.empty()) return;
    if (!blame.empty()) blame += "; ";
    blame += reason;
}

hang_finding find_hang(DWORD process_id, const end_record& record)
{
    hang_finding found;
    // A run that failed fails whatever ended it; one whose program had not
    // called exit was not over: its own code, or its threads, hold it.
    char line[120];
    if (record.exit_called == 1 && record.exit_code != 0) {
        std::snprintf(line, sizeof line, "its run had failed (exit code %ld) before its end hung",
                      static_cast<long>(record.exit_code));
        add_blame(found.blame, line);
    } else if (record.exit_called != 1) {
        add_blame(found.blame, "the program had not called exit or ExitProcess");
    }
    // The innermost part of the end still running: a module's TLS callbacks
    // run before its entry point.
    const module_record* innermost = nullptr;
    LONG innermost_at = 0;
    bool innermost_tls = false;
    bool any_entered = false;
    for (LONG i = 0; i < record.modules && i < MAX_MODULES; ++i) {
        const module_record& m = record.module[i];
        if (m.tls_end_entered) any_entered = true;
        if (m.tls_end_entered && !m.tls_end_returned) {
            if (m.project)
                add_blame(found.blame, narrow(m.name) + "'s process-end TLS callbacks were entered and never returned");
            if (m.tls_end_entered > innermost_at)
                innermost = &m, innermost_at = m.tls_end_entered, innermost_tls = true;
        }
        if (m.end_entered) any_entered = true;
        if (m.end_entered && !m.end_returned) {
            if (m.project)
                add_blame(found.blame, narrow(m.name) + "'s process-end detach was entered and never returned");
            if (m.end_entered > innermost_at) innermost = &m, innermost_at = m.end_entered, innermost_tls = false;
        }
    }
    if (innermost)
        found.place = "in " + narrow(innermost->name) +
                      (innermost_tls ? "'s process-end TLS callbacks" : "'s process-end detach");
    else if (any_entered)
        found.place = "after the process-end detaches it entered returned";
    else
        found.place = "before any module's process-end detach";
    // The system has not begun the detaches: the program's own exit, the
    // project's threads or their end callbacks may be what holds it.
    if (!any_entered) add_blame(found.blame, "the process hung before any module's process-end detach");
    std::string seen;
    add_blame(found.blame, threads_in_project(process_id, record, seen));
    found.place += ";" + seen;
    return found;
}

// The parent's environment with the record's name added.
std::vector<wchar_t> child_environment(const std::wstring& record_name)
{
    std::vector<wchar_t> block;
    const std::wstring own_prefix = std::wstring(RECORD_VARIABLE) + L"=";
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* at = strings; *at; at += std::wcslen(at) + 1)
            if (_wcsnicmp(at, own_prefix.c_str(), own_prefix.size()) != 0) block.insert(block.end(), at, at + std::wcslen(at) + 1);
        FreeEnvironmentStringsW(strings);
    }
    const std::wstring own = own_prefix + record_name;
    block.insert(block.end(), own.begin(), own.end());
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The file named by RETRY_LOG_VARIABLE (a path on the host under wine, or a
// Windows one), if any: one line appended for each child run again, so that
// a log which shows only failures still shows how often wine's own end hung.
void note_retry(const std::wstring& command_line, std::chrono::seconds limit, const std::string& place) {
    char name[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(RETRY_LOG_VARIABLE, name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring path(name, name + length);
    using to_dos = wchar_t*(__cdecl*)(const char*);
    const auto convert = reinterpret_cast<to_dos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (name[0] == '/' && convert)
        if (wchar_t* dos = convert(name)) {
            path = dos;
            HeapFree(GetProcessHeap(), 0, dos);
        }
    const std::string line = narrow(command_line.c_str()) + ": did not end within " + std::to_string(limit.count()) +
                             " s, " + place + " -- run again\n";
    // Appended in one write, beside the other tests that write to it.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("the retry log %s cannot be written\n", name);
        return;
    }
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

struct one_run {
    bool started = false;
    bool ended = false;
    DWORD code = 0;
    hang_finding hang;
    std::string extra;
};

one_run run_once(const std::wstring& command_line, std::chrono::seconds limit, const hang_evidence& extra)
{
    static std::atomic<int> runs{0};
    one_run run;
    const std::wstring record_name = L"palm_process_end_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                     std::to_wstring(++runs);
    const HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(end_record), record_name.c_str());
    auto* record = mapping ? static_cast<end_record*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(end_record)))
                           : nullptr;
    if (!record) {
        if (mapping) CloseHandle(mapping);
        return run;
    }
    std::vector<wchar_t> environment = child_environment(record_name);
    std::wstring command = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    std::fflush(stdout);
    std::fflush(stderr);
    run.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 environment.data(), nullptr, &startup, &child);
    if (run.started) {
        CloseHandle(child.hThread);
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        run.ended = WaitForSingleObject(child.hProcess, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
        if (!run.ended) {
            run.hang = find_hang(child.dwProcessId, *record);
            if (extra) run.extra = extra();
            TerminateProcess(child.hProcess, 99);
            WaitForSingleObject(child.hProcess, 30000);
        }
        GetExitCodeProcess(child.hProcess, &run.code);
        CloseHandle(child.hProcess);
    }
    UnmapViewOfFile(record);
    CloseHandle(mapping);
    return run;
}

}  // namespace

std::wstring own_path()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

ending_result run_ending_child(const std::wstring& command_line, std::chrono::seconds limit,
                               const hang_evidence& extra)
{
    ending_result result;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        one_run run = run_once(command_line, limit, extra);
        result.runs = attempt;
        if (!run.started) {
            result.failure = "the child does not start";
            return result;
        }
        result.ended = run.ended;
        result.code = run.code;
        if (run.ended) return result;
        add_blame(run.hang.blame, run.extra);
        std::printf("the child did not end within %lld s, %s\n", static_cast<long long>(limit.count()),
                    run.hang.place.c_str());
        if (!run.hang.blame.empty()) {
            result.failure = "the child hung at its end and is not run again: " + run.hang.blame;
            return result;
        }
        if (attempt == 2) {
            result.failure = "the child hung at its end twice";
            return result;
        }
        note_retry(command_line, limit, run.hang.place);
        std::printf(
            "its run had passed and nothing of the project is on that path (wine's own end): "
            "running the child once more\n");
        std::fflush(stdout);
    }
    return result;
}

}  // namespace palm_test
