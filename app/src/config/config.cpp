// The configuration record's readers and writers, all led by one table of its members. Text is read
// by the JSON text reader; parsed values come as nlohmann::json.
#include "config/config.hpp"

#include "config/json_text_reader.hpp"
#include "config/value_messages.hpp"
#include "text/path_text.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace muralto {
namespace {

constexpr std::string_view kExpectStruct = "struct AppConfig";
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// ---- the parsed-value reader ----

// The JSON library reads every integer without a sign as unsigned, so a signed integer zero in a parsed
// value was written "-0", which the text reader takes as the floating-point -0.0: so does this reader.
bool parsed_minus_zero(const nlohmann::json& v) {
    return v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0;
}

// A parsed number as the text reader reads its text; none for a value that is no number.
std::optional<Number> parsed_number(const nlohmann::json& v) {
    Number n;
    if (parsed_minus_zero(v)) {
        n.kind = Number::Kind::Float;
        n.float_value = -0.0;
    } else if (v.is_number_unsigned()) {
        n.unsigned_value = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) {
            n.kind = Number::Kind::Negative;
            n.negative_value = i;
        } else {
            n.unsigned_value = static_cast<std::uint64_t>(i);
        }
    } else if (v.is_number_float()) {
        n.kind = Number::Kind::Float;
        n.float_value = v.get<double>();
    } else {
        return std::nullopt;
    }
    return n;
}

std::string found_value(const nlohmann::json& v) {
    if (const auto n = parsed_number(v))
        return found_number(*n);
    if (v.is_boolean())
        return found_bool(v.get<bool>());
    if (v.is_string())
        return found_string(v.get_ref<const std::string&>());
    return std::string(json_kind(v));
}

// Reads members from one parsed value at a time, as JsonTextReader reads them from text; messages
// carry no position.
class ValueReader {
  public:
    explicit ValueReader(const nlohmann::json& value) : current_(&value) {}

    const std::string& message() const { return fault_; }

    void at(const nlohmann::json& value) { current_ = &value; }

    bool take_null(bool& is_null) {
        is_null = current_->is_null();
        return true;
    }

    bool unsigned_number(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
        const auto n = parsed_number(*current_);
        if (!n)
            return fail(invalid_type(found_value(*current_), expected));
        if (auto fault = unsigned_fault(*n, max, expected, out))
            return fail(*fault);
        return true;
    }

    bool boolean(bool& out, std::string_view expected) {
        if (!current_->is_boolean())
            return fail(invalid_type(found_value(*current_), expected));
        out = current_->get<bool>();
        return true;
    }

    bool text(std::string& out, std::string_view expected) {
        if (!current_->is_string())
            return fail(invalid_type(found_value(*current_), expected));
        out = current_->get_ref<const std::string&>();
        return true;
    }

    template <class Element> bool list(std::string_view expected, Element element) {
        if (!current_->is_array())
            return fail(invalid_type(found_value(*current_), expected));
        const nlohmann::json* const outer = current_;
        for (const auto& item : *outer) {
            current_ = &item;
            if (!element())
                return false;
        }
        current_ = outer;
        return true;
    }

    bool fail(std::string message) {
        fault_ = std::move(message);
        return false;
    }

  private:
    const nlohmann::json* current_;
    std::string fault_;
};

// ---- the writer ----

// JSON's short escapes; other control characters are written \u00XX.
struct Escape {
    char character;
    std::string_view text;
};
constexpr Escape kEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                               {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};

void append_json_string(std::string& out, std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && ch != '"' && ch != '\\') {
            out += ch;
            continue;
        }
        if (const auto* escape = std::ranges::find(kEscapes, ch, &Escape::character);
            escape != std::end(kEscapes)) {
            out += escape->text;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out += '"';
}

// Lays out both forms: the pretty one puts each key on a line of its own, indented by two spaces, and
// each list element on one indented by four.
class Writer {
  public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    void key(bool first, std::string_view name) {
        if (!first)
            out_ += ',';
        if (pretty_)
            out_ += "\n  ";
        append_json_string(out_, name);
        out_ += pretty_ ? ": " : ":";
    }

    void literal(std::string_view text) { out_ += text; }

    // The readers only make valid UTF-8 texts; a text built elsewhere with stray bytes is written with
    // U+FFFD in their place, so that the output stays UTF-8.
    void text(const std::string& value) {
        append_json_string(out_,
                           text::is_valid_utf8(value) ? std::string_view(value) : text::utf8_lossy(value));
    }

