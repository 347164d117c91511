// A JSON text reader that the caller walks value by value, asking at each place for the kind it
// expects. It is our own so that every message and its line and column are exactly what users of
// config.json see. It knows nothing of the configuration record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/value_messages.hpp"

namespace muralto {

// Every function returns false after recording the first fault; the reader is of no further use then,
// and message() tells the fault with its place.
class JsonTextReader {
  public:
    explicit JsonTextReader(std::string_view text) : text_(text) {}

    // The fault and its place: "<fault> at line L column C", the column counting bytes from the line's
    // start.
    std::string message() const;

    // ---- values of the kind the caller expects ----
    // Another kind fails with "invalid type: <what was found>, expected <expected>".

    // A null is taken (is_null is then true); any other value is left for the next call.
    bool take_null(bool& is_null);
    bool unsigned_number(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool boolean(bool& out, std::string_view expected);
    // A string, unescaped; its bytes must be valid UTF-8.
    bool text(std::string& out, std::string_view expected);
    // An array whose elements `element()` reads one at a time.
    template <class Element> bool list(std::string_view expected, Element element);

    // ---- containers, for a caller that walks them itself ----

    enum class Container { List, Object };
    // The opening bracket or brace of an array or object.
    bool open(Container& opened, std::string_view expected);
    // Before each element of an array: `more` is false at its closing bracket, which end_list takes.
    bool next_element(bool& first, bool& more);
    // The closing bracket; a caller that wants fewer elements than the array holds has the rest refused
    // here as trailing characters.
    bool end_list();
    // Before each member of an object: its key, or `more` false once the closing brace is taken.
    bool next_key(bool& first, bool& more, std::string& key);
    // The colon after a key.
    bool colon();
    // Refuses a key the object has given before.
    bool duplicate_key(std::string_view key);
    // Skips one value of any kind, checked only for its form.
    bool ignore_value();
    // Nothing but white space until the end.
    bool end_document();

  private:
    bool open_list(std::string_view expected);
    bool take_opening(std::string_view accepted, char& taken, std::string_view expected);
    bool separator(char open, bool& first, bool& more);
    bool invalid_type_ahead(std::string_view expected);
    bool number(bool positive, Number* out);
    bool floating_point(std::string_view digits, Number& out);
    static bool overflows(std::string_view digits);
    bool string(std::string* out);
    bool escape(std::string* out);
    bool unicode_escape(std::uint32_t unit, std::string& out);
    bool hex_escape(std::uint32_t& unit);
    int peek() const;
    int next();
    int skip_space();
    bool ident(std::string_view rest);
    bool fail_here(std::string message);
    bool fail_peek(std::string message);

    std::string_view text_;
    std::size_t index_ = 0;
    std::string fault_;
    std::size_t fault_at_ = 0;
};

template <class Element> bool JsonTextReader::list(std::string_view expected, Element element) {
    if (!open_list(expected))
        return false;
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

} // namespace muralto
