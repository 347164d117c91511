// The native open-file dialog of the GTK backend: GtkFileChooserNative over the calling window,
// answering through the dialog plug-in's callback when the user is done.
#include <gtk/gtk.h>

#include "gtk_app.hpp"
#include "gtk_window.hpp"
#include "tessel/dialog.hpp"

namespace tessel::plugin::dialog {
namespace {

// Heap-allocated per dialog and owned by on_response from the moment the signal fires.
struct Pending {
    GtkFileChooserNative* chooser;
    std::function<void(PickResult)> done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    // Owning the Pending here frees it after the one response; done gets an empty result on cancel
    // or close, and a list of file names on accept.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    tessel::guard([&] {
        PickResult result;
        if (response == GTK_RESPONSE_ACCEPT) {
            result.emplace();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
            for (GSList* l = files; l; l = l->next) {
                result->emplace_back(static_cast<const char*>(l->data));
                // Each name from gtk_file_chooser_get_filenames is a copy owned by the caller,
                // freed once copied into the result.
                g_free(l->data);
            }
            g_slist_free(files);
        }
        pending->done(std::move(result));
    });
    // Drops the reference taken by gtk_file_chooser_native_new, after done has run.
    g_object_unref(native);
}

} // namespace

OpenPicker native_open_picker() {
    return [](Window& parent, const OpenOptions& options, std::function<void(PickResult)> done) {
        auto* window = dynamic_cast<gtk::GtkWebviewWindow*>(&parent);
        // A window of another kind, or one already destroyed, leaves the dialog without a parent.
        GtkWindow* gtk_parent = window && !window->destroyed() ? window->gtk_window() : nullptr;
        const auto action =
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const std::string title = options.title.value_or(options.directory ? "Open Folder" : "Open File");
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), gtk_parent, action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, options.multiple);
        gtk_file_chooser_set_local_only(fc, TRUE);
        if (options.default_path) {
            std::error_code ec;
            // An existing folder opens as the current folder; any other path, or one whose check
            // fails (ec keeps it from throwing), is preselected as a file name.
            if (std::filesystem::is_directory(*options.default_path, ec))
                gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
            else
                gtk_file_chooser_set_filename(fc, options.default_path->c_str());
        }
        // Filters are skipped when picking a folder.
        if (!options.directory) {
            for (const auto& filter : options.filters) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, filter.name.c_str());
                for (const auto& extension : filter.extensions)
                    gtk_file_filter_add_pattern(f, pattern_for_extension(extension).c_str());
                gtk_file_chooser_add_filter(fc, f); // the chooser takes the floating filter
            }
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        auto* pending = new Pending{chooser, std::move(done)};
        g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };
}

} // namespace tessel::plugin::dialog