    bool path(const std::filesystem::path& value) {
        const auto text = text::path_utf8(value);
        if (!text)
            return false;
        append_json_string(out_, *text);
        return true;
    }

    template <class List, class Element> bool list(const List& items, Element element) {
        out_ += '[';
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                out_ += ',';
            if (pretty_)
                out_ += "\n    ";
            first = false;
            if (!element(item))
                return false;
        }
        if (pretty_ && !first)
            out_ += "\n  ";
        out_ += ']';
        return true;
    }

    std::string finish() {
        out_ += pretty_ ? "\n}" : "}";
        return std::move(out_);
    }

  private:
    bool pretty_;
    std::string out_ = "{";
};

// ---- the kinds of member: how each is read (from a JsonTextReader or a ValueReader) and written ----
// A write fails only for a path that is not valid UTF-8.

template <class T> struct Unsigned {
    static_assert(std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>);
    static constexpr std::string_view kExpect = std::is_same_v<T, std::uint64_t> ? "u64" : "u32";

    template <class Source> static bool read(Source& source, T& out) {
        std::uint64_t wide = 0;
        if (!source.unsigned_number(wide, std::numeric_limits<T>::max(), kExpect))
            return false;
        out = static_cast<T>(wide);
        return true;
    }
    static bool write(Writer& writer, T value) {
        writer.literal(std::to_string(value));
        return true;
    }
};

struct Bool {
    template <class Source> static bool read(Source& source, bool& out) {
        return source.boolean(out, "a boolean");
    }
    static bool write(Writer& writer, bool value) {
        writer.literal(value ? "true" : "false");
        return true;
    }
};

struct Text {
    template <class Source> static bool read(Source& source, std::string& out) {
        return source.text(out, "a string");
    }
    static bool write(Writer& writer, const std::string& value) {
        writer.text(value);
        return true;
    }
};

struct Path {
    template <class Source> static bool read(Source& source, std::filesystem::path& out) {
        std::string text;
        if (!source.text(text, "path string"))
            return false;
        out = text::path_from_utf8(text);
        return true;
    }
    static bool write(Writer& writer, const std::filesystem::path& value) { return writer.path(value); }
};

template <class Element> struct List {
    template <class Source, class T> static bool read(Source& source, std::vector<T>& out) {
        out.clear();
        return source.list("a sequence", [&] { return Element::read(source, out.emplace_back()); });
    }
    template <class T> static bool write(Writer& writer, const std::vector<T>& items) {
        return writer.list(items, [&](const T& item) { return Element::write(writer, item); });
    }
};

// null, or a value of the inner kind.
template <class Inner> struct Optional {
    template <class Source, class T> static bool read(Source& source, std::optional<T>& out) {
        bool is_null = false;
        if (!source.take_null(is_null))
            return false;
        if (is_null) {
            out.reset();
            return true;
        }
        return Inner::read(source, out.emplace());
    }
    template <class T> static bool write(Writer& writer, const std::optional<T>& value) {
        if (!value) {
            writer.literal("null");
            return true;
        }
        return Inner::write(writer, *value);
    }
};

// ---- the members ----

struct Member {
    std::string_view key;
    bool (*from_text)(JsonTextReader&, AppConfig&);
    bool (*from_value)(ValueReader&, AppConfig&);
    bool (*write)(Writer&, const AppConfig&);
};

template <auto field, class Kind> constexpr Member member(std::string_view key) {
    return {key, [](JsonTextReader& source, AppConfig& c) { return Kind::read(source, c.*field); },
            [](ValueReader& source, AppConfig& c) { return Kind::read(source, c.*field); },
            [](Writer& writer, const AppConfig& c) { return Kind::write(writer, c.*field); }};
}

using U64 = Unsigned<std::uint64_t>;
using U32 = Unsigned<std::uint32_t>;

