// The dialog plug-in: "open" shows the open-file dialog with the page's options and answers null, one
// path or a list of paths, each as page_path gives it. Its other commands are not provided here.
#include "tessel/dialog.hpp"

#include "page/page_path.hpp"
#include "tessel/command_args.hpp"
#include "tessel/plugins.hpp"

namespace tessel::plugin::dialog {
namespace {

// Builds the text for an option of the wrong type: key "title" with expected "a string" gives
// "invalid type for option `title`: expected a string".
std::string invalid_option(std::string_view key, std::string_view expected) {
    return "invalid type for option `" + std::string(key) + "`: expected " + std::string(expected);
}

// An option that is absent or null leaves `out` as it was.
template <class T, class Out>
std::expected<void, std::string> read_option(const nlohmann::json& options, std::string_view key,
                                             std::string_view expected, Out& out) {
    auto read = read_optional_argument<T>(options, key);
    if (!read)
        return std::unexpected(invalid_option(key, expected));
    // Only a present value is moved into `out`, so a default set before the call survives an
    // absent key.
    if (*read)
        out = std::move(**read);
    return {};
}

// Turns one filter object into a Filter. A missing or mistyped name or extensions gives the
// general malformed text. A list holding a non-string item (WrongItem) gets its own message.
std::expected<Filter, std::string> filter_from_json(const nlohmann::json& filter) {
    const std::string malformed = "invalid filter: expected { name, extensions }";
    auto name = read_argument<std::string>(filter, "name");
    if (!name)
        return std::unexpected(malformed);
    auto extensions = read_argument<std::vector<std::string>>(filter, "extensions");
    if (!extensions) {
        if (extensions.error().kind == ArgumentFault::Kind::WrongItem)
            return std::unexpected(std::string("invalid filter extension: expected a string"));
        return std::unexpected(malformed);
    }
    return Filter{std::move(*name), std::move(*extensions)};
}

} // namespace

// Null options give all defaults. Otherwise the keys are read in turn, and the first bad one ends
// the parse with its message, so later keys go unchecked.
std::expected<OpenOptions, std::string> open_options_from_json(const nlohmann::json& options) {
    OpenOptions out;
    if (options.is_null())
        return out;
    if (!options.is_object())
        return std::unexpected(std::string("invalid type for `options`: expected an object"));
    // The three booleans share one loop over key and member-pointer pairs, so each read writes
    // straight into its field of `out`.
    for (auto [key, field] :
         {std::pair{"multiple", &out.multiple}, {"directory", &out.directory}, {"recursive", &out.recursive}})
        if (auto ok = read_option<bool>(options, key, "a boolean", *field); !ok)
            return std::unexpected(ok.error());
    if (auto ok = read_option<std::string>(options, "title", "a string", out.title); !ok)
        return std::unexpected(ok.error());
    // defaultPath is read as a string first and turned into a path only when present, so an absent
    // key leaves out.default_path as it was.
    std::optional<std::string> default_path;
    if (auto ok = read_option<std::string>(options, "defaultPath", "a string", default_path); !ok)
        return std::unexpected(ok.error());
    if (default_path)
        out.default_path = std::filesystem::path(*default_path);
    // filters stays empty when the key is absent or null, and the loop below then adds nothing.
    std::span<const nlohmann::json> filters;
    if (auto ok = read_option<std::span<const nlohmann::json>>(options, "filters", "a list", filters); !ok)
        return std::unexpected(ok.error());
    // A single bad filter ends the whole parse; the filters already pushed are dropped along with
    // `out`.
    for (const auto& f : filters) {
        auto filter = filter_from_json(f);
        if (!filter)
            return std::unexpected(std::move(filter.error()));
        out.filters.push_back(std::move(*filter));
    }
    return out;
}

// Builds a case-insensitive glob for one extension. Each letter becomes a bracket of its lower and
// upper forms, and each glob special character is bracketed alone, so "Png" gives "*.[pP][nN][gG]"
// and "a*" gives "*.[aA][*]".
std::string pattern_for_extension(std::string_view extension) {
    std::string out = "*.";
    for (unsigned char c : extension) {
        const char lower = static_cast<char>(std::tolower(c)), upper = static_cast<char>(std::toupper(c));
        if (lower != upper) {
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            out += '[';
            out += static_cast<char>(c);
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Any OpenPicker can be given here; init passes the native one. Commands other than "open" return
// false and so get the shell's not-found text.
Plugin init_with(OpenPicker picker) {
    return Plugin{"dialog", [picker = std::move(picker)](PluginCall& call) {
                      if (call.command != "open")
                          return false;
                      // A missing options key becomes null, which open_options_from_json treats as
                      // all defaults.
                      auto options = open_options_from_json(call.args.value("options", nlohmann::json()));
                      if (!options) {
                          call.respond(std::unexpected("invalid args `options` for command `open`: " +
                                                       options.error()));
                          return true;
                      }
                      if (!call.window) {
                          call.respond(std::unexpected(std::string("the dialog needs the calling window")));
                          return true;
                      }
                      // The flag is copied into the callback because the reply can come after this
                      // call returns, when `options` no longer exists.
                      const bool multiple = options->multiple;
                      picker(*call.window, *options, [respond = call.respond, multiple](PickResult picked) {
                          // A cancelled pick answers null in either mode. With multiple set, every
                          // chosen path goes into the list; otherwise only the first path is
                          // answered, and an empty pick is null.
                          if (!picked)
                              return respond(nlohmann::json());
                          if (multiple) {
                              auto list = nlohmann::json::array();
                              for (const auto& p : *picked)
                                  list.push_back(page_path(p));
                              return respond(std::move(list));
                          }
                          if (picked->empty())
                              return respond(nlohmann::json());
                          respond(page_path(picked->front()));
                      });
                      return true;
                  }};
}

Plugin init() {
    return init_with(native_open_picker());
}

} // namespace tessel::plugin::dialog
