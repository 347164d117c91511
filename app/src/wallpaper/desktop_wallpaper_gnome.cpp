// The wallpaper through GSettings: the desktop background's picture-uri (and picture-uri-dark where the
// installed schema has it, so the picture shows in the dark style too), held as a file URI. What the
// keys held at the first read is what goes back, value for value.
#include <cerrno>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "desktop_wallpaper.hpp"
#include "tessel/posix_file.hpp"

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

// Both keys go to the backend in one change, so the settings file is rewritten once a pass, and a
// refused second key leaves the first unchanged too. Where the schema has no dark key, `dark` is unused.
std::expected<void, WallpaperError> store_pictures(const char* schema_id, const Background& background,
                                                   const char* light, const char* dark) {
    GSettings* settings = background.settings.get();
    g_settings_delay(settings);
    auto stored = store(settings, kPictureKey, light);
    if (stored && background.has_dark_picture)
        stored = store(settings, kDarkPictureKey, dark);
    if (!stored) {
        g_settings_revert(settings);
        return stored;
    }
    g_settings_apply(settings);
    g_settings_sync();
    if (!took(schema_id, light))
        return std::unexpected(
            os_error(EIO, std::string("the setting \"") + kPictureKey + "\" was not stored"));
    return {};
}

std::string read_key(GSettings* settings, const char* key) {
    CharsPtr value(g_settings_get_string(settings, key));
    return value ? std::string(value.get()) : std::string();
}

// The text the program holds for a stored picture: the file's path, empty for none, and the URI itself
// for a background that is not a local file, so that it can be handed back unchanged.
std::expected<std::string, WallpaperError> text_of(const std::string& uri) {
    if (uri.empty())
        return std::string();
    GError* raw_error = nullptr;
    CharsPtr file(g_filename_from_uri(uri.c_str(), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!file)
        return uri;
    // A file name that is not valid text is this platform's form of a wallpaper path the program cannot hold.
    if (!g_utf8_validate(file.get(), -1, nullptr))
        return std::unexpected(WallpaperError{WallpaperError::Kind::InvalidUtf16, 0, {}});
    return std::string(file.get());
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
        if (const auto opened = tessel::posix::open_regular_file(path.c_str()); !opened) {
            if (opened.error().reason == tessel::posix::NotRegularFile::Reason::OpenFailed)
                return std::unexpected(errno_error(opened.error().error));
            return std::unexpected(os_error(EINVAL, "not a regular file"));
        }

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
    return store_pictures(schema_id, *background, uri.c_str(), uri.c_str());
}

std::expected<GnomePictures, WallpaperError> read_gnome_pictures(const char* schema_id) {
    auto background = open_background(schema_id);
    if (!background)
        return std::unexpected(background.error());
    GnomePictures pictures;
    pictures.light = read_key(background->settings.get(), kPictureKey);
    if (background->has_dark_picture)
        pictures.dark = read_key(background->settings.get(), kDarkPictureKey);
    return pictures;
}

std::expected<void, WallpaperError> write_gnome_pictures(const char* schema_id,
                                                         const GnomePictures& pictures) {
    auto background = open_background(schema_id);
    if (!background)
        return std::unexpected(background.error());
    // A dark key the schema gained since the read keeps what it holds: there is nothing to put back.
    if (!pictures.dark)
        background->has_dark_picture = false;
    return store_pictures(schema_id, *background, pictures.light.c_str(), pictures.dark.value_or("").c_str());
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper_gnome(const char* schema_id) {
    auto pictures = read_gnome_pictures(schema_id);
    if (!pictures)
        return std::unexpected(pictures.error());
    return text_of(pictures->light);
}

std::expected<void, WallpaperError> GnomeWallpaper::set(std::string_view path_text) {
    std::optional<GnomePictures> put_back;
    {
        std::lock_guard lock(mutex_);
        if (first_ && first_->text == path_text)
            put_back = first_->pictures;
    }
    if (put_back)
        return write_gnome_pictures(schema_id_, *put_back);
    return set_desktop_wallpaper_gnome(schema_id_, path_text);
}

std::expected<std::string, WallpaperError> GnomeWallpaper::get() {
    auto pictures = read_gnome_pictures(schema_id_);
    if (!pictures)
        return std::unexpected(pictures.error());
    auto text = text_of(pictures->light);
    if (!text)
        return text;
    std::lock_guard lock(mutex_);
    if (!first_)
        first_ = Found{*text, std::move(*pictures)};
    return text;
}

std::optional<FoundWallpaper> GnomeWallpaper::found() {
    std::lock_guard lock(mutex_);
    if (!first_)
        return std::nullopt;
    FoundWallpaper found{first_->text, {{kPictureKey, first_->pictures.light}}};
    if (first_->pictures.dark)
        found.settings.emplace_back(kDarkPictureKey, *first_->pictures.dark);
    return found;
}

bool GnomeWallpaper::adopt(const FoundWallpaper& found) {
    std::optional<std::string> light;
    GnomePictures pictures;
    for (const auto& [name, value] : found.settings) {
        if (name == kPictureKey && !light)
            light = value;
        else if (name == kDarkPictureKey && !pictures.dark)
            pictures.dark = value;
        else
            return false;
    }
    if (!light)
        return false;
    pictures.light = std::move(*light);
    std::lock_guard lock(mutex_);
    first_ = Found{found.text, std::move(pictures)};
    return true;
}

namespace {

GnomeWallpaper& desktop_background() {
    static GnomeWallpaper background(kBackgroundSchema);
    return background;
}

} // namespace

std::expected<void, WallpaperError> set_desktop_wallpaper(std::string_view path_text) {
    return desktop_background().set(path_text);
}

std::expected<std::string, WallpaperError> get_desktop_wallpaper() {
    return desktop_background().get();
}

std::optional<FoundWallpaper> found_desktop_wallpaper() {
    return desktop_background().found();
}

bool adopt_found_desktop_wallpaper(const FoundWallpaper& found) {
    return desktop_background().adopt(found);
}

// GSettings names the picture's own file, which it never writes.
bool is_rewritten_desktop_wallpaper(std::string_view) {
    return false;
}

} // namespace muralto
