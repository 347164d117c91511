// The dialog plug-in: "open" shows the open-file dialog with the page's options and answers null, one
// path or a list of paths, each as page_path gives it. Its other commands are not provided here.
#include "tessel/dialog.hpp"

#include "page/page_path.hpp"
#include "tessel/plugins.hpp"

namespace tessel::plugin::dialog {
namespace {

std::expected<void, std::string> read_bool(const nlohmann::json& options, const char* key, bool& out) {
    if (!options.contains(key) || options[key].is_null())
        return {};
    if (!options[key].is_boolean())
        return std::unexpected("invalid type for option `" + std::string(key) + "`: expected a boolean");
    out = options[key].get<bool>();
    return {};
}

std::expected<void, std::string> read_text(const nlohmann::json& options, const char* key,
                                           std::optional<std::string>& out) {
    if (!options.contains(key) || options[key].is_null())
        return {};
    if (!options[key].is_string())
        return std::unexpected("invalid type for option `" + std::string(key) + "`: expected a string");
    out = options[key].get<std::string>();
    return {};
}

} // namespace

std::expected<OpenOptions, std::string> open_options_from_json(const nlohmann::json& options) {
    OpenOptions out;
    if (options.is_null())
        return out;
    if (!options.is_object())
        return std::unexpected(std::string("invalid type for `options`: expected an object"));
    for (auto [key, field] :
         {std::pair{"multiple", &out.multiple}, {"directory", &out.directory}, {"recursive", &out.recursive}})
        if (auto ok = read_bool(options, key, *field); !ok)
            return std::unexpected(ok.error());
    if (auto ok = read_text(options, "title", out.title); !ok)
        return std::unexpected(ok.error());
    std::optional<std::string> default_path;
    if (auto ok = read_text(options, "defaultPath", default_path); !ok)
        return std::unexpected(ok.error());
    if (default_path)
        out.default_path = std::filesystem::path(*default_path);
    if (options.contains("filters") && !options["filters"].is_null()) {
        const auto& filters = options["filters"];
        if (!filters.is_array())
            return std::unexpected(std::string("invalid type for option `filters`: expected a list"));
        for (const auto& f : filters) {
            if (!f.is_object() || !f.value("name", nlohmann::json()).is_string() ||
                !f.value("extensions", nlohmann::json()).is_array())
                return std::unexpected(std::string("invalid filter: expected { name, extensions }"));
            Filter filter{f["name"].get<std::string>(), {}};
            for (const auto& e : f["extensions"]) {
                if (!e.is_string())
                    return std::unexpected(std::string("invalid filter extension: expected a string"));
                filter.extensions.push_back(e.get<std::string>());
            }
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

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

Plugin init_with(OpenPicker picker) {
    return Plugin{"dialog", [picker = std::move(picker)](PluginCall& call) {
                      if (call.command != "open")
                          return false;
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
                      const bool multiple = options->multiple;
                      picker(*call.window, *options, [respond = call.respond, multiple](PickResult picked) {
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
