// The wallpaper through GSettings: the desktop background's picture-uri (and picture-uri-dark where the
// installed schema has it, so the picture shows in the dark style too), held as a file URI.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "desktop_wallpaper.hpp"

namespace muralto {
namespace {

constexpr const char* kPictureKey = "picture-uri";
constexpr const char* kDarkPictureKey = "picture-uri-dark";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using CharsPtr = std::unique_ptr<gchar, GFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using SettingsBackendPtr = std::unique_ptr<GSettingsBackend, GObjectUnref>;

WallpaperError os_error(int code, std::string message) {
    return WallpaperError{WallpaperError::Kind::OsError, static_cast<std::uint32_t>(code),
                          std::move(message)};
}

WallpaperError errno_error(int code) {
    return os_error(code, std::system_category().message(code));
}

struct Background {
    SettingsPtr settings;
    bool has_dark_picture = false;
};

// Looks the schema up before making settings from it: asking GSettings for a schema that is not
// installed aborts the process.
std::expected<Background, WallpaperError> open_background(const char* schema_id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    SchemaPtr schema(source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr);
    if (!schema) {
        return std::unexpected(
            os_error(ENOENT, std::string("settings schema \"") + schema_id + "\" is not installed"));
    }
    if (!g_settings_schema_has_key(schema.get(), kPictureKey)) {
        return std::unexpected(os_error(ENOENT, std::string("settings schema \"") + schema_id +
                                                    "\" has no key \"" + kPictureKey + "\""));
    }
    Background background;
    background.has_dark_picture = g_settings_schema_has_key(schema.get(), kDarkPictureKey);
    background.settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
    return background;
}

std::expected<void, WallpaperError> store(GSettings* settings, const char* key, const char* uri) {
    if (!g_settings_set_string(settings, key, uri)) {
        return std::unexpected(os_error(EACCES, std::string("the setting \"") + key + "\" is not writable"));
    }
    return {};
}

// The keyfile backend keeps a value it failed to write (a read-only settings file) in memory and says
// nothing, so the file itself is read back through a backend of its own. Other backends answer for
// themselves.
bool took(const char* schema_id, const char* uri) {
    SettingsBackendPtr backend(g_settings_backend_get_default());
    if (!backend || std::string_view(G_OBJECT_TYPE_NAME(backend.get())) != "GKeyfileSettingsBackend")
        return true;
    gchar* raw_file = nullptr;
    g_object_get(backend.get(), "filename", &raw_file, nullptr);
    CharsPtr file(raw_file);
    if (!file)
        return true;
    SettingsBackendPtr on_disk(g_keyfile_settings_backend_new(file.get(), "/", nullptr));
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    SchemaPtr schema(source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr);
    if (!schema)
        return true;
    SettingsPtr settings(g_settings_new_full(schema.get(), on_disk.get(), nullptr));
    CharsPtr stored(g_settings_get_string(settings.get(), kPictureKey));
    return stored && std::string_view(stored.get()) == uri;
}

} // namespace

std::expected<void, WallpaperError> set_desktop_wallpaper_gnome(const char* schema_id,
                                                                std::string_view path_text) {
    std::string uri;
    if (!path_text.empty()) {
        // The system would see the path only up to the NUL: another file.
        if (path_text.find('\0') != std::string_view::npos)
            return std::unexpected(errno_error(EINVAL));
        const std::string path(path_text);
        // Refuse a file the system could not show, with the system's own reason. The scheduler asks
        // while it holds its locks, so a pipe must not make the open wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return std::unexpected(errno_error(errno));
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular)
            return std::unexpected(os_error(EINVAL, "not a regular file"));

        std::error_code absolute_error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, absolute_error);
        if (absolute_error)
            return std::unexpected(errno_error(absolute_error.value()));
        GError* raw_error = nullptr;
        CharsPtr made(g_filename_to_uri(absolute.c_str(), nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (!made)
            return std::unexpected(os_error(EINVAL, error ? error->message : "not a file URI"));
        uri = made.get();
    }

    auto background = open_background(schema_id);
    if (!background)
        return std::unexpected(background.error());
    // Both keys go to the backend in one change, so the settings file is rewritten once a pass, and a
    // refused second key leaves the first unchanged too.
    GSettings* settings = background->settings.get();
    g_settings_delay(settings);
    auto stored = store(settings, kPictureKey, uri.c_str());
    if (stored && background->has_dark_picture)
        stored = store(settings, kDarkPictureKey, uri.c_str());
    if (!stored) {
        g_settings_revert(settings);
        return stored;
    }
    g_settings_apply(settings);
    g_settings_sync();
    if (!took(schema_id, uri.c_str()))
        return std::unexpected(
            os_error(EIO, std::string("the setting \"") + kPictureKey + "\" was not stored"));
    return {};
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper_gnome(const char* schema_id) {
    auto background = open_background(schema_id);
    if (!background)
        return std::unexpected(background.error());
    CharsPtr uri(g_settings_get_string(background->settings.get(), kPictureKey));
    if (!uri || *uri == '\0')
        return std::string();

    GError* raw_error = nullptr;
    CharsPtr file(g_filename_from_uri(uri.get(), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!file) {
        return std::unexpected(
            os_error(EINVAL, std::string("the desktop background is not a local file: ") + uri.get()));
    }
    // A file name that is not valid text is this platform's form of a wallpaper path the program cannot hold.
    if (!g_utf8_validate(file.get(), -1, nullptr)) {
        return std::unexpected(WallpaperError{WallpaperError::Kind::InvalidUtf16, 0, {}});
    }
    return std::string(file.get());
}

std::expected<void, WallpaperError> set_desktop_wallpaper(std::string_view path_text) {
    return set_desktop_wallpaper_gnome(kBackgroundSchema, path_text);
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper() {
    return get_desktop_wallpaper_gnome(kBackgroundSchema);
}

} // namespace muralto