// In AppConfig's order, which is the order both writers emit the keys in and the array form is read in.
constexpr std::array kMembers = {
    member<&AppConfig::interval, U64>("interval"),
    member<&AppConfig::startDt, Optional<Text>>("startDt"),
    member<&AppConfig::endDt, Optional<Text>>("endDt"),
    member<&AppConfig::weekly, Optional<List<Text>>>("weekly"),
    member<&AppConfig::monthly, Optional<List<U32>>>("monthly"),
    member<&AppConfig::defaultWallpaperPath, Optional<Path>>("defaultWallpaperPath"),
    member<&AppConfig::fileTargets, List<Path>>("fileTargets"),
    member<&AppConfig::random, Bool>("random"),
    member<&AppConfig::windowWidth, Optional<U32>>("windowWidth"),
    member<&AppConfig::windowHeight, Optional<U32>>("windowHeight"),
    member<&AppConfig::windowMinimized, Optional<Bool>>("windowMinimized"),
};

// A member added to AppConfig without a row above would be neither read nor written: the binding
// below stops compiling when the record's member count changes, and the assert when the table's does.
[[maybe_unused]] void record_matches_table(AppConfig& c) {
    [[maybe_unused]] auto& [a, b, d, e, f, g, h, i, j, k, l] = c;
    static_assert(kMembers.size() == 11);
}

// The member a key names, or nothing for a key that is ignored.
std::optional<std::size_t> member_index(std::string_view key) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i].key == key)
            return i;
    }
    return std::nullopt;
}

// One object or array into a record; members that are not given keep the defaults.
bool read_record(JsonTextReader& reader, AppConfig& config) {
    JsonTextReader::Container opened{};
    if (!reader.open(opened, kExpectStruct))
        return false;
    bool first = true;
    if (opened == JsonTextReader::Container::List) {
        for (const Member& member : kMembers) {
            bool more = false;
            if (!reader.next_element(first, more))
                return false;
            if (!more)
                break;
            if (!member.from_text(reader, config))
                return false;
        }
        return reader.end_list();
    }
    std::array<bool, kMembers.size()> given{};
    std::string key;
    for (;;) {
        bool more = false;
        if (!reader.next_key(first, more, key))
            return false;
        if (!more)
            return true;
        const auto index = member_index(key);
        if (index && given[*index])
            return reader.duplicate_key(key);
        if (!reader.colon())
            return false;
        if (!index) {
            if (!reader.ignore_value())
                return false;
            continue;
        }
        given[*index] = true;
        if (!kMembers[*index].from_text(reader, config))
            return false;
    }
}

std::expected<std::string, ConfigError> write_record(const AppConfig& config, bool pretty) {
    Writer writer(pretty);
    bool first = true;
    for (const Member& member : kMembers) {
        writer.key(first, member.key);
        first = false;
        if (!member.write(writer, config))
            return std::unexpected(ConfigError{std::string(kInvalidPath)});
    }
    return writer.finish();
}

} // namespace

AppConfig default_config() {
    return AppConfig{};
}

std::expected<AppConfig, ConfigError> config_from_json(std::string_view text) {
    AppConfig config = default_config();
    JsonTextReader reader(text);
    if (!read_record(reader, config) || !reader.end_document())
        return std::unexpected(ConfigError{reader.message()});
    return config;
}

std::optional<AppConfig> config_from_text_or_none(std::string text) {
    auto config = config_from_json(text);
    if (!config) {
        return std::nullopt;
    }
    return std::move(*config);
}

std::expected<AppConfig, ConfigError> config_from_value(const nlohmann::json& value) {
    AppConfig config = default_config();
    ValueReader reader(value);
    if (value.is_object()) {
        // nlohmann keeps object members sorted by key, byte by byte, which is the order they are taken in.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto index = member_index(it.key());
            if (!index)
                continue;
            reader.at(it.value());
            if (!kMembers[*index].from_value(reader, config))
                return std::unexpected(ConfigError{reader.message()});
        }
        return config;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < kMembers.size() && i < value.size(); ++i) {
            reader.at(value[i]);
            if (!kMembers[i].from_value(reader, config))
                return std::unexpected(ConfigError{reader.message()});
        }
        if (value.size() > kMembers.size()) {
            return std::unexpected(ConfigError{"invalid length " + std::to_string(value.size()) +
                                               ", expected fewer elements in array"});
        }
        return config;
    }
    return std::unexpected(ConfigError{invalid_type(found_value(value), kExpectStruct)});
}

std::expected<std::string, ConfigError> config_to_pretty_json(const AppConfig& config) {
    return write_record(config, true);
}

std::expected<std::string, ConfigError> config_to_json(AppConfig config) {
    return write_record(config, false);
}

AppConfig clone_config(const AppConfig& config) {
    return config;
}

} // namespace muralto
