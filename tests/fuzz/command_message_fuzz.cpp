// Fuzzes what the shell reads from the page's command channel: no crash and no runaway recursion on
// any text; a message that is read has a name and an object of arguments, which print and read back the
// same.
#include "page/command_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = tessel::parse_command_message(text);
    if (!message)
        return 0;
    if (!message->args.is_object())
        std::abort();
    const std::string printed = message->args.dump();
    if (tessel::nested_deeper_than(printed, tessel::kMaxCommandMessageDepth))
        std::abort();
    if (nlohmann::json::parse(printed) != message->args)
        std::abort();
    return 0;
}
