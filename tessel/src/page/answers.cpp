// The reply envelope, the event plug-in and the two protocols' answers, shared by the backends.
#include "page/answers.hpp"

#include "page/content_type.hpp"
#include "page/local_files.hpp"
#include "tessel/access.hpp"
#include "tessel/command_args.hpp"
#include "text/path_text.hpp"

namespace tessel {
namespace {

// The path as the patterns and the type table see it: the bytes on Linux, UTF-8 on Windows.
std::string path_for_matching(const std::filesystem::path& file) {
#ifdef _WIN32
    return text::path_text(file);
#else
    return file.native();
#endif
}

// "**" admits every path; other patterns are matched against the whole path text.
bool in_scope(const std::vector<std::string>& scope, const std::filesystem::path& file) {
    // The path text is computed once and reused for every pattern; a pattern that fails to compile
    // is skipped rather than failing the check, and an empty scope admits nothing.
    const std::string subject = path_for_matching(file);
    for (const auto& text : scope) {
        if (text == "**")
            return true;
        if (auto pattern = WildcardPattern::compile(text); pattern && pattern->matches(subject))
            return true;
    }
    return false;
}

} // namespace

std::string reply_envelope(const CommandReply& reply) {
    // A successful reply's value goes under "value", a failure's text under "error".
    nlohmann::json out = reply ? nlohmann::json{{"ok", true}, {"value", *reply}}
                               : nlohmann::json{{"ok", false}, {"error", reply.error()}};
    // Compact output (indent -1), non-ASCII left unescaped, and invalid UTF-8 replaced instead of
    // throwing, so dumping a reply does not fail on bad text.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Plugin event_plugin(std::function<PageListeners*(Window&)> listeners_of) {
    return Plugin{"event", [listeners_of = std::move(listeners_of)](PluginCall& call) {
                      // A call without a window, or from one whose page has no listeners, is not
                      // handled (false), and the router then answers not-found; the same happens
                      // for any command other than listen and unlisten.
                      PageListeners* listeners = call.window ? listeners_of(*call.window) : nullptr;
                      if (!listeners)
                          return false;
                      const bool listen = call.command == "listen";
                      if (!listen && call.command != "unlisten")
                          return false;
                      // The listener's handler on the way in, its id on the way out.
                      const std::string number_key = listen ? "handler" : "eventId";
                      const auto event = read_argument<std::string>(call.args, "event");
                      const auto number = read_argument<std::uint64_t>(call.args, number_key);
                      // Once the command is recognised, bad arguments are answered here and true
                      // is returned, so the router does not go on to not-found.
                      if (!event || !number) {
                          call.respond(std::unexpected("invalid args for command " + call.command +
                                                       ": needs the text `event` and the number `" +
                                                       number_key + "`"));
                          return true;
                      }
                      if (listen) {
                          // listen replies with whatever listen returns, as JSON; unlisten replies
                          // with JSON null, and its id is cast to 32 bits, keeping the low bits.
                          call.respond(nlohmann::json(listeners->listen(*event, *number)));
                      } else {
                          listeners->unlisten(*event, static_cast<std::uint32_t>(*number));
                          call.respond(nlohmann::json());
                      }
                      return true;
                  }};
}

std::optional<PageAnswer> answer_page_request(const AppContext& context, std::string_view request_path) {
    const auto& security = context.manifestSettings.security;
    // Every request gets a fresh nonce, passed to serve_page with the configured policy and the
    // completeCsp setting.
    auto response =
        serve_page(context.assetTable, request_path, security.csp, security.completeCsp, make_nonce());
    if (!response)
        return std::nullopt;
    // Header order: Content-Type, then the policy when serve_page produced one, then the
    // manifest's headers in their order; a configured header with a name already present is added
    // as another entry, not put in its place.
    PageAnswer answer{{{"Content-Type", response->content_type}}, std::move(response->body)};
    if (response->csp)
        answer.headers.emplace_back("Content-Security-Policy", *response->csp);
    for (const auto& [name, value] : security.headers)
        answer.headers.emplace_back(name, value);
    return answer;
}

std::optional<std::filesystem::path> asset_file_for(const AppContext& context,
                                                    std::string_view request_path) {
    const auto& protocol = context.manifestSettings.security.assetProtocol;
    // With the protocol off the path is not even decoded.
    if (!protocol.enable)
        return std::nullopt;
    auto file = local_file_for(request_path);
    // A path that does not decode to an absolute path and one outside the scope both give nothing,
    // so the caller cannot tell them apart.
    if (!file || !in_scope(protocol.scope, *file))
        return std::nullopt;
    return file;
}

std::vector<std::pair<std::string, std::string>> asset_file_headers(const std::filesystem::path& file) {
    // The type is chosen from the same path text the scope was matched against.
    return {{"Content-Type", std::string(content_type_for(path_for_matching(file)))},
            {"Access-Control-Allow-Origin", "*"}};
}

std::vector<std::pair<std::string, std::string>> thumbnail_headers() {
    return {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}};
}

} // namespace tessel
