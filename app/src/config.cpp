// The configuration record's readers and writers. The text reader is our own so that every message and
// its line and column are exactly what users of config.json see; parsed values come as nlohmann::json.
#include "config.hpp"

#include "text/path_text.hpp"
#include "text/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace muralto {
namespace {

// The number of AppConfig members that the readers and the writer handle. It is also the index
// range that read_member switches over, and the most elements the array form may hold.
constexpr std::size_t kMemberCount = 11;

// Declared order: both writers emit the keys in this order and the array form reads it.
constexpr std::array<std::string_view, kMemberCount> kKeys = {
    "interval",    "startDt", "endDt",       "weekly",       "monthly",         "defaultWallpaperPath",
    "fileTargets", "random",  "windowWidth", "windowHeight", "windowMinimized",
};

// These are the words that follow ", expected " in type and value messages. Each reader passes the
// one for the member it converts, so a string where interval stands reads 'invalid type: string
// "5", expected u64'.
constexpr std::string_view kExpectStruct = "struct AppConfig";
constexpr std::string_view kExpectU64 = "u64";
constexpr std::string_view kExpectU32 = "u32";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectSequence = "a sequence";
// Path members take this wording in place of kExpectString, so a number given for a path says
// "expected path string".
constexpr std::string_view kExpectPath = "path string";
constexpr std::string_view kExpectBool = "a boolean";

// This is the writer's only failure: a path in the record that text::path_utf8 cannot render as
// UTF-8.
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// The member a key names, or nothing for a key that is ignored.
std::optional<std::size_t> config_key_index(std::string_view key) {
    // This is a plain scan over the eleven keys with exact, case-sensitive byte comparison. An
    // unknown key yields nothing; the text reader then skips its value and the value reader moves
    // on to the next member.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

// ---- "what was found" in type and value messages ----

// Shortest digits that read back, laid out with a decimal point or an exponent: 60.0, 0.001, 1e300,
// 1.5e-7.
std::string float_text(double value) {
    // NaN is the only value that is unequal to itself.
    if (value != value) {
        return "NaN";
    }
    if (value == std::numeric_limits<double>::infinity()) {
        return "inf";
    }
    if (value == -std::numeric_limits<double>::infinity()) {
        return "-inf";
    }
    // The sign comes from signbit rather than a comparison, so -0.0 prints as "-0.0", the form
    // that minus zero takes in messages.
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) {
        return out + "0.0";
    }
    std::array<char, 64> buffer{};
    // std::to_chars with a format and no precision gives the shortest digits that read back. For
    // example, 60.0 becomes "6e+01" and 1.5e-7 becomes "1.5e-07".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    // The mantissa digits are collected without the point. For "1.5e-07", digits is "15" and the
    // exponent parsed below is -7.
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is kept and parsed
    // with the number.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                    exponent);
    const int length = static_cast<int>(digits.size());
    // point is where the decimal point falls, counted in digits from the left. For 60.0, digits is
    // "6" and the exponent is 1, so point is 2 and length is 1.
    const int point = exponent + 1; // digits * 10^(point - length)
    // This branch covers whole numbers of up to 16 digits, padded with zeros and given ".0". For
    // 60.0, "6" + "0" + ".0" gives "60.0". 1e16 has point 17 and falls through to the exponent
    // form, "1e16".
    if (point >= length && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(point - 1);
    } else {
        // Several digits keep one before the point. For 1.5e-7, this gives "1.5e-7", with no plus
        // sign or zero padding in the exponent.
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return out;
}

// Characters that would break or disguise a one-line message: controls, separators other than the
// plain space, direction and zero-width marks, private use.
bool shown_escaped(std::uint32_t cp) {
    // The ranges are the C0 controls, DEL through no-break space, the soft hyphen, the Unicode
    // space and format blocks around U+2000, U+2028 and U+205F, the ideographic space, U+FEFF, the
    // private-use areas, and the interlinear annotation marks.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF || (cp >= 0xE000 && cp <= 0xF8FF) ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || cp >= 0xF0000;
}

// A text between quotation marks, with quotes, backslashes and invisible characters escaped.
std::string quoted_text(std::string_view raw) {
    // The text is made valid UTF-8 first, with U+FFFD replacing stray bytes. This lets the
    // decoding below trust every lead byte and never read past a truncated sequence.
    const std::string text = text::utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte. For "é" (C3 A9), 0xC3 is below 0xE0, so
        // the length is 2; cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1   ? lead
                           : length == 2 ? lead & 0x1F
                           : length == 3 ? lead & 0x0F
                                         : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // The common escapes get their short forms. NUL is shown as \0 here before shown_escaped
        // would give it the hex form.
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (shown_escaped(cp)) {
                std::array<char, 16> hex{};
                const auto r = std::to_chars(hex.data(), hex.data() + hex.size(), cp, 16);
                out += "\\u{" + std::string(hex.data(), r.ptr) + "}";
            } else {
                // Any other character is copied as its own bytes, all `length` of them.
                out += text.substr(i, length);
            }
        }
        i += length;
    }
    return out + "\"";
}

