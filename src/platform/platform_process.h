// The process: the signals that would end it, its threads, its descriptors and the limits it runs
// under.
#ifndef QUORVANE_PLATFORM_PROCESS_H_
#define QUORVANE_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// A write past a file-size limit then fails like any other instead of ending the process.
void ignore_file_size_limit();

// The most bytes this process may write into a file; the largest count where there is no limit.
std::uint64_t file_size_limit();

// Keeps every signal that would end the process (on Windows, every console event) pending until
// release_termination_signals, which then lets them take effect. Holds may nest and be taken on
// several threads at once; what arrived takes effect when the last one is released.
void hold_termination_signals();
void release_termination_signals();

// Sleeps for about `milliseconds`; a signal may end it sooner.
void pause_for(unsigned milliseconds);

// Opens each of standard input, output and error that is closed on the null device, so that no
// file the run opens later can take its number and have names or messages written into it.
// False where one stays closed.
bool open_standard_descriptors();

// Where the hard processor limit equals the soft one, its SIGKILL would come with the SIGXCPU that
// the run holds while it writes: the soft limit is lowered a little, so that the signal comes first.
void leave_room_under_processor_limit();

// The processors this process may run on: the jobs a tree is converted with by default.
unsigned processors_available();

// Raises the soft limit on open descriptors to the hard one, and returns how many this process
// may then hold open; UINT64_MAX where there is no limit.
std::uint64_t raise_descriptor_limit();

// The address space this process may still take up; UINT64_MAX where there is no limit.
std::uint64_t address_space_left();

// A thread whose stack has the size given, not one taken from the stack limit, which a user may
// have set too small for any thread (`ulimit -s 16`). Null where no thread can be made; the
// thread is joined, and its handle given back, by join_thread.
struct thread;
thread* start_thread(void (*run)(void* context), void* context, std::size_t stack_size);
void join_thread(thread* started);

// Gives the calling thread a table of descriptors of its own, a copy of the process's, where the
// system can: its opens and closes then wait for no other thread's, which on a machine of many
// cores costs more than the opens themselves. A descriptor it opens afterwards is its own, to be
// used and closed by it alone; the rest of the process never sees it, and the thread's end
// closes what it left open. Nothing changes where the system has no such table.
void own_descriptor_table();

// Waits until a signal that would end the process arrives, while the calling thread and every
// thread started after hold_termination_signals hold them all, and returns its number (SIGINT for
// a console's Ctrl-C on Windows). The process goes on: the caller decides how it ends.
int wait_for_termination_signal();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_PROCESS_H_
