// The JSON text reader: bytes to values, with the place of the first fault.
#include "config/json_text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "text/utf8.hpp"

namespace muralto {
namespace {

// Takes an int so that the end marker -1 from peek or skip_space is simply not a digit.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// How the container that a byte opens ends, and what is said when it does not.
struct Ending {
    char close;
    const char* eof;
    const char* expected_separator;
};

// Any byte other than '[' is taken as an object's opening brace.
Ending ending_of(char open) {
    if (open == '[')
        return {']', "EOF while parsing a list", "expected `,` or `]`"};
    return {'}', "EOF while parsing an object", "expected `,` or `}`"};
}

} // namespace

std::string JsonTextReader::message() const {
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

// Only the leading 'n' is consumed here. Returning true with is_null false leaves the value in
// place for the caller's next read.
bool JsonTextReader::take_null(bool& is_null) {
    const int c = skip_space();
    is_null = c == 'n';
    if (is_null) {
        ++index_;
        return ident("ull");
    }
    return true;
}

bool JsonTextReader::unsigned_number(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    const int c = skip_space();
    if (c < 0) {
        return fail_peek("EOF while parsing a value");
    }
    Number n;
    // The minus sign is taken here, before number(false, …), which counts it back into the
    // number's text through index_ - 1.
    if (c == '-') {
        ++index_;
        if (!number(false, &n))
            return false;
    } else if (is_digit(c)) {
        if (!number(true, &n))
            return false;
    } else {
        return invalid_type_ahead(expected);
    }
    // The range check is made on the finished number, so its fault lies just after the number's
    // last byte.
    if (auto fault = unsigned_fault(n, max, expected, out)) {
        return fail_here(*fault);
    }
    return true;
}

bool JsonTextReader::boolean(bool& out, std::string_view expected) {
    const int c = skip_space();
    if (c < 0) {
        return fail_peek("EOF while parsing a value");
    }
    // The first letter alone picks the value, and ident then checks the rest of the word.
    if (c == 't' || c == 'f') {
        ++index_;
        out = c == 't';
        return ident(out ? "rue" : "alse");
    }
    return invalid_type_ahead(expected);
}

bool JsonTextReader::text(std::string& out, std::string_view expected) {
    const int c = skip_space();
    if (c < 0) {
        return fail_peek("EOF while parsing a value");
    }
    if (c == '"') {
        ++index_;
        return string(&out);
    }
    return invalid_type_ahead(expected);
}

// Accepts either bracket and reports which kind was opened; open_list below accepts only a list.
bool JsonTextReader::open(Container& opened, std::string_view expected) {
    char bracket = 0;
    if (!take_opening("[{", bracket, expected))
        return false;
    opened = bracket == '[' ? Container::List : Container::Object;
    return true;
}

bool JsonTextReader::open_list(std::string_view expected) {
    char bracket = 0;
    return take_opening("[", bracket, expected);
}

// The next value's opening byte, which must be one of `accepted`; any other value is of another kind.
bool JsonTextReader::take_opening(std::string_view accepted, char& taken, std::string_view expected) {
    const int c = skip_space();
    if (c < 0)
        return fail_peek("EOF while parsing a value");
    // The cursor moves only when the byte is accepted. Any other value is read by
    // invalid_type_ahead, so it can be named in the fault.
    if (accepted.find(static_cast<char>(c)) == std::string_view::npos)
        return invalid_type_ahead(expected);
    ++index_;
    taken = static_cast<char>(c);
    return true;
}

bool JsonTextReader::next_element(bool& first, bool& more) {
    return separator('[', first, more);
}

// Ends a list where the caller wants no more elements. A comma followed by ']' is a trailing
// comma; a comma followed by anything else means surplus elements.
bool JsonTextReader::end_list() {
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

// Unlike next_element, this consumes the object's closing brace itself when `more` is false.
bool JsonTextReader::next_key(bool& first, bool& more, std::string& key) {
    if (!separator('{', first, more))
        return false;
    if (!more) {
        ++index_;
        return true;
    }
    if (peek() != '"')
        return fail_peek("key must be a string");
    ++index_;
    return string(&key);
}

bool JsonTextReader::colon() {
    const int c = skip_space();
    if (c != ':')
        return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
    ++index_;
    return true;
}

// After a duplicate, skip_space leaves the cursor before the brace, and the brace is then
// consumed, so the fault lies just past it.
bool JsonTextReader::duplicate_key(std::string_view key) {
    // Reported as if the reader had already looked for the object's end: past any white space, and
    // past a closing brace.
    if (skip_space() == '}')
        ++index_;
    return fail_here("duplicate field `" + std::string(key) + "`");
}

bool JsonTextReader::end_document() {
    // Any byte other than white space after the top-level value is a fault.
    if (skip_space() >= 0)
        return fail_peek("trailing characters");
    return true;
}

// Before an element of the container that `open` began: takes the comma after the one before. `more`
// is false at the container's end, which is left for the caller.
bool JsonTextReader::separator(char open, bool& first, bool& more) {
    // Trace for "[1 2]": at 1, `first` is true, so it becomes false and `more` is set. At 2 there
    // is no comma and `first` is false, so "expected `,` or `]`" follows. For "[1,]" the comma is
    // taken, and the ']' after it is a trailing comma. At the close, `first` is left as it was.
    const Ending ending = ending_of(open);
    int c = skip_space();
    if (c == ending.close) {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        ++index_;
        c = skip_space();
    } else if (c >= 0) {
        if (!first)
            return fail_peek(ending.expected_separator);
        first = false;
    } else {
        return fail_peek(ending.eof);
    }
    if (c == ending.close)
        return fail_peek("trailing comma");
    if (c < 0)
        return fail_peek("EOF while parsing a value");
    more = true;
    return true;
}

// Skips one well-formed value of any kind. Nesting is tracked on a heap stack, so a deeply nested
// ignored value cannot exhaust the call stack.
bool JsonTextReader::ignore_value() {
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
            if (!number(false, nullptr))
                return false;
            break;
        case '"':
            ++index_;
            if (!string(nullptr))
                return false;
            break;
        case '[':
        case '{':
            ++index_;
            frame = static_cast<char>(c);
            break;
        default:
            if (is_digit(c)) {
                if (!number(true, nullptr))
                    return false;
                break;
            }
            return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
        }
        // A comma is only valid after a finished element, not straight after an opening bracket.
        // Accordingly "[,1]" gets past the loop below and then fails as "expected value" on the
        // comma, as does "[1,]" on its ']'.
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
            const bool closes = d == ending_of(frame).close;
            if (!closes) {
                if (d < 0)
                    return fail_peek(ending_of(frame).eof);
                // After a finished element, only a comma or the closing bracket may follow.
                if (accept_comma)
                    return fail_peek(ending_of(frame).expected_separator);
                break;
            }
            ++index_;
            if (open.empty())
                return true;
            frame = open.back();
            open.pop_back();
            accept_comma = true;
        }
        // Each object element, whether first or after a comma, starts with a string key and a
        // colon, which are read and dropped here.
        if (frame == '{') {
            const int k = skip_space();
            if (k != '"')
                return fail_peek(k < 0 ? "EOF while parsing an object" : "key must be a string");
            ++index_;
            if (!string(nullptr) || !colon())
                return false;
        }
        open.push_back(frame);
    }
}

