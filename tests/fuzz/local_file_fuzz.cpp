// Fuzzes the path of a local-file address, which the page writes: no crash on any text; a file it
// names is absolute, holds no NUL and is the decoded text less the address's own leading "/"; and
// percent-decoding reads back every byte it is given when each one is written as an escape.
#include "page/local_files.hpp"

#include "text/percent.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string escape_every_byte(std::string_view bytes) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += '%';
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xF];
    }
    return escaped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);

    const auto decoded = text::percent_decode(request);
    if (decoded) {
        if (decoded->size() > request.size() || decoded->find('\0') != std::string::npos)
            std::abort();
        if (request.find('%') == std::string_view::npos && *decoded != request)
            std::abort();
        if (text::percent_decode(escape_every_byte(*decoded)) != *decoded)
            std::abort();
    } else if (request.find('%') == std::string_view::npos && request.find('\0') == std::string_view::npos) {
        std::abort(); // only an escape or a NUL makes a text undecodable
    }

    const auto file = tessel::local_file_for(request);
    if (!file)
        return 0;
    if (!decoded)
        std::abort(); // a file comes only from a text that decodes
    const std::string& name = file->native();
    if (name.find('\0') != std::string::npos || !file->is_absolute())
        std::abort();
    const std::string_view expected =
        decoded->starts_with("//") ? std::string_view(*decoded).substr(1) : std::string_view(*decoded);
    if (name != expected)
        std::abort();
    return 0;
}
