// A small reader of a 64-bit PE file: one resource's bytes by type and id, the functions it imports by
// name, and a version record split into its blocks. For tests that check what the build made of an exe.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace muralto::testing_support {

class PeResources {
  public:
    struct Import {
        std::string dll;
        std::string function;
    };

    // Empty when the bytes are not a PE32+ file.
    static std::optional<PeResources> parse(std::vector<std::uint8_t> file) {
        PeResources pe;
        pe.file_ = std::move(file);
        if (!pe.locate())
            return std::nullopt;
        return pe;
    }

    bool has_resources() const { return root_ != 0; }

    // Every function of the import table that is imported by name (not by ordinal), DLL by DLL.
    std::vector<Import> imports() const {
        std::vector<Import> out;
        const auto table = file_offset(import_rva_);
        if (import_rva_ == 0 || !table)
            return out;
        for (std::size_t descriptor = *table;; descriptor += 20) {
            const std::uint32_t lookup = u32(descriptor) ? u32(descriptor) : u32(descriptor + 16);
            const std::uint32_t name_rva = u32(descriptor + 12);
            if (lookup == 0 || name_rva == 0)
                break;
            const std::string dll = text_at(name_rva);
            const auto thunks = file_offset(lookup);
            if (!thunks)
                break;
            for (std::size_t thunk = *thunks; thunk + 8 <= file_.size(); thunk += 8) {
                const std::uint32_t low = u32(thunk), high = u32(thunk + 4);
                if (low == 0 && high == 0)
                    break;
                if ((high & 0x80000000u) == 0)
                    out.push_back(Import{dll, text_at(low + 2)}); // after the two-byte hint
            }
        }
        return out;
    }

    // The data of the first language entry under type and numeric id.
    std::optional<std::span<const std::uint8_t>> find(std::uint32_t type, std::uint32_t id) const {
        if (!has_resources())
            return std::nullopt;
        const auto by_type = child(0, type);
        if (!by_type || !by_type->is_directory)
            return std::nullopt;
        const auto by_id = child(by_type->offset, id);
        if (!by_id || !by_id->is_directory)
            return std::nullopt;
        const auto language = first_child(by_id->offset);
        if (!language || language->is_directory)
            return std::nullopt;
        const std::uint32_t rva = u32(root_ + language->offset);
        const std::uint32_t size = u32(root_ + language->offset + 4);
        const auto at = file_offset(rva);
        if (!at || *at + size > file_.size())
            return std::nullopt;
        return std::span<const std::uint8_t>(file_.data() + *at, size);
    }

    // The numeric ids under one type, in directory order.
    std::vector<std::uint32_t> ids(std::uint32_t type) const {
        std::vector<std::uint32_t> out;
        if (!has_resources())
            return out;
        const auto by_type = child(0, type);
        if (!by_type || !by_type->is_directory)
            return out;
        const std::size_t dir = root_ + by_type->offset;
        const std::size_t count = std::size_t{u16(dir + 12)} + u16(dir + 14);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(u32(dir + 16 + 8 * i));
        return out;
    }

  private:
    struct Entry {
        bool is_directory;
        std::uint32_t offset; // from the start of the resource section
    };

