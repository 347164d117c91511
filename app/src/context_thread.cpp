// Starting, joining and answering the context thread.
#include "context_thread.hpp"

#include "tessel/fatal.hpp"
#include "tessel/thread.hpp"

namespace muralto {

// A failed start ends the process through tessel::fatal with the start error appended. The body's
// result comes back only through join, so nothing here runs until the whole context is built.
tessel::AppContext create_context_on_thread(tessel::AssetTable table, ContextBody body,
                                            std::size_t stack_size) {
    tessel::ThreadOptions options{std::string(kContextThreadName), stack_size};
    auto thread = tessel::spawn_named(std::move(options), body, table);
    if (!thread) {
        tessel::fatal("unable to create thread with 8MiB stack: " + thread.error());
    }
    // An empty join result means the body ended without returning a context, which ends the
    // process with a fatal stop.
    auto context = thread->join();
    if (!context)
        tessel::end_with_fatal_stop("the generated Tessel `Context` panicked during creation");
    return std::move(*context);
}

} // namespace muralto
