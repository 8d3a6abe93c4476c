// What a test process holds: its kernel handles, read from the system's
// handle table through NtQuerySystemInformation, its free storage indexes and
// its committed private memory.
#include "windows/tests/support/process_handles.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

namespace palm_test {

namespace {

// The status that says the buffer was too small; the query loop below answers it by growing the
// buffer and asking again.
constexpr NTSTATUS status_info_length_mismatch = static_cast<NTSTATUS>(0xC0000004L);

long total(const std::map<int, long>& counts)
{
    long sum = 0;
    for (const auto& entry : counts) sum += entry.second;
    return sum;
}

}  // namespace

// The handle table lists every process's handles, so the buffer can need growing; only the entries
// whose owner is this process are counted, keyed by object type.
std::map<int, long> process_handles_by_type()
{
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status =
            NtQuerySystemInformation(SystemHandleInformation, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == status_info_length_mismatch) {
            // The table may grow between calls, so take at least double: with 65536 bytes and
            // 100000 needed, max(104096, 131072) gives 131072.
            buffer.resize(std::max<std::size_t>(needed + 4096, buffer.size() * 2));
            continue;
        }
        // Any other failing status gives an empty map rather than a partial count.
        if (status < 0) return {};
        break;
    }
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    std::map<int, long> counts;
    for (ULONG i = 0; i < table->Count; ++i)
        if (table->Handle[i].OwnerPid == self) ++counts[table->Handle[i].ObjectType];
    return counts;
}

// A net figure: one type falling can hide another rising, which handle_changes shows.
long handle_growth(const std::map<int, long>& before, const std::map<int, long>& after)
{
    return total(after) - total(before);
}

std::string handle_changes(const std::map<int, long>& before, const std::map<int, long>& after)
{
    std::string text;
    // Only types in `after` are walked, so a type present only in `before` gets no line.
    for (const auto& [type, count] : after) {
        const auto found = before.find(type);
        const long was = found == before.end() ? 0 : found->second;
        if (count != was)
            text += "type " + std::to_string(type) + ": " + std::to_string(was) + " -> " + std::to_string(count) + "\n";
    }
    return text;
}

unsigned long free_tls_indexes() {
    std::vector<DWORD> taken;
    // Every free index is taken until the system refuses, then all are given back, so the process
    // ends holding what it held.
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
    for (DWORD index : taken) TlsFree(index);
    return static_cast<unsigned long>(taken.size());
}

unsigned long free_fls_indexes() {
    std::vector<DWORD> taken;
    // No callback is given, so FlsFree runs nothing.
    for (DWORD index; (index = FlsAlloc(nullptr)) != FLS_OUT_OF_INDEXES;) taken.push_back(index);
    for (DWORD index : taken) FlsFree(index);
    return static_cast<unsigned long>(taken.size());
}

std::size_t private_commit() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    const char* at = nullptr;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Stops when the next address does not advance, as at the top of the address space.
        if (next <= at) break;
        at = next;
    }
    return total;
}

std::size_t heap_bytes_in_use() {
    std::vector<HANDLE> heaps(64);
    for (;;) {
        const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        // GetProcessHeaps answers the full count; when it exceeds the buffer, grow and ask again.
        if (count <= heaps.size()) {
            heaps.resize(count);
            break;
        }
        heaps.resize(count);
    }
    std::size_t total = 0;
    for (HANDLE heap : heaps) {
        // A heap that cannot be locked is skipped, not walked unlocked.
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heap);
    }
    return total;
}

}  // namespace palm_test
