// Tests of the resources the build lays into the Windows executable, read back from this test program's
// own file (it links the same resource object as the program would) with a small PE reader, and once
// through the system's own resource calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "pe_file.hpp"

namespace muralto {
namespace {

using testing_support::parse_version_block;
using testing_support::PeResources;
using testing_support::read_file_bytes;
using testing_support::VersionBlock;

// These are the standard resource type numbers for a single icon image, an icon group, a version
// record and a manifest.
constexpr std::uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
// The group is looked up under this id both by the PE reader and by LoadImageW, so both must find
// the same resource.
constexpr std::uint32_t kIconGroupId = 32512;

// 32768 wide characters is the longest path the system gives. The buffer is cut to the length
// returned, so a failing call leaves an empty string.
std::wstring own_path() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

class WindowsResources : public ::testing::Test {
  protected:
    // The executable's bytes are parsed once for the whole suite. If parsing fails, pe_ stays
    // empty and SetUp stops every test.
    static void SetUpTestSuite() { pe_ = PeResources::parse(read_file_bytes(own_path())); }
    // The assertion in SetUp ends the test before its body dereferences pe_, which would otherwise
    // be an empty optional.
    void SetUp() override {
        ASSERT_TRUE(pe_.has_value() && pe_->has_resources()) << "this program's file has no resource section";
    }

    static std::optional<PeResources> pe_;
};
std::optional<PeResources> WindowsResources::pe_;

// Reads two bytes little-endian, as PE and resource data store them. The span's operator[] is
// unchecked, so callers keep `at + 1` inside the data; the tests assert sizes first.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Joins two little-endian halves. The bytes 01 02 03 04 read as 0x04030201.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return u16(b, at) | (std::uint32_t{u16(b, at + 2)} << 16);
}
// Reads big-endian, the order in which PNG stores the width and height in its header chunk.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

TEST_F(WindowsResources, IconGroupHoldsSixPngImagesInOrder) {
    // The lookup finds the group by type and id. Its data is a six-byte header followed by one
    // fourteen-byte entry for each image.
    const auto group = pe_->find(kGroupIcon, kIconGroupId);
    ASSERT_TRUE(group.has_value()) << "no icon group 32512";
    ASSERT_GE(group->size(), 6u);
    EXPECT_EQ(u16(*group, 0), 0u); // reserved
    EXPECT_EQ(u16(*group, 2), 1u); // icons, not cursors
    // The third header field is the image count. The test stops here if it is not six, because the
    // size check and the loop below depend on it.
    ASSERT_EQ(u16(*group, 4), 6u);
    // Six header bytes plus six entries of fourteen bytes gives 90 bytes. Any trailing or missing
    // bytes fail here.
    ASSERT_EQ(group->size(), 6u + 6u * 14u);

    // The entries are expected in exactly this order, not sorted by size.
    constexpr std::array<unsigned, 6> kSizes{32, 16, 24, 48, 64, 256};
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(kSizes[i]) + " pixels");
        // Entry i starts after the header and the entries before it. Entry 2 (24 pixels) starts at
        // 6 + 28 = 34.
        const std::size_t entry = 6 + 14 * i;
        const unsigned side = kSizes[i] % 256; // 256 is written as 0
        EXPECT_EQ((*group)[entry], side);
        EXPECT_EQ((*group)[entry + 1], side);
        EXPECT_EQ((*group)[entry + 2], 0u);     // no palette
        EXPECT_EQ(u16(*group, entry + 4), 1u);  // planes
        EXPECT_EQ(u16(*group, entry + 6), 32u); // bits a pixel
        // The entry's byte count of the image. It must equal the size of the separate icon
        // resource that the entry names.
        const std::uint32_t size = u32(*group, entry + 8);
        // The entry's last field is the id of the icon resource that holds the image itself.
        const std::uint16_t id = u16(*group, entry + 12);

