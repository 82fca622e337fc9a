#include "main/entry.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/stack.hpp"
#include "sources/paths.hpp"

// The command runs on a thread with the same large stack as the lint
// workers, since this thread takes lint jobs and does all the work of the
// servers.
int main(int argc, char** argv) {
    vesk::fs::end_cleanly_on_interrupt();  // before any other thread starts
    vesk::settle_working_folder();  // nothing in the program changes it
    int status = 0;
    if (!vesk::platform::run_with_stack(vesk::platform::LARGE_STACK_BYTES,
                                        [&] { status = vesk::run_main(argc, argv); }))
        status = vesk::run_main(argc, argv);
    // A run that an interruption took ends by it, whatever the command gave.
    vesk::fs::yield_to_interruption();
    return vesk::console::finish(status);
}
