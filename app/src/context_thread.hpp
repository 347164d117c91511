// The entry point's side of the context thread: build the AppContext on a thread of its own with an
// 8 MiB stack and wait for it.
#pragma once

#include <cstddef>
#include <string_view>

#include "tessel/context.hpp"

namespace muralto {

inline constexpr std::string_view kContextThreadName = "generated tessel context creation";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

using ContextBody = tessel::AppContext (*)(tessel::AssetTable);

// Starts the thread with `body` and the table and waits for it. A failed start is a fatal stop; a body
// that ends in a fatal stop ends the process with exit code 101. Tests pass their own body and stack size.
tessel::AppContext create_context_on_thread(tessel::AssetTable table, ContextBody body,
                                            std::size_t stack_size = kContextThreadStackSize);

} // namespace muralto