// These name the found value the way both readers do: boolean `true`, integer `5`, floating point
// `60.0`, or string "x".
std::string found_bool(bool value) {
    return std::string("boolean `") + (value ? "true" : "false") + "`";
}
std::string found_unsigned(std::uint64_t value) {
    return "integer `" + std::to_string(value) + "`";
}
std::string found_signed(std::int64_t value) {
    return "integer `" + std::to_string(value) + "`";
}
std::string found_float(double value) {
    return "floating point `" + float_text(value) + "`";
}
std::string found_string(std::string_view text) {
    return "string " + quoted_text(text);
}

// A type error means the kind differs, such as a string or a fraction for a number. A value error
// means the kind fits but the value does not. For example, 4294967296 for windowWidth gives
// "invalid value: integer `4294967296`, expected u32".
std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// A number as the JSON text or value holds it: non-negative integers, negative integers, and the rest
// (fractions, exponents, integers beyond 64 bits, minus zero) as floating point.
struct Number {
    // The kind says which one of the three value fields holds the number; the other two stay zero.
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
};

std::string found_number(const Number& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return found_unsigned(n.unsigned_value);
    case Number::Kind::Negative:
        return found_signed(n.negative_value);
    case Number::Kind::Float:
        return found_float(n.float_value);
    }
    return {};
}

// Checks a number against an unsigned member of the given width; the message on failure.
std::optional<std::string> unsigned_fault(const Number& n, std::uint64_t max, std::string_view expected,
                                          std::uint64_t& out) {
    // out is written only on success. A negative integer is a value error. A float is a type error
    // even when it is whole, so interval: 60.0 gives "invalid type: floating point `60.0`,
    // expected u64".
    switch (n.kind) {
    case Number::Kind::Unsigned:
        if (n.unsigned_value > max) {
            return invalid_value(found_unsigned(n.unsigned_value), expected);
        }
        out = n.unsigned_value;
        return std::nullopt;
    case Number::Kind::Negative:
        return invalid_value(found_signed(n.negative_value), expected);
    case Number::Kind::Float:
        return invalid_type(found_float(n.float_value), expected);
    }
    return std::nullopt;
}

// ---- the member conversions, shared by both readers ----

template <class Source, class T, class Read>
bool optional_member(Source& source, std::optional<T>& out, Read read) {
    bool is_null = false;
    if (!source.take_null(is_null)) {
        return false;
    }
    if (is_null) {
        out.reset();
        return true;
    }
    return read(out.emplace());
}

// The text is read with the "path string" wording and then turned into a path by
// text::path_from_utf8.
template <class Source> bool read_path(Source& source, std::filesystem::path& out) {
    std::string text;
    if (!source.text(text, kExpectPath)) {
        return false;
    }
    out = text::path_from_utf8(text);
    return true;
}

// The value is read as 64 bits with the u32 bound, so the range check and its "u32" message happen
// in unsigned_number; the cast afterwards cannot truncate.
template <class Source> bool read_u32(Source& source, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (!source.unsigned_number(wide, std::numeric_limits<std::uint32_t>::max(), kExpectU32)) {
        return false;
    }
    out = static_cast<std::uint32_t>(wide);
    return true;
}

// The index follows kKeys. The same template drives both TextReader and ValueReader, which share
// these method names. interval, fileTargets and random are not optional, so a null for them is
// reported as a type error.
template <class Source> bool read_member(Source& s, AppConfig& c, std::size_t member) {
    switch (member) {
    case 0:
        return s.unsigned_number(c.interval, std::numeric_limits<std::uint64_t>::max(), kExpectU64);
    case 1:
        return optional_member(s, c.startDt, [&](std::string& v) { return s.text(v, kExpectString); });
    case 2:
        return optional_member(s, c.endDt, [&](std::string& v) { return s.text(v, kExpectString); });
    case 3:
        return optional_member(s, c.weekly, [&](std::vector<std::string>& list) {
            return s.list(kExpectSequence, [&] { return s.text(list.emplace_back(), kExpectString); });
        });
    case 4:
        return optional_member(s, c.monthly, [&](std::vector<std::uint32_t>& list) {
            return s.list(kExpectSequence, [&] { return read_u32(s, list.emplace_back()); });
        });
    case 5:
        return optional_member(s, c.defaultWallpaperPath,
                               [&](std::filesystem::path& v) { return read_path(s, v); });
    case 6:
        // The list starts empty so that the read replaces the default list instead of appending to
        // it.
        c.fileTargets.clear();
        return s.list(kExpectSequence, [&] { return read_path(s, c.fileTargets.emplace_back()); });
    case 7:
        return s.boolean(c.random, kExpectBool);
    case 8:
        return optional_member(s, c.windowWidth, [&](std::uint32_t& v) { return read_u32(s, v); });
    case 9:
        return optional_member(s, c.windowHeight, [&](std::uint32_t& v) { return read_u32(s, v); });
    case 10:
        return optional_member(s, c.windowMinimized, [&](bool& v) { return s.boolean(v, kExpectBool); });
    // This is reached only for an index at or beyond kMemberCount, which both readers keep below.
    default:
        return false;
    }
}