// A value where another kind was expected: read it far enough to name it, then report.
bool JsonTextReader::invalid_type_ahead(std::string_view expected) {
    // If the wrong-kind scalar is itself malformed, such as "nul", that syntax fault is reported
    // instead of the type fault. A container is named from its bracket alone and not consumed, so
    // the fault lies at the bracket.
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
        if (!number(false, &n))
            return false;
        found = found_number(n);
        break;
    }
    case '"': {
        ++index_;
        std::string s;
        if (!string(&s))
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
        if (is_digit(peek())) {
            Number n;
            if (!number(true, &n))
                return false;
            found = found_number(n);
            break;
        }
        return fail_peek("expected value");
    }
    return fail_here(invalid_type(found, expected));
}

// A number after its sign, into `out`. With `out` null it is only skipped: checked for its form alone,
// not its range, and a text that ends inside it is an invalid number rather than an early end.
bool JsonTextReader::number(bool positive, Number* out) {
    // When only skipping, a number cut short by the end of the text reports "invalid number"
    // rather than an early end.
    const std::string eof = out != nullptr ? "EOF while parsing a value" : "invalid number";
    // The start includes a minus sign the caller already consumed, so that floating_point sees the
    // whole text.
    const std::size_t start = positive ? index_ : index_ - 1;
    const int first = next();
    if (first < 0)
        return fail_here(eof);
    std::uint64_t significand = 0;
    bool overflow = false;
    // A leading zero may not be followed by another digit, so "01" is refused while "0" and "0.5"
    // are accepted.
    if (first == '0') {
        if (is_digit(peek()))
            return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Once the next digit would pass 2^64 - 1, the value stops growing, but the digits are
            // still scanned. For 18446744073709551616 the last digit is 6 against a limit of 5
            // while the significand equals kMax / 10, so the number becomes floating and is
            // converted from its text.
            if (!overflow && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)))
                overflow = true;
            if (!overflow)
                significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return fail_here("invalid number");
    }
    bool floating = overflow;
    if (peek() == '.') {
        floating = true;
        ++index_;
        if (!is_digit(peek()))
            return fail_peek(peek() < 0 ? eof : "invalid number");
        while (is_digit(peek()))
            ++index_;
    }
    if (peek() == 'e' || peek() == 'E') {
        floating = true;
        ++index_;
        if (peek() == '+' || peek() == '-')
            ++index_;
        const int c = next();
        if (c < 0)
            return fail_here(eof);
        // The exponent needs at least one digit after its optional sign: "1e" and "1e+" fail.
        if (!is_digit(c))
            return fail_here("invalid number");
        while (is_digit(peek()))
            ++index_;
    }
    if (out == nullptr)
        return true;
    if (floating)
        return floating_point(text_.substr(start, index_ - start), *out);
    if (positive) {
        out->kind = Number::Kind::Unsigned;
        out->unsigned_value = significand;
    } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
        // Minus zero, and magnitudes below the 64-bit range, are floating point.
        out->kind = Number::Kind::Float;
        out->float_value = -static_cast<double>(significand);
    } else {
        out->kind = Number::Kind::Negative;
        // For significand 2^63 the unsigned negation wraps to 2^63, and the cast gives INT64_MIN
        // exactly.
        out->negative_value = static_cast<std::int64_t>(0 - significand);
    }
    return true;
}