        const auto image = pe_->find(kIcon, id);
        ASSERT_TRUE(image.has_value()) << "the icon image the group names is missing";
        // The group's recorded size and the stored resource must agree, or the loader would read a
        // wrong length.
        ASSERT_EQ(image->size(), size);
        // 33 bytes covers the 8-byte signature and the whole header chunk: 4 for the length, 4 for
        // the type, 13 for the data and 4 for the checksum. The reads at 16 to 25 stay inside
        // this.
        ASSERT_GE(image->size(), 33u);
        const std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(kPng.begin(), kPng.end(), image->begin())) << "not stored as PNG";
        // The header data starts at byte 16: 8 signature bytes, then the chunk's 4-byte length and
        // 4-byte type.
        EXPECT_EQ(be32(*image, 16), kSizes[i]); // IHDR width
        EXPECT_EQ(be32(*image, 20), kSizes[i]); // IHDR height
        EXPECT_EQ((*image)[24], 8u);            // 8 bits a channel
        EXPECT_EQ((*image)[25], 6u);            // RGBA

        // The source icon is found through MURALTO_SOURCE_DIR, which the build defines. The file
        // is named after its side, for example 48x48.png.
        const auto source =
            read_file_bytes(std::filesystem::path(MURALTO_SOURCE_DIR) / "app/icons/win" /
                            (std::to_string(kSizes[i]) + "x" + std::to_string(kSizes[i]) + ".png"));
        ASSERT_FALSE(source.empty()) << "cannot read the application's icon file";
        // The four-iterator form of std::equal also fails when the lengths differ, so a truncated
        // copy is caught.
        EXPECT_TRUE(std::equal(image->begin(), image->end(), source.begin(), source.end()))
            << "differs from the application's icon file";
    }
}

// Returns an empty block when the record is missing or cannot be parsed. The tests then fail on
// the key comparison instead of dereferencing nothing.
VersionBlock version_record(const PeResources& pe) {
    const auto bytes = pe.find(kVersion, 1);
    if (!bytes)
        return {};
    // parse_version_block gives an optional, and a failed parse becomes the same empty block.
    return parse_version_block(*bytes).value_or(VersionBlock{});
}

TEST_F(WindowsResources, VersionRecordFixedPart) {
    const VersionBlock record = version_record(*pe_);
    ASSERT_EQ(record.key, u"VS_VERSION_INFO");
    // The fixed part is thirteen 32-bit fields, 52 bytes. The offsets below count in fours through
    // it.
    ASSERT_EQ(record.value.size(), 52u);
    const std::span<const std::uint8_t> fixed(record.value);
    // Every fixed part begins with this signature, so a wrong offset or layout fails at once.
    EXPECT_EQ(u32(fixed, 0), 0xFEEF04BDu);
    // Each version is two 32-bit words holding 16-bit parts, high part first. For example,
    // 0x00010001 reads as 1.1.
    EXPECT_EQ(u32(fixed, 8), 0x00010001u);  // file version 1.1
    EXPECT_EQ(u32(fixed, 12), 0x00000000u); // .0.0
    EXPECT_EQ(u32(fixed, 16), 0x00010001u); // product version 1.1
    EXPECT_EQ(u32(fixed, 20), 0x00000000u); // .0.0
    EXPECT_EQ(u32(fixed, 32), 0x00040004u); // Windows NT, 32-bit interface
    EXPECT_EQ(u32(fixed, 36), 1u);          // application
}