    std::uint16_t u16(std::size_t at) const {
        if (at + 2 > file_.size())
            return 0;
        return static_cast<std::uint16_t>(file_[at] | (file_[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) | (std::uint32_t{u16(at + 2)} << 16); }

    bool locate() {
        if (u16(0) != 0x5A4D)
            return false; // "MZ"
        const std::size_t pe = u32(0x3C);
        if (u32(pe) != 0x00004550)
            return false; // "PE\0\0"
        const std::size_t coff = pe + 4;
        sections_ = u16(coff + 2);
        const std::size_t optional = coff + 20;
        if (u16(optional) != 0x20B)
            return false; // PE32+
        import_rva_ = u32(optional + 112 + 1 * 8);
        const std::uint32_t resource_rva = u32(optional + 112 + 2 * 8);
        section_table_ = optional + u16(coff + 16);
        if (const auto at = file_offset(resource_rva); resource_rva != 0 && at)
            root_ = *at;
        return true;
    }

    // The zero-terminated text at an address, cut at the end of the file.
    std::string text_at(std::uint32_t rva) const {
        std::string out;
        const auto at = file_offset(rva);
        for (std::size_t i = at.value_or(file_.size()); i < file_.size() && file_[i] != 0; ++i)
            out += static_cast<char>(file_[i]);
        return out;
    }

    std::optional<std::size_t> file_offset(std::uint32_t rva) const {
        for (std::size_t i = 0; i < sections_; ++i) {
            const std::size_t header = section_table_ + 40 * i;
            const std::uint32_t virtual_size = u32(header + 8);
            const std::uint32_t virtual_address = u32(header + 12);
            const std::uint32_t raw_size = u32(header + 16);
            const std::uint32_t raw_pointer = u32(header + 20);
            const std::uint32_t extent = virtual_size > raw_size ? virtual_size : raw_size;
            if (rva >= virtual_address && rva < virtual_address + extent)
                return raw_pointer + (rva - virtual_address);
        }
        return std::nullopt;
    }

    // `directory` counts from the start of the resource section; the root is at 0.
    std::optional<Entry> child(std::size_t directory, std::uint32_t id) const {
        const std::size_t dir = root_ + directory;
        const std::size_t count = std::size_t{u16(dir + 12)} + u16(dir + 14);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = dir + 16 + 8 * i;
            if (u32(entry) == id)
                return decode(u32(entry + 4));
        }
        return std::nullopt;
    }

    std::optional<Entry> first_child(std::size_t directory) const {
        const std::size_t dir = root_ + directory;
        if (std::size_t{u16(dir + 12)} + u16(dir + 14) == 0)
            return std::nullopt;
        return decode(u32(dir + 16 + 4));
    }

    static Entry decode(std::uint32_t value) {
        return Entry{(value & 0x80000000u) != 0, value & 0x7FFFFFFFu};
    }

    std::vector<std::uint8_t> file_;
    std::size_t sections_ = 0;
    std::size_t section_table_ = 0;
    std::size_t root_ = 0; // 0: no resource section
    std::uint32_t import_rva_ = 0;
};

// One block of a version record: its key, its value bytes, whether the value is text, and its children.
struct VersionBlock {
    std::u16string key;
    bool is_text = false;
    std::vector<std::uint8_t> value;
    std::vector<VersionBlock> children;

    const VersionBlock* child(std::u16string_view name) const {
        for (const VersionBlock& c : children) {
            if (c.key == name)
                return &c;
        }
        return nullptr;
    }
    // A text value without its terminating zero unit.
    std::u16string text() const {
        std::u16string out;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
            const auto unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
            if (unit == 0)
                break;
            out += unit;
        }
        return out;
    }
};

// Parses the block at the start of `bytes`; empty when its lengths do not fit.
inline std::optional<VersionBlock> parse_version_block(std::span<const std::uint8_t> bytes) {
    const auto u16 = [&](std::size_t at) -> std::uint16_t {
        return at + 2 > bytes.size() ? 0 : static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    const auto align = [](std::size_t at) { return (at + 3) & ~std::size_t{3}; };
    const std::size_t length = u16(0);
    if (length < 6 || length > bytes.size())
        return std::nullopt;
    VersionBlock block;
    const std::size_t value_length = u16(2);
    block.is_text = u16(4) == 1;
    std::size_t at = 6;
    for (; at + 2 <= length && u16(at) != 0; at += 2)
        block.key += static_cast<char16_t>(u16(at));
    at = align(at + 2);
    // Text values count UTF-16 units, binary ones bytes.
    const std::size_t value_bytes = block.is_text ? 2 * value_length : value_length;
    if (at + value_bytes > length)
        return std::nullopt;
    block.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + value_bytes));
    at = align(at + value_bytes);
    while (at < length) {
        auto child = parse_version_block(bytes.subspan(at, length - at));
        if (!child)
            return std::nullopt;
        const std::size_t child_length = u16(at);
        block.children.push_back(std::move(*child));
        at = align(at + child_length);
    }
    return block;
}

} // namespace muralto::testing_support
