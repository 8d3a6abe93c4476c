// What the threads runtimes linked into a DLL of this project keep for the
// threads that run its code, and their release, so that loading and unloading
// the DLL again and again costs nothing (windows/thread_records.cpp tells how).
// Boost.Thread and the POSIX threads runtime under libstdc++'s locks make a
// record for a thread the first time it uses a thread-specific value, a lock
// or a wait of the DLL's (an event; an event and a duplicate of the thread's
// handle) and release it when the thread ends, but only while the DLL is
// loaded: the unloading thread's records and those of a host thread that
// outlives the unload would stay behind. What the unload cannot give back is
// about half a kilobyte for each thread whose POSIX threads record it
// releases: the runtime puts a released record (480 bytes) on a list of its
// own for reuse, which it never frees, and a block of 24 bytes stays too. The
// DLL's static objects make none (the C++ runtime's guards of function-local
// statics are replaced by ones that use neither runtime, see
// thread_records.cpp), so a load and unload that called no entry point keeps
// nothing; once an entry point was called, the unload looks for the records
// of the unloading thread, which makes one if it had none.
#pragma once

namespace thread_records {

// Releases the calling thread's records. Using a lock or a wait again makes new ones.
void release_own();

// Notes the calling thread (a host thread calling one of the DLL's entry
// points): its records go when it ends or when the DLL is unloaded, whichever
// comes first.
void note_caller();

// From the DLL's DllMain at a FreeLibrary's DLL_PROCESS_DETACH (never at the
// process's end): once the C runtime has destroyed the DLL's last object, the
// records of every noted thread and of the unloading thread go, with the
// runtimes' TLS indexes and the C++ runtime's emergency exception buffer.
void unload_begins();

}  // namespace thread_records
