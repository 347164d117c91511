// Build-time generator of the embedded page files: compresses every page file with Brotli, hashes the
// scripts for the content security policy, lays out the perfect-hash maps and writes an assembler file
// that pulls the compressed blobs in with .incbin plus a small C++ file with the tables.
//
// asset_gen --out-dir DIR --root PAGE_DIR [--extra /page/path=FILE]... [--symbol-prefix P]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "hash/sha256.hpp"
#include "hash/siphash.hpp"

namespace fs = std::filesystem;

namespace {

// Quality 11 takes tens of seconds on multi-megabyte fonts for a few per cent; such files get a lower one.
constexpr std::size_t kLargeFile = 1024 * 1024;
// Brotli quality runs from 0 to 11; a window of 22 bits lets matches reach back about 4 MiB.
constexpr int kQuality = 11;
constexpr int kLargeQuality = 9;
constexpr int kWindowBits = 22;
// Average keys per bucket in the hash-and-displace layout: n paths give ceil(n / 4) buckets, so 10
// paths make 3 buckets.
constexpr std::size_t kKeysPerBucket = 4;

struct PageFile {
    // The page path that becomes the lookup key; source is the file it is read from, and bytes
    // holds its compressed form once compress has run.
    std::string path; // "/assets/x.js"
    fs::path source;
    std::vector<std::uint8_t> bytes;
};

// The result of one successful search: key is the hash key it worked for, one (d1, d2) pair per
// bucket, and for each of the n slots the index of the path placed there.
struct Layout {
    std::uint64_t key = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::vector<std::size_t> slot_to_key; // index into the key list, per slot
};

// Exits with status 1 so the build step fails; outputs written before this point stay on disk.
[[noreturn]] void die(const std::string& message) {
    std::cerr << "asset_gen: " << message << '\n';
    std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is checked after the write, so a failed open and a failed write both end here.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        die("cannot write " + path.string());
    }
}