TEST_F(WindowsResources, VersionRecordStringsAndTranslation) {
    const VersionBlock record = version_record(*pe_);
    // child() searches one level only, so StringFileInfo must sit directly under the root record.
    const VersionBlock* strings = record.child(u"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->children.size(), 1u) << "one string table only";
    const VersionBlock& table = strings->children.front();
    EXPECT_EQ(table.key, u"000004b0"); // neutral language, code page 1200

    const struct {
        std::u16string_view key;
        std::u16string_view value;
    } expected[] = {
        {u"CompanyName", u"brelvan"},      {u"FileDescription", u"muralto_desk"}, {u"FileVersion", u"1.1.0"},
        {u"ProductName", u"muralto_desk"}, {u"ProductVersion", u"1.1.0"},
    };
    // Equal counts, together with each key found below, mean the table holds exactly these strings
    // and no others.
    EXPECT_EQ(table.children.size(), std::size(expected));
    for (const auto& e : expected) {
        const VersionBlock* value = table.child(e.key);
        // The key becomes a narrow string by copying each char16_t into a char, which keeps the
        // ASCII keys used here readable.
        ASSERT_NE(value, nullptr) << std::string(e.key.begin(), e.key.end()) << " missing";
        EXPECT_TRUE(value->is_text);
        EXPECT_EQ(value->text(), e.value) << std::string(e.key.begin(), e.key.end());
    }

    const VersionBlock* vars = record.child(u"VarFileInfo");
    ASSERT_NE(vars, nullptr);
    const VersionBlock* translation = vars->child(u"Translation");
    ASSERT_NE(translation, nullptr);
    // The translation value is one pair of 16-bit numbers: the language, then the code page. These
    // must match the string table's key 000004b0.
    ASSERT_EQ(translation->value.size(), 4u);
    EXPECT_EQ(u16(translation->value, 0), 0x0000u);
    EXPECT_EQ(u16(translation->value, 2), 0x04b0u);
}

// The value of one attribute inside the element that starts at `at`.
std::string attribute(const std::string& xml, std::size_t at, const std::string& name) {
    const std::size_t end = xml.find('>', at);
    // The leading space keeps a name from matching the tail of a longer attribute name, for
    // example "name" inside "typename".
    const std::size_t key = xml.find(" " + name + "=\"", at);
    if (key == std::string::npos || key > end)
        return "<absent>";
    // The start skips the space, the equals sign and the opening quote after the name. For "type"
    // found at key, the value starts at key + 7.
    const std::size_t start = key + name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}

TEST_F(WindowsResources, ManifestAsksForCommonControlsSix) {
    const auto bytes = pe_->find(kManifest, 1);
    ASSERT_TRUE(bytes.has_value()) << "no application manifest with id 1";
    const std::string xml(bytes->begin(), bytes->end());
    // The first dependentAssembly is located, and a second search starting one character later
    // must find none.
    const std::size_t dependency = xml.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string::npos);
    EXPECT_EQ(xml.find("<dependentAssembly>", dependency + 1), std::string::npos) << "one dependency only";
    // The identity is searched from the dependency onward, so an assemblyIdentity that comes
    // earlier, such as the program's own, is not the one checked.
    const std::size_t identity = xml.find("<assemblyIdentity", dependency);
    ASSERT_NE(identity, std::string::npos);
    EXPECT_EQ(attribute(xml, identity, "type"), "win32");
    EXPECT_EQ(attribute(xml, identity, "name"), "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(attribute(xml, identity, "version"), "6.0.0.0");
    EXPECT_EQ(attribute(xml, identity, "processorArchitecture"), "*");
    EXPECT_EQ(attribute(xml, identity, "publicKeyToken"), "6595b64144ccf1df");
    EXPECT_EQ(attribute(xml, identity, "language"), "*");
}

// The text of the element `name` that starts at `start`, or "<absent>".
std::string element_text(const std::string& xml, std::size_t start, const std::string& name) {
    // Returns the characters between the end of the opening tag and the first closing tag of that
    // name after it.
    const std::size_t open_end = xml.find('>', start);
    const std::size_t close = xml.find("</" + name + ">", open_end);
    if (open_end == std::string::npos || close == std::string::npos)
        return "<absent>";
    return xml.substr(open_end + 1, close - open_end - 1);
}

TEST_F(WindowsResources, ManifestDeclaresPerMonitorV2Awareness) {
    const auto bytes = pe_->find(kManifest, 1);
    ASSERT_TRUE(bytes.has_value()) << "no application manifest with id 1";
    const std::string xml(bytes->begin(), bytes->end());
    // The search begins at the top of the manifest. Every later search starts from the element
    // found before it, so each element must lie after its parent's opening tag.
    const std::size_t application = xml.find("<application");
    ASSERT_NE(application, std::string::npos) << "no application settings";
    EXPECT_EQ(attribute(xml, application, "xmlns"), "urn:schemas-microsoft-com:asm.v3");
    const std::size_t settings = xml.find("<windowsSettings", application);
    ASSERT_NE(settings, std::string::npos);

    const std::size_t awareness = xml.find("<dpiAwareness", settings);
    ASSERT_NE(awareness, std::string::npos);
    EXPECT_EQ(attribute(xml, awareness, "xmlns"), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
    // The system takes the first value it knows, so per-monitor v2 must come first.
    const std::string values = element_text(xml, awareness, "dpiAwareness");
    // The part before the first comma is compared. With no comma, find gives npos and the whole
    // text is compared.
    EXPECT_EQ(values.substr(0, values.find(',')), "PerMonitorV2") << values;
    // Builds before 1607 read only the older element.
    const std::size_t aware = xml.find("<dpiAware ", settings);
    ASSERT_NE(aware, std::string::npos);
    EXPECT_EQ(attribute(xml, aware, "xmlns"), "http://schemas.microsoft.com/SMI/2005/WindowsSettings");
    EXPECT_EQ(element_text(xml, aware, "dpiAware"), "true/pm");

    // And the system took it: this program runs per-monitor aware without having asked by a call (in
    // version 2 where the system has it; Wine gives the first version).
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

// The calls older builds of Windows 10 lack are not imported: such an import keeps the program from
// starting there at all. They are found at run time instead.
#ifdef MURALTO_PROGRAM_FILES
TEST(ProgramImports, NameNoCallNewerThanWindows10Itself) {
    // MURALTO_PROGRAM_FILES holds paths separated by '|'. The loop runs while start <= size, so
    // "a|b" gives "a", then start 2 and end 3 give "b", then start 4 ends the loop.
    const std::string files = MURALTO_PROGRAM_FILES;
    for (std::size_t start = 0; start <= files.size();) {
        const std::size_t end = std::min(files.find('|', start), files.size());
        const std::filesystem::path file = files.substr(start, end - start);
        start = end + 1;
        SCOPED_TRACE(file.string());
        // Each listed file is read and parsed on its own; a file that does not parse stops the
        // test for that file.
        const auto pe = PeResources::parse(read_file_bytes(file));
        ASSERT_TRUE(pe.has_value()) << "not a 64-bit PE file";
        const auto imports = pe->imports();
        // True when any imported entry names the function, whatever module it comes from.
        const auto imported = [&](std::string_view function) {
            return std::any_of(imports.begin(), imports.end(),
                               [&](const PeResources::Import& i) { return i.function == function; });
        };
        // The table is read: calls every Windows has are there.
        EXPECT_TRUE(imported("CreateWindowExW"));
        EXPECT_TRUE(imported("Shell_NotifyIconW"));
        // None of these may be imported by name; the program must look them up at run time.
        for (const char* newer : {"SetProcessDpiAwarenessContext", "GetDpiForWindow", "GetDpiForSystem",
                                  "AdjustWindowRectExForDpi", "SetThreadDescription", "GetDpiForMonitor"})
            EXPECT_FALSE(imported(newer)) << newer << " is imported";
    }
}
#endif

// The system reads the same resources: the loader finds the icon group, the version calls the strings.
TEST_F(WindowsResources, SystemFindsTheIconAndTheVersion) {
    // Asking for 256 by 256 makes the loader pick an entry from group 32512. A null result means
    // it found no usable group.
    const HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroupId), IMAGE_ICON, 256, 256, 0));
    EXPECT_NE(icon, nullptr);
    // The icon is destroyed so that it does not outlive the check.
    if (icon != nullptr)
        DestroyIcon(icon);

    const std::wstring path = own_path();
    DWORD ignored = 0;
    // GetFileVersionInfoSizeW gives 0 on failure. The vector is then empty and the assertion stops
    // before the larger call.
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    wchar_t* product = nullptr;
    UINT length = 0;
    // The query path uses the same string-table key, 000004b0, that the parsed-record test checks.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004b0\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
    // `product` points into `info`, so it is used before `info` goes out of scope. `length` is not
    // checked.
    EXPECT_EQ(std::wstring(product), L"muralto_desk");
}

} // namespace
} // namespace muralto