// A number with a fraction or an exponent, or too long for 64 bits: its value from the whole text,
// rounded correctly.
bool JsonTextReader::floating_point(std::string_view digits, Number& out) {
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars accepts the leading minus. On out-of-range input it leaves `value` unset, so the
    // sign and direction are worked out here. For example, "1e400" is refused, while "-1e-400"
    // becomes -0.0.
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
bool JsonTextReader::overflows(std::string_view digits) {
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
            e = std::min<long long>(e * 10 + (c - '0'), 1'000'000'000);
        }
        order += negative ? -e : e;
    }
    return order > 0;
}

// A string after its opening quote, unescaped into `out`; its bytes must be valid UTF-8. With `out`
// null it is only skipped, and only its escapes and control characters are checked.
bool JsonTextReader::string(std::string* out) {
    if (out != nullptr)
        out->clear();
    std::size_t start = index_;
    for (;;) {
        while (index_ < text_.size() && text_[index_] != '"' && text_[index_] != '\\' &&
               static_cast<unsigned char>(text_[index_]) >= 0x20) {
            ++index_;
        }
        if (index_ == text_.size())
            return fail_here("EOF while parsing a string");
        const char c = text_[index_];
        if (out != nullptr)
            out->append(text_.substr(start, index_ - start));
        ++index_;
        if (c == '"')
            return out == nullptr || text::is_valid_utf8(*out) || fail_here("invalid unicode code point");
        if (c != '\\')
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (!escape(out))
            return false;
        start = index_;
    }
}

// One escape after its backslash; appended to `out` unless it is null (then only checked for form).
bool JsonTextReader::escape(std::string* out) {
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

bool JsonTextReader::unicode_escape(std::uint32_t unit, std::string& out) {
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

bool JsonTextReader::hex_escape(std::uint32_t& unit) {
    // With fewer than four bytes left, the cursor moves to the end, so the fault is placed there.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    unit = 0;
    bool valid = true;
    // All four bytes are consumed even when one of them is not a hex digit, so the fault lies
    // after the whole escape. For example, "00e9" gives 0xE9.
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

// Bytes are returned unsigned as 0 to 255, so no byte can be mistaken for the end marker -1.
int JsonTextReader::peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

int JsonTextReader::next() {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : -1;
}

// Skips white space; the byte after it, or -1 at the end.
int JsonTextReader::skip_space() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++index_;
    }
    return peek();
}

// The rest of null, true or false after its first letter.
bool JsonTextReader::ident(std::string_view rest) {
    for (const char expected : rest) {
        const int c = next();
        if (c < 0)
            return fail_here("EOF while parsing a value");
        if (c != static_cast<unsigned char>(expected))
            return fail_here("expected ident");
    }
    return true;
}

// Places the fault at the cursor, just after the bytes already consumed.
bool JsonTextReader::fail_here(std::string message) {
    fault_ = std::move(message);
    fault_at_ = index_;
    return false;
}

bool JsonTextReader::fail_peek(std::string message) {
    fault_ = std::move(message);
    // Places the fault one byte past the cursor, so the column counts the byte being looked at.
    // The clamp keeps it within the text at the end.
    fault_at_ = std::min(text_.size(), index_ + 1);
    return false;
}

} // namespace muralto