// ---- the text reader ----

// Reads JSON text byte by byte. Every function returns false after recording the first fault; the
// fault's place is where the reader stood (`fail_here`) or the byte it was looking at (`fail_peek`).
class TextReader {
  public:
    // text_ is a view, so the text must outlive the reader.
    explicit TextReader(std::string_view text) : text_(text) {}

    std::string message() const {
        std::size_t line = 1;
        std::size_t column = 0;
        for (std::size_t i = 0; i < fault_at_; ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return fault_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    // The whole document: one record, then nothing but white space.
    bool document(AppConfig& config) {
        // Any byte left after the record, other than white space, is an error at that byte.
        if (!read_config_object(config)) {
            return false;
        }
        if (skip_space() >= 0) {
            return fail_peek("trailing characters");
        }
        return true;
    }

    // Only an 'n' is taken here. Any other byte, or the end, is left for the member's own read,
    // which then names it in its type or EOF message.
    bool take_null(bool& is_null) {
        const int c = skip_space();
        is_null = c == 'n';
        if (is_null) {
            ++index_;
            return ident("ull");
        }
        return true;
    }

    // A '-' is consumed before number(false), so negatives reach unsigned_fault as value errors.
    // Any other start goes to invalid_type_ahead, which reads the value so the message can show
    // it.
    bool unsigned_number(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
        const int c = skip_space();
        if (c < 0) {
            return fail_peek("EOF while parsing a value");
        }
        Number n;
        if (c == '-') {
            ++index_;
            if (!number(false, n))
                return false;
        } else if (c >= '0' && c <= '9') {
            if (!number(true, n))
                return false;
        } else {
            return invalid_type_ahead(expected);
        }
        if (auto fault = unsigned_fault(n, max, expected, out)) {
            return fail_here(*fault);
        }
        return true;
    }

    // The first letter decides the value, and ident must then match the rest. "tru" at the end
    // gives an EOF message; "trux" gives "expected ident".
    bool boolean(bool& out, std::string_view expected) {
        const int c = skip_space();
        if (c < 0) {
            return fail_peek("EOF while parsing a value");
        }
        if (c == 't' || c == 'f') {
            ++index_;
            out = c == 't';
            return ident(out ? "rue" : "alse");
        }
        return invalid_type_ahead(expected);
    }

    bool text(std::string& out, std::string_view expected) {
        const int c = skip_space();
        if (c < 0) {
            return fail_peek("EOF while parsing a value");
        }
        if (c == '"') {
            ++index_;
            return string(out);
        }
        return invalid_type_ahead(expected);
    }

    // element is called with the reader at the element's first byte. next_element handles commas,
    // and end_list consumes the ']'.
    template <class Element> bool list(std::string_view expected, Element element) {
        const int c = skip_space();
        if (c < 0) {
            return fail_peek("EOF while parsing a value");
        }
        if (c != '[') {
            return invalid_type_ahead(expected);
        }
        ++index_;
        bool first = true;
        for (;;) {
            bool more = false;
            if (!next_element(first, more))
                return false;
            if (!more)
                break;
            if (!element())
                return false;
        }
        return end_list();
    }

  private:
    // One object or array into a record; members that are not given keep the defaults.
    bool read_config_object(AppConfig& config) {
        // In the array form, members are read by position. A shorter array leaves the later
        // members at their defaults. A twelfth element meets end_list at a comma and is reported
        // as trailing characters, or as a trailing comma if a ']' follows.
        const int c = skip_space();
        if (c < 0) {
            return fail_peek("EOF while parsing a value");
        }
        if (c == '[') {
            ++index_;
            bool first = true;
            for (std::size_t member = 0; member < kMemberCount; ++member) {
                bool more = false;
                if (!next_element(first, more))
                    return false;
                if (!more)
                    break;
                if (!read_member(*this, config, member))
                    return false;
            }
            return end_list();
        }
        if (c == '{') {
            ++index_;
            return members(config);
        }
        return invalid_type_ahead(kExpectStruct);
    }

    // given marks only known keys, so a repeated unknown key is skipped each time it appears.
    bool members(AppConfig& config) {
        std::array<bool, kMemberCount> given{};
        bool first = true;
        std::string key;
        for (;;) {
            bool more = false;
            if (!next_key(first, more))
                return false;
            if (!more)
                break;
            ++index_; // the key's opening quote
            if (!string(key))
                return false;
            const auto member = config_key_index(key);
            if (member && given[*member]) {
                // The reader has already looked for the object's end when it reports this, so the
                // position lies past any white space (and past a closing brace).
                if (skip_space() == '}')
                    ++index_;
                return fail_here("duplicate field `" + key + "`");
            }
            const int c = skip_space();
            if (c != ':') {
                return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
            }
            ++index_;
            // The member is marked before it is read; either way a failed read ends the parse.
            if (member) {
                given[*member] = true;
                if (!read_member(*this, config, *member))
                    return false;
            } else if (!ignore_value()) {
                return false;
            }
        }
        ++index_; // the closing brace, seen by next_key
        return true;
    }

    // No byte is consumed except a separating comma; the first element's byte and the ']' are left
    // in place. In "[1,]", the byte after the comma is ']', which gives "trailing comma". In
    // "[,1]", the ',' arrives while first is set and reaches the element read, which reports
    // "expected value".
    bool next_element(bool& first, bool& more) {
        int c = skip_space();
        if (c == ']') {
            more = false;
            return true;
        }
        if (c == ',' && !first) {
            ++index_;
            c = skip_space();
        } else if (c >= 0) {
            if (!first)
                return fail_peek("expected `,` or `]`");
            first = false;
        } else {
            return fail_peek("EOF while parsing a list");
        }
        if (c == ']')
            return fail_peek("trailing comma");
        if (c < 0)
            return fail_peek("EOF while parsing a value");
        more = true;
        return true;
    }

    // On success the reader stands on the key's opening quote, or on the '}' that members
    // consumes. A comma before the first key is passed on and then fails as "key must be a
    // string".
    bool next_key(bool& first, bool& more) {
        int c = skip_space();
        if (c == '}') {
            more = false;
            return true;
        }
        if (c == ',' && !first) {
            ++index_;
            c = skip_space();
        } else if (c >= 0) {
            if (!first)
                return fail_peek("expected `,` or `}`");
            first = false;
        } else {
            return fail_peek("EOF while parsing an object");
        }
        if (c == '"') {
            more = true;
            return true;
        }
        if (c == '}')
            return fail_peek("trailing comma");
        if (c < 0)
            return fail_peek("EOF while parsing a value");
        return fail_peek("key must be a string");
    }

    // After next_element sees ']', this simply consumes it. It also ends an array record read to
    // its full count, where a following comma is told apart as a trailing comma or as extra
    // elements.
    bool end_list() {
        const int c = skip_space();
        if (c == ']') {
            ++index_;
            return true;
        }
        if (c == ',') {
            ++index_;
            return fail_peek(skip_space() == ']' ? "trailing comma" : "trailing characters");
        }
        return fail_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
    }

    // A value where another kind was expected: read it far enough to name it, then report.
    bool invalid_type_ahead(std::string_view expected) {
        std::string found;
        switch (peek()) {
        case 'n':
            ++index_;
            if (!ident("ull"))
                return false;
            found = "null";
            break;
        case 't':
        case 'f': {
            const bool value = peek() == 't';
            ++index_;
            if (!ident(value ? "rue" : "alse"))
                return false;
            found = found_bool(value);
            break;
        }
        case '-': {
            ++index_;
            Number n;
            if (!number(false, n))
                return false;
            found = found_number(n);
            break;
        }
        case '"': {
            ++index_;
            std::string s;
            if (!string(s))
                return false;
            found = found_string(s);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (peek() >= '0' && peek() <= '9') {
                Number n;
                if (!number(true, n))
                    return false;
                found = found_number(n);
                break;
            }
            return fail_peek("expected value");
        }
        return fail_here(invalid_type(found, expected));
    }

    // ---- numbers ----

    bool number(bool positive, Number& out) {
        // start includes a leading '-', so a float conversion sees the sign. A '0' followed by a
        // digit is refused, so "01" is an invalid number.
        const std::size_t start = positive ? index_ : index_ - 1;
        const int first = next();
        if (first < 0)
            return fail_here("EOF while parsing a value");
        std::uint64_t significand = 0;
        if (first == '0') {
            if (is_digit(peek()))
                return fail_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            significand = static_cast<std::uint64_t>(first - '0');
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            bool overflow = false;
            while (is_digit(peek())) {
                const auto digit = static_cast<std::uint64_t>(peek() - '0');
                // The limit is 18446744073709551615: more than 1844674407370955161 before a digit,
                // or exactly that before a digit above 5, would overflow. Digits keep being
                // consumed after that, and the number goes the float route. For example, 2^64 is
                // named as floating point `1.8446744073709552e19`.
                if (!overflow &&
                    (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
                    overflow = true;
                }
                if (!overflow)
                    significand = significand * 10 + digit;
                ++index_;
            }
            if (overflow) {
                return fraction_and_exponent(start, out);
            }
        } else {
            return fail_here("invalid number");
        }
        if (peek() == '.' || peek() == 'e' || peek() == 'E') {
            return fraction_and_exponent(start, out);
        }
        if (positive) {
            out.kind = Number::Kind::Unsigned;
            out.unsigned_value = significand;
        } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
            // Minus zero, and magnitudes below the 64-bit range, are floating point.
            out.kind = Number::Kind::Float;
            out.float_value = -static_cast<double>(significand);
        } else {
            out.kind = Number::Kind::Negative;
            out.negative_value = static_cast<std::int64_t>(0 - significand);
        }
        return true;
    }

    // The rest of a number that is floating point; its value from the whole text, rounded correctly.
    bool fraction_and_exponent(std::size_t start, Number& out) {
        // A '.' must be followed by a digit, and an 'e' must be followed by a digit after an
        // optional sign. "1." and "1e+" are both refused.
        if (peek() == '.') {
            ++index_;
            if (!is_digit(peek())) {
                return fail_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
            }
            while (is_digit(peek()))
                ++index_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++index_;
            if (peek() == '+' || peek() == '-')
                ++index_;
            const int c = next();
            if (c < 0)
                return fail_here("EOF while parsing a value");
            if (!is_digit(c))
                return fail_here("invalid number");
            while (is_digit(peek()))
                ++index_;
        }
        // The whole text from start is converted at once. For example, "-1.5e3" gives -1500.0.
        const std::string_view digits = text_.substr(start, index_ - start);
        double value = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Out of range is split into two cases. Too large is an error. Too small becomes a zero
        // that keeps the sign, so "1e-400" gives 0.0 and "-1e-400" gives -0.0.
        if (result.ec == std::errc::result_out_of_range) {
            if (overflows(digits))
                return fail_here("number out of range");
            value = digits[0] == '-' ? -0.0 : 0.0;
        }
        out.kind = Number::Kind::Float;
        out.float_value = value;
        return true;
    }

    // For a number the converter called out of range: whether it is too large (rather than too small).
    static bool overflows(std::string_view digits) {
        if (digits[0] == '-')
            digits.remove_prefix(1);
        const std::size_t end = digits.find_first_of("eE");
        const std::string_view mantissa = digits.substr(0, end);
        long long order = 0;
        const std::size_t point = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, point);
        if (whole != "0") {
            order = static_cast<long long>(whole.size());
        } else if (point != std::string_view::npos) {
            const std::string_view fraction = mantissa.substr(point + 1);
            const std::size_t nonzero = fraction.find_first_not_of('0');
            order = -static_cast<long long>(nonzero == std::string_view::npos ? fraction.size() : nonzero);
        }
        if (end != std::string_view::npos) {
            std::string_view exp = digits.substr(end + 1);
            const bool negative = !exp.empty() && exp[0] == '-';
            if (!exp.empty() && (exp[0] == '-' || exp[0] == '+'))
                exp.remove_prefix(1);
            long long e = 0;
            for (char c : exp) {
                // The exponent is clamped at one billion, so a very long run of exponent digits
                // cannot overflow the sum.
                e = std::min<long long>(e * 10 + (c - '0'), 1'000'000'000);
            }
            order += negative ? -e : e;
        }
        return order > 0;
    }

    // ---- strings ----

    // A string after its opening quote, unescaped; the bytes must be valid UTF-8.
    bool string(std::string& out) {
        out.clear();
        std::size_t start = index_;
        for (;;) {
            while (index_ < text_.size() && text_[index_] != '"' && text_[index_] != '\\' &&
                   static_cast<unsigned char>(text_[index_]) >= 0x20) {
                ++index_;
            }
            if (index_ == text_.size())
                return fail_here("EOF while parsing a string");
            const char c = text_[index_];
            out.append(text_.substr(start, index_ - start));
            ++index_;
            if (c == '"') {
                if (!text::is_valid_utf8(out))
                    return fail_here("invalid unicode code point");
                return true;
            }
            if (c != '\\')
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (!escape(&out))
                return false;
            start = index_;
        }
    }

    // Skips a string after its opening quote; only escapes and control characters are checked.
    bool ignore_string() {
        for (;;) {
            while (index_ < text_.size() && text_[index_] != '"' && text_[index_] != '\\' &&
                   static_cast<unsigned char>(text_[index_]) >= 0x20) {
                ++index_;
            }
            if (index_ == text_.size())
                return fail_here("EOF while parsing a string");
            const char c = text_[index_++];
            if (c == '"')
                return true;
            if (c != '\\')
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (!escape(nullptr))
                return false;
        }
    }

    // One escape after its backslash; appended to `out` unless it is null (then only checked for form).
    bool escape(std::string* out) {
        const int c = next();
        if (c < 0)
            return fail_here("EOF while parsing a string");
        char plain = 0;
        switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            std::uint32_t unit = 0;
            if (!hex_escape(unit))
                return false;
            if (out == nullptr)
                return true;
            return unicode_escape(unit, *out);
        }
        default:
            return fail_here("invalid escape");
        }
        if (out != nullptr)
            *out += plain;
        return true;
    }

    bool unicode_escape(std::uint32_t unit, std::string& out) {
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        if (unit < 0xD800 || unit > 0xDBFF) {
            text::append_utf8(out, unit);
            return true;
        }
        for (const char expected : {'\\', 'u'}) {
            if (index_ == text_.size())
                return fail_here("EOF while parsing a string");
            if (text_[index_++] != expected)
                return fail_here("unexpected end of hex escape");
        }
        std::uint32_t low = 0;
        if (!hex_escape(low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
    }

    bool hex_escape(std::uint32_t& unit) {
        if (text_.size() - index_ < 4) {
            index_ = text_.size();
            return fail_here("EOF while parsing a string");
        }
        unit = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[index_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                valid = false;
            unit = unit * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        return valid || fail_here("invalid escape");
    }

    // ---- ignored values ----

    // Skips one well-formed value of any kind. Nesting is tracked on a heap stack, so a deeply nested
    // ignored value cannot exhaust the call stack.
    bool ignore_value() {
        // open holds the containers that enclose the current value. Each pass reads one value,
        // then closes any containers that end there, then reads the next key for an object. For
        // {"a":[]}, '{' reads key "a" and its colon; '[' then meets ']', which pops back to '{';
        // the '}' then closes it.
        std::vector<char> open;
        for (;;) {
            const int c = skip_space();
            char frame = 0;
            switch (c) {
            case 'n':
                ++index_;
                if (!ident("ull"))
                    return false;
                break;
            case 't':
            case 'f':
                ++index_;
                if (!ident(c == 't' ? "rue" : "alse"))
                    return false;
                break;
            case '-':
                ++index_;
                if (!ignore_number())
                    return false;
                break;
            case '"':
                ++index_;
                if (!ignore_string())
                    return false;
                break;
            case '[':
            case '{':
                ++index_;
                frame = static_cast<char>(c);
                break;
            default:
                if (is_digit(c)) {
                    if (!ignore_number())
                        return false;
                    break;
                }
                return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
            }
            // Right after an opening bracket no comma is accepted, so "[,1]" reaches the value
            // switch and fails with "expected value". An immediate closing bracket still ends an
            // empty container.
            bool accept_comma = frame == 0;
            if (frame == 0) {
                if (open.empty())
                    return true;
                frame = open.back();
                open.pop_back();
            }
            // Close as many containers as end here; stop before the next element.
            for (;;) {
                const int d = skip_space();
                if (d == ',' && accept_comma) {
                    ++index_;
                    break;
                }
                const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
                if (!closes) {
                    if (d < 0)
                        return fail_peek(frame == '[' ? "EOF while parsing a list"
                                                      : "EOF while parsing an object");
                    if (accept_comma)
                        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                    break;
                }
                ++index_;
                if (open.empty())
                    return true;
                frame = open.back();
                open.pop_back();
                accept_comma = true;
            }
            if (frame == '{') {
                const int k = skip_space();
                if (k != '"')
                    return fail_peek(k < 0 ? "EOF while parsing an object" : "key must be a string");
                ++index_;
                if (!ignore_string())
                    return false;
                const int colon = skip_space();
                if (colon != ':')
                    return fail_peek(colon < 0 ? "EOF while parsing an object" : "expected `:`");
                ++index_;
            }
            // The enclosing container is pushed back after a comma or a new opening, keeping open
            // equal to the nesting depth.
            open.push_back(frame);
        }
    }

    // Skips a number (its sign already taken); only its form is checked, not its range.
    bool ignore_number() {
        // The form rules match number(), but no value is made, so an ignored 1e999 is accepted.
        const int first = next();
        if (first == '0') {
            if (is_digit(peek()))
                return fail_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            while (is_digit(peek()))
                ++index_;
        } else {
            return fail_here("invalid number");
        }
        if (peek() == '.') {
            ++index_;
            if (!is_digit(peek()))
                return fail_peek("invalid number");
            while (is_digit(peek()))
                ++index_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++index_;
            if (peek() == '+' || peek() == '-')
                ++index_;
            if (!is_digit(next()))
                return fail_here("invalid number");
            while (is_digit(peek()))
                ++index_;
        }
        return true;
    }

    // ---- bytes ----

    static bool is_digit(int c) { return c >= '0' && c <= '9'; }

    // Bytes come back as 0 to 255 and the end as -1, so a high byte is never mistaken for the end.
    int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }

    int next() { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : -1; }

    // Skips white space; the byte after it, or -1 at the end.
    int skip_space() {
        // Only JSON's four white-space bytes are skipped.
        while (index_ < text_.size()) {
            const char c = text_[index_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++index_;
        }
        return peek();
    }

    // The rest of null, true or false after its first letter.
    bool ident(std::string_view rest) {
        for (const char expected : rest) {
            const int c = next();
            if (c < 0)
                return fail_here("EOF while parsing a value");
            if (c != static_cast<unsigned char>(expected))
                return fail_here("expected ident");
        }
        return true;
    }

    // The place is after the bytes consumed so far, so the column counts them.
    bool fail_here(std::string message) {
        fault_ = std::move(message);
        fault_at_ = index_;
        return false;
    }

    // One is added so that the column lands on the byte being looked at. At the end, the place is
    // capped at the text's length.
    bool fail_peek(std::string message) {
        fault_ = std::move(message);
        fault_at_ = std::min(text_.size(), index_ + 1);
        return false;
    }

    std::string_view text_;
    std::size_t index_ = 0;
    std::string fault_;
    std::size_t fault_at_ = 0;
};

// ---- the parsed-value reader ----

std::string found_value(const nlohmann::json& v) {
    // The wording matches the text reader's, so the same mistake reads alike from a file or from
    // the page. Null and discarded are both named "null".
    switch (v.type()) {
    case nlohmann::json::value_t::boolean:
        return found_bool(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
        return found_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i == 0)
            return found_float(-0.0); // see parsed_minus_zero
        // Positive signed integers are named as unsigned, as the text reader names every integer
        // without a sign.
        return i < 0 ? found_signed(i) : found_unsigned(static_cast<std::uint64_t>(i));
    }
    case nlohmann::json::value_t::number_float:
        return found_float(v.get<double>());
    case nlohmann::json::value_t::string:
        return found_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::binary:
        return "byte array";
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return "null";
    }
    return "null";
}

// The JSON library reads every integer without a sign as unsigned, so a signed integer zero in a parsed
// value was written "-0", which the text reader takes as the floating-point -0.0: so does this reader.
bool parsed_minus_zero(const nlohmann::json& v) {
    return v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0;
}

// Reads members from one parsed value at a time; messages carry no position.
class ValueReader {
  public:
    // current_ points into the caller's value, which must outlive the reader. at() moves it to the
    // member to be read next.
    explicit ValueReader(const nlohmann::json& value) : current_(&value) {}

    const std::string& message() const { return fault_; }

    void at(const nlohmann::json& value) { current_ = &value; }

    bool take_null(bool& is_null) {
        is_null = current_->is_null();
        return true;
    }

    // The value is mapped onto Number as the text reader would have parsed it, so that
    // unsigned_fault gives identical messages. For example, -3 gives "invalid value: integer `-3`,
    // expected u32", and 5.0 gives a type error naming floating point `5.0`.
    bool unsigned_number(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
        Number n;
        if (parsed_minus_zero(*current_)) {
            n.kind = Number::Kind::Float;
            n.float_value = -0.0;
        } else if (current_->is_number_unsigned()) {
            n.unsigned_value = current_->get<std::uint64_t>();
        } else if (current_->is_number_integer()) {
            const auto i = current_->get<std::int64_t>();
            if (i < 0) {
                n.kind = Number::Kind::Negative;
                n.negative_value = i;
            } else {
                n.unsigned_value = static_cast<std::uint64_t>(i);
            }
        } else if (current_->is_number_float()) {
            n.kind = Number::Kind::Float;
            n.float_value = current_->get<double>();
        } else {
            return fail(invalid_type(found_value(*current_), expected));
        }
        if (auto fault = unsigned_fault(n, max, expected, out)) {
            return fail(*fault);
        }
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
        // Each element is read with current_ on its item, and the list value is restored
        // afterwards. On a failure, current_ is left on the failing item, and the read is
        // abandoned anyway.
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

// ---- the writers ----

void append_json_string(std::string& out, std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The writer builds one object in out_ with the keys in kKeys order. Pretty output puts each
// member on its own line indented by two spaces and each list item indented by four. Compact
// output has no spaces at all, as in {"interval":60,...}.
class Writer {
  public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    // out_ is reset at the start and moved out at the end. The only failure is a path without a
    // UTF-8 form, and then no partial text is returned.
    std::expected<std::string, ConfigError> record(const AppConfig& c) {
        out_ = "{";
        unsigned_member(0, c.interval);
        optional_text(1, c.startDt);
        optional_text(2, c.endDt);
        key(3);
        if (c.weekly) {
            list(*c.weekly, [&](const std::string& s) { return text(s); });
        } else {
            out_ += "null";
        }
        key(4);
        if (c.monthly) {
            list(*c.monthly, [&](std::uint32_t v) {
                out_ += std::to_string(v);
                return true;
            });
        } else {
            out_ += "null";
        }
        key(5);
        if (c.defaultWallpaperPath) {
            if (!path(*c.defaultWallpaperPath))
                return std::unexpected(ConfigError{std::string(kInvalidPath)});
        } else {
            out_ += "null";
        }
        key(6);
        if (!list(c.fileTargets, [&](const std::filesystem::path& p) { return path(p); })) {
            return std::unexpected(ConfigError{std::string(kInvalidPath)});
        }
        key(7);
        out_ += c.random ? "true" : "false";
        optional_unsigned(8, c.windowWidth);
        optional_unsigned(9, c.windowHeight);
        key(10);
        // The three states of windowMinimized are written as true, false or null.
        out_ += c.windowMinimized ? (*c.windowMinimized ? "true" : "false") : "null";
        out_ += pretty_ ? "\n}" : "}";
        return std::move(out_);
    }

  private:
    // Every key except the first is preceded by a comma, and in pretty output a new line and two
    // spaces come before it.
    void key(std::size_t member) {
        if (member > 0)
            out_ += ',';
        if (pretty_)
            out_ += "\n  ";
        append_json_string(out_, kKeys[member]);
        out_ += pretty_ ? ": " : ":";
    }

    void unsigned_member(std::size_t member, std::uint64_t value) {
        key(member);
        out_ += std::to_string(value);
    }

    void optional_unsigned(std::size_t member, const std::optional<std::uint32_t>& value) {
        key(member);
        out_ += value ? std::to_string(*value) : "null";
    }

    void optional_text(std::size_t member, const std::optional<std::string>& value) {
        key(member);
        if (value) {
            text(*value);
        } else {
            out_ += "null";
        }
    }

    // The readers only make valid UTF-8 texts; a text built elsewhere with stray bytes is written with
    // U+FFFD in their place, so that the output stays UTF-8.
    bool text(const std::string& value) {
        append_json_string(out_,
                           text::is_valid_utf8(value) ? std::string_view(value) : text::utf8_lossy(value));
        return true;
    }

    bool path(const std::filesystem::path& value) {
        const auto text = text::path_utf8(value);
        if (!text)
            return false;
        append_json_string(out_, *text);
        return true;
    }

    // element returns false to stop the list. An empty list stays "[]" even when pretty;
    // otherwise, in pretty output, the closing bracket goes on its own line at key indent, as in
    // [\n    "a"\n  ].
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

    bool pretty_;
    std::string out_;
};

} // namespace

// Both readers start from this record, so any member that the input leaves out keeps the value
// AppConfig initialises it with.
AppConfig default_config() {
    return AppConfig{};
}

// The error carries the reader's message with its line and column.
std::expected<AppConfig, ConfigError> config_from_json(std::string_view text) {
    AppConfig config = default_config();
    TextReader reader(text);
    if (!reader.document(config)) {
        return std::unexpected(ConfigError{reader.message()});
    }
    return config;
}

// The message is dropped; any fault gives nothing.
std::optional<AppConfig> config_from_text_or_none(std::string text) {
    auto config = config_from_json(text);
    if (!config) {
        return std::nullopt;
    }
    return std::move(*config);
}

// A parsed object or array is read through the same member conversions as text. The messages are
// the same but carry no position.
std::expected<AppConfig, ConfigError> config_from_value(const nlohmann::json& value) {
    AppConfig config = default_config();
    ValueReader reader(value);
    // Unknown keys are skipped, and a parsed object cannot hold a key twice. With two bad members,
    // the one whose key sorts first is reported, so endDt is reported before interval.
    if (value.is_object()) {
        // nlohmann keeps object members sorted by key, byte by byte, which is the order they are taken in.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto member = config_key_index(it.key());
            if (!member)
                continue;
            reader.at(it.value());
            if (!read_member(reader, config, *member))
                return std::unexpected(ConfigError{reader.message()});
        }
        return config;
    }
    if (value.is_array()) {
        for (std::size_t member = 0; member < kMemberCount && member < value.size(); ++member) {
            reader.at(value[member]);
            if (!read_member(reader, config, member))
                return std::unexpected(ConfigError{reader.message()});
        }
        // The members are read before the length is checked, so a bad early element is reported
        // even when the array is too long. A 12-element array otherwise gives "invalid length 12,
        // expected fewer elements in array".
        if (value.size() > kMemberCount) {
            return std::unexpected(ConfigError{"invalid length " + std::to_string(value.size()) +
                                               ", expected fewer elements in array"});
        }
        return config;
    }
    // A value of any other kind is a type error, for example 'invalid type: string "x", expected
    // struct AppConfig'.
    return std::unexpected(ConfigError{invalid_type(found_value(value), kExpectStruct)});
}

// This is the indented form, with a line per member.
std::expected<std::string, ConfigError> config_to_pretty_json(const AppConfig& config) {
    return Writer(true).record(config);
}

// This is the compact form, with no white space between tokens.
std::expected<std::string, ConfigError> config_to_json(AppConfig config) {
    return Writer(false).record(config);
}

// This returns a member-by-member copy of the record.
AppConfig clone_config(const AppConfig& config) {
    return config;
}

} // namespace muralto
