// The readers' messages about refused values.
#include "config/value_messages.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace muralto {
namespace {

// Shortest digits that read back, laid out with a decimal point or an exponent: 60.0, 0.001, 1e300,
// 1.5e-7.
std::string float_text(double value) {
    if (value != value) {
        return "NaN";
    }
    if (value == std::numeric_limits<double>::infinity()) {
        return "inf";
    }
    if (value == -std::numeric_limits<double>::infinity()) {
        return "-inf";
    }
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) {
        return out + "0.0";
    }
    std::array<char, 64> buffer{};
    // Without a precision, std::to_chars writes the shortest digits that read back to the same
    // double, always as one digit, an optional point and fraction, then 'e' and a signed exponent
    // of at least two digits.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = sci.find('e');
    std::string digits;
    // The mantissa's digits without the point: for 1.5e-7 this gives "15", and for 60 (written
    // "6e+01") it gives "6".
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars refuses a leading '+', so the sign is stepped over. A '-' is left in place
    // and read as negative.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                    exponent);
    const int length = static_cast<int>(digits.size());
    // Worked cases: 60 has digits "6", exponent 1, point 2, so the first branch gives "60.0".
    // 0.001 has exponent -3, point -2, giving "0.001". 1e300 has point 301 and one digit, giving
    // "1e300". 1.5e-7 has point -6, giving "1.5e-7".
    const int point = exponent + 1; // digits * 10^(point - length)
    // Whole numbers of up to 16 digits are written out in full, padded with zeros, and always end
    // in ".0".
    if (point >= length && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Small fractions keep up to four zeros after the point before the exponent form takes
        // over: point -4 gives "0.00001..." and point -5 does not.
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(point - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return out;
}

// Characters that would break or disguise a one-line message: controls, separators other than the
// plain space, direction and zero-width marks, private use.
bool shown_escaped(std::uint32_t cp) {
    // The test is on code points, not bytes: U+200B (zero width space) and U+2028 (line separator)
    // are caught here, while U+00E9 passes through as itself.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF || (cp >= 0xE000 && cp <= 0xF8FF) ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || cp >= 0xF0000;
}

// What a message shows for the characters it escapes by name; other invisible ones read \u{hex}. These
// are not JSON's escapes: a message is read by people, not parsed.
struct Escape {
    std::uint32_t character;
    std::string_view text;
};
constexpr Escape kEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                               {'\r', "\\r"}, {'\t', "\\t"},  {0, "\\0"}};

// A text between quotation marks, with quotes, backslashes and invisible characters escaped.
std::string quoted_text(std::string_view raw) {
    // The loop below decodes from the lead byte alone and takes the next bytes as continuation
    // bytes, so it counts on `text` holding well-formed UTF-8.
    const std::string text = text::utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte. For example "é" is C3 A9: length 2, cp = (0xC3 &
        // 0x1F) << 6 | (0xA9 & 0x3F) = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1   ? lead
                           : length == 2 ? lead & 0x1F
                           : length == 3 ? lead & 0x0F
                                         : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const auto* escape = std::ranges::find(kEscapes, cp, &Escape::character);
        if (escape != std::end(kEscapes)) {
            out += escape->text;
        } else if (shown_escaped(cp)) {
            std::array<char, 16> hex{};
            const auto r = std::to_chars(hex.data(), hex.data() + hex.size(), cp, 16);
            out += "\\u{" + std::string(hex.data(), r.ptr) + "}";
        } else {
            out += text.substr(i, length);
        }
        i += length;
    }
    return out + "\"";
}

} // namespace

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

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string found_number(const Number& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return found_unsigned(n.unsigned_value);
    case Number::Kind::Negative:
        return found_signed(n.negative_value);
    case Number::Kind::Float:
        return found_float(n.float_value);
    }
    // Reached only for a kind value outside the three enumerators.
    return {};
}

// A negative integer is the right type but a wrong value, so it gets "invalid value". A floating
// point value, even 3.0, is the wrong type. `out` is written only on success. For example, 300
// with max 255 gives "invalid value: integer `300`, expected ...".
std::optional<std::string> unsigned_fault(const Number& n, std::uint64_t max, std::string_view expected,
                                          std::uint64_t& out) {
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

std::string_view json_kind(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    struct Name {
        Type type;
        std::string_view name;
    };
    static constexpr Name kNames[] = {{Type::boolean, "boolean"},
                                      {Type::number_integer, "integer"},
                                      {Type::number_unsigned, "integer"},
                                      {Type::number_float, "floating point"},
                                      {Type::string, "string"},
                                      {Type::array, "sequence"},
                                      {Type::object, "map"},
                                      {Type::binary, "byte array"}};
    for (const Name& name : kNames) {
        if (name.type == value.type())
            return name.name;
    }
    // Null, and any type missing from the table such as a discarded value, are named "null".
    return "null";
}

} // namespace muralto