// An identical file is left untouched, which keeps its modification time for whatever rebuilds
// from it.
void write_if_changed(const fs::path& path, const std::string& text) {
    if (fs::exists(path)) {
        const auto old = read_file(path);
        if (std::string(old.begin(), old.end()) == text) {
            return;
        }
    }
    write_file(path, text);
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
    // Inputs over 1 MiB drop to quality 9.
    const int quality = input.size() > kLargeFile ? kLargeQuality : kQuality;
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        size = input.size() + 1024;
    }
    std::vector<std::uint8_t> out(size);
    // size goes in as the buffer's capacity and comes back as the compressed length, which the
    // resize below keeps.
    if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                               out.data())) {
        die("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// g chooses the bucket; f1 and f2 feed the slot formula together with the bucket's displacements.
struct KeyHash {
    std::uint32_t g, f1, f2;
};

// Splits the 128-bit result of siphash13_128 for this key and path: g is the high half of h1, f1
// its low half, and f2 the low half of h2.
KeyHash hash_key(std::uint64_t key, std::string_view path) {
    const auto h = muralto::siphash13_128(0, key, path);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

// Groups the keys into buckets by g, then gives each bucket, largest first, the first (d1, d2)
// that puts all its keys in distinct free slots. A bucket that fits nowhere makes the whole key
// fail.
std::optional<Layout> try_layout(std::uint64_t key, const std::vector<std::string>& paths) {
    const std::size_t n = paths.size();
    // n must not be zero, since zero buckets would make the modulo below divide by zero;
    // find_layout handles the empty list before calling this.
    const std::size_t buckets_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
    std::vector<KeyHash> hashes;
    for (const auto& p : paths) {
        hashes.push_back(hash_key(key, p));
    }
    std::vector<std::vector<std::size_t>> buckets(buckets_count);
    for (std::size_t i = 0; i < n; ++i) {
        buckets[hashes[i].g % buckets_count].push_back(i);
    }
    std::vector<std::size_t> order(buckets_count);
    for (std::size_t i = 0; i < buckets_count; ++i) {
        order[i] = i;
    }
    // Big buckets go first while most slots are still free. The stable sort keeps equal sizes in
    // index order, so the output is the same on every run.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    Layout layout;
    layout.key = key;
    layout.displacements.assign(buckets_count, {0, 0});
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    // There are exactly n slots, so a finished layout leaves none of them kUnused.
    layout.slot_to_key.assign(n, kUnused);
    for (std::size_t b : order) {
        if (buckets[b].empty()) {
            continue;
        }
        bool placed = false;
        // Up to n * n candidate pairs are tried for each bucket.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                std::vector<std::size_t> slots;
                bool fits = true;
                for (std::size_t k : buckets[b]) {
                    // Computed with 32-bit wraparound and then reduced mod n. For example f1 = 5,
                    // f2 = 7, d1 = 1, d2 = 2 and n = 3 give mixed 14 and slot 2.
                    const std::uint32_t mixed = d2 + hashes[k].f1 * d1 + hashes[k].f2;
                    const std::size_t slot = mixed % n;
                    // A slot fails if an earlier bucket holds it or another key of this bucket
                    // just took it. Two keys in one bucket with equal f1 and f2 always collide, so
                    // only a new key can separate them.
                    if (layout.slot_to_key[slot] != kUnused ||
                        std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                        fits = false;
                        break;
                    }
                    slots.push_back(slot);
                }
                if (fits) {
                    // Slots are claimed only once the whole bucket fits, so a failed candidate
                    // leaves no trace.
                    for (std::size_t i = 0; i < slots.size(); ++i) {
                        layout.slot_to_key[slots[i]] = buckets[b][i];
                    }
                    layout.displacements[b] = {d1, d2};
                    placed = true;
                }
            }
        }
        if (!placed) {
            return std::nullopt;
        }
    }
    return layout;
}

// Both maps share one key, so it is searched for over the union of their paths' needs.
Layout find_layout(const std::vector<std::string>& paths, std::uint64_t& key) {
    // An empty list needs no search: no displacements, no slots, and the key stays as it was.
    if (paths.empty()) {
        return Layout{key, {}, {}};
    }
    // The search starts at the key passed in and has no upper bound; the caller's key is left at
    // the value that worked.
    for (;; ++key) {
        if (auto layout = try_layout(key, paths)) {
            return *layout;
        }
    }
}

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Escapes quotes and backslashes, and writes control and non-ASCII bytes as three-digit octal,
// e.g. byte 0xE9 becomes \351; an octal escape stops after three digits, so a digit that follows
// cannot join it.
std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Used for the .incbin file names; only quotes and backslashes are escaped.
std::string asm_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// One {d1u, d2u} initializer per bucket, in bucket order.
std::string displacements_text(const Layout& layout) {
    std::string out;
    for (const auto& [d1, d2] : layout.displacements) {
        out += "    {" + std::to_string(d1) + "u, " + std::to_string(d2) + "u},\n";
    }
    return out;
}

// Directories before files, each by name, so the order of the script sources does not depend on the
// order in which the file system lists a folder.
std::vector<fs::path> walk(const fs::path& dir) {
    std::vector<fs::path> dirs;
    std::vector<fs::path> files;
    // Entries that are neither directories nor regular files are skipped.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_directory()) {
            dirs.push_back(entry.path());
        } else if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    std::vector<fs::path> out;
    for (const auto& d : dirs) {
        // The whole list of a subfolder comes before this folder's own files: root/a/x.js comes
        // before root/b.js.
        auto sub = walk(d);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    out.insert(out.end(), files.begin(), files.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    fs::path out_dir;
    fs::path root;
    std::string prefix = "muralto_page";
    std::vector<std::pair<std::string, fs::path>> extras;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i past it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                die("missing value for " + arg);
            }
            return argv[++i];
        };
        if (arg == "--out-dir") {
            out_dir = value();
        } else if (arg == "--root") {
            root = value();
        } else if (arg == "--symbol-prefix") {
            prefix = value();
        } else if (arg == "--extra") {
            const std::string pair = value();
            const auto eq = pair.find('=');
            // Everything before the first '=' is the page path and everything after it is the
            // file, so "/a=b=c" names the file "b=c".
            if (eq == std::string::npos || pair.empty() || pair[0] != '/') {
                die("--extra wants /page/path=file, got " + pair);
            }
            extras.emplace_back(pair.substr(0, eq), fs::path(pair.substr(eq + 1)));
        } else {
            die("unknown argument " + arg);
        }
    }
    if (out_dir.empty()) {
        die("--out-dir is required");
    }

    std::vector<PageFile> files;
    // The root may be missing or not a folder; then only the extras are embedded.
    if (!root.empty() && fs::is_directory(root)) {
        for (const auto& file : walk(root)) {
            // For example root/assets/x.js becomes "/assets/x.js", with forward slashes on every
            // platform.
            files.push_back({"/" + fs::relative(file, root).generic_string(), file, {}});
        }
    }
    // An extra file replaces a page file of the same path.
    for (const auto& extra : extras) {
        // An earlier extra with the same path is removed too, so the last --extra for a path wins.
        // The replacement goes to the end of the list.
        std::erase_if(files, [&](const PageFile& f) { return f.path == extra.first; });
        files.push_back({extra.first, extra.second, {}});
    }

    fs::create_directories(out_dir / "blobs");
    std::vector<std::string> hash_sources;
    std::vector<std::string> paths;
    // A file's index here names its blob file and its symbol. paths follows the same order, so
    // slot_to_key indexes straight into files.
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& file = files[i];
        const auto raw = read_file(file.source);
        // Only .js paths get a script hash, and it is computed from the uncompressed bytes.
        if (file.path.ends_with(".js")) {
            hash_sources.push_back(muralto::script_hash_source(
                std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
        }
        file.bytes = compress(raw);
        const auto blob = out_dir / "blobs" / (std::to_string(i) + ".br");
        write_if_changed(blob, std::string(file.bytes.begin(), file.bytes.end()));
        paths.push_back(file.path);
    }

    // A fixed seed makes every run search from the same key and produce the same tables.
    std::uint64_t key = splitmix64(0x6d7572616c746fULL);
    Layout assets_layout = find_layout(paths, key);
    const std::vector<std::string> page_paths = {"/index.html"};
    Layout page_layout = find_layout(page_paths, key);
    // A key found for the second map may have moved past the first one's: redo both with one key.
    while (assets_layout.key != page_layout.key) {
        // Each search leaves the key at or above where it started, so both maps are retried from
        // the larger key until a single key fits both.
        key = std::max(assets_layout.key, page_layout.key);
        assets_layout = find_layout(paths, key);
        page_layout = find_layout(page_paths, key);
    }

    std::ostringstream s;
    s << "/* Generated by asset_gen: the compressed page files. */\n";
    // On ELF targets each prefix gets its own read-only allocated section; elsewhere the blobs go
    // in .rdata.
    s << "#if defined(__ELF__)\n    .section .rodata." << prefix
      << ",\"a\"\n#else\n    .section .rdata,\"dr\"\n#endif\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string sym = prefix + "_blob_" + std::to_string(i);
        // Each blob is a global symbol; on ELF it is also hidden, so it is not exported from the
        // linked binary.
        s << "    .globl " << sym << "\n#if defined(__ELF__)\n    .hidden " << sym << "\n#endif\n";
        // An absolute path lets the assembler find the blob whatever its working directory.
        s << sym << ":\n    .incbin "
          << asm_string(fs::absolute(out_dir / "blobs" / (std::to_string(i) + ".br")).string()) << "\n";
    }
    s << "    .byte 0\n"; // keeps the section non-empty when there are no files
    // An empty .note.GNU-stack section marks the object as not needing an executable stack.
    s << "#if defined(__ELF__)\n    .section .note.GNU-stack,\"\",%progbits\n#endif\n";
    // Written every run: the assembler knows nothing of the .incbin files, so a new .S is what rebuilds it.
    write_file(out_dir / "page_assets.S", s.str());

    std::ostringstream c;
    c << "// Generated by asset_gen: the tables of the embedded page files.\n";
    c << "#include <cstdint>\n\n#include \"assets.hpp\"\n\n";
    c << "extern \"C\" {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The extern "C" declarations match the unmangled labels written to the assembler file.
        c << "extern const std::uint8_t " << prefix << "_blob_" << i << "[];\n";
    }
    c << "}\n\nnamespace {\n\n";
    // Without any files the asset map gets only its key; its other fields keep their defaults.
    if (!assets_layout.displacements.empty()) {
        c << "constexpr tessel::Displacement kAssetDisplacements[] = {\n"
          << displacements_text(assets_layout) << "};\n\n";
        c << "const tessel::AssetEntry kAssetEntries[] = {\n";
        // Entries are written in slot order; slot s holds file slot_to_key[s] and its compressed
        // size.
        for (std::size_t slot = 0; slot < assets_layout.slot_to_key.size(); ++slot) {
            const auto k = assets_layout.slot_to_key[slot];
            c << "    {" << cpp_string(files[k].path) << ", {" << prefix << "_blob_" << k << ", "
              << files[k].bytes.size() << "u}},\n";
        }
        c << "};\n\n";
    }
    if (!hash_sources.empty()) {
        c << "constexpr tessel::HashSource kGlobalScriptHashes[] = {\n";
        for (const auto& h : hash_sources) {
            c << "    {tessel::HashKind::Script, " << cpp_string(h) << "},\n";
        }
        c << "};\n\n";
    }
    c << "constexpr tessel::Displacement kPageDisplacements[] = {\n"
      << displacements_text(page_layout) << "};\n\n";
    // The page map has a single entry with an empty list of hashes, placed by the layout found for
    // the one-element list.
    c << "constexpr tessel::ScriptHashEntry kPageScriptHashes[] = {\n    {\"/index.html\", {}},\n};\n\n";
    c << "} // namespace\n\n";
    c << "tessel::AssetTable muralto::embedded_asset_table()\n{\n    tessel::AssetTable table;\n";
    // Both maps are written with the one key the loop above agreed on.
    c << "    table.assetMap.key = " << key << "ull;\n";
    if (!assets_layout.displacements.empty()) {
        c << "    table.assetMap.displacements = kAssetDisplacements;\n";
        c << "    table.assetMap.entries = kAssetEntries;\n";
    }
    if (!hash_sources.empty()) {
        c << "    table.globalScriptHashes = kGlobalScriptHashes;\n";
    }
    c << "    table.pageScriptHashes.key = " << key << "ull;\n";
    c << "    table.pageScriptHashes.displacements = kPageDisplacements;\n";
    c << "    table.pageScriptHashes.entries = kPageScriptHashes;\n";
    c << "    return table;\n}\n";
    // Unlike the blobs, this file is rewritten on every run.
    write_file(out_dir / "page_assets.cpp", c.str());
    return 0;
}
