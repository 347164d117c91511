// The native open-file dialog of the Windows backend: IFileOpenDialog over the calling window, shown from
// the message loop rather than inside the program's delivery, answering when the user is done. Paths stay
// UTF-16 from the dialog to the path objects.
#include <windows.h>

#include <shobjidl.h>

#include "tessel/dialog.hpp"
#include "win32/win32_app.hpp"
#include "win32/win32_window.hpp"

namespace tessel::plugin::dialog {
namespace {

// Owns one COM interface pointer and releases it when the scope ends. out() is handed to a call
// that fills the pointer in, and every use here calls it while p is still null.
template <typename T> struct Com {
    T* p = nullptr;
    ~Com() {
        if (p)
            p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// Returns nullopt for an item that has no file-system path. The shell's string is copied into the
// path before CoTaskMemFree frees it.
std::optional<std::filesystem::path> file_system_path(IShellItem* item) {
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)))
        return std::nullopt;
    std::filesystem::path path(name);
    CoTaskMemFree(name);
    return path;
}

// Blocks until the user closes the dialog. Returns nullopt if the dialog cannot be made, is
// cancelled, or gives no results. Otherwise it returns the chosen paths, which can be empty when
// no item had a file-system path.
PickResult show_dialog(HWND owner, const OpenOptions& options) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.out()))))
        return std::nullopt;
    // The dialog's own default options are read first and the extra flags are added to them, so
    // none of the defaults is lost.
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
    if (options.multiple)
        flags |= FOS_ALLOWMULTISELECT;
    if (options.directory)
        flags |= FOS_PICKFOLDERS;
    dialog->SetOptions(flags);
    if (options.title)
        dialog->SetTitle(win32::wide(*options.title).c_str());

    // The texts must outlive SetFileTypes' use of them, which ends with the dialog.
    std::vector<std::wstring> names, specs;
    if (!options.directory) {
        // Extensions {"png","jpg"} give the spec "*.png;*.jpg". A filter with no extensions gives
        // "*.*".
        for (const auto& filter : options.filters) {
            std::wstring spec;
            for (const auto& extension : filter.extensions)
                spec += (spec.empty() ? L"*." : L";*.") + win32::wide(extension);
            names.push_back(win32::wide(filter.name));
            specs.push_back(spec.empty() ? L"*.*" : spec);
        }
        // The spec structs point into names and specs, so they are built only after both vectors
        // have stopped growing; a later push_back could move the strings they point to.
        std::vector<COMDLG_FILTERSPEC> types;
        for (std::size_t i = 0; i < names.size(); ++i)
            types.push_back({names[i].c_str(), specs[i].c_str()});
        if (!types.empty())
            dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    }
    // A folder opens the dialog in it. Anything else, including a path that does not exist
    // (is_directory returns false through ec), opens the dialog in the parent folder with the file
    // name filled in: "dir/a.txt" gives folder "dir" and name "a.txt".
    if (options.default_path) {
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(*options.default_path, ec);
        const std::filesystem::path where =
            folder ? *options.default_path : options.default_path->parent_path();
        Com<IShellItem> item;
        // A bare file name has an empty parent, and then the dialog keeps its own starting folder.
        if (!where.empty() &&
            SUCCEEDED(SHCreateItemFromParsingName(where.c_str(), nullptr, IID_PPV_ARGS(item.out()))))
            dialog->SetFolder(item.p);
        if (!folder)
            dialog->SetFileName(options.default_path->filename().c_str());
    }

    if (FAILED(dialog->Show(owner)))
        return std::nullopt; // cancelled (or the dialog failed, which the user sees as no choice)
    Com<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.out())))
        return std::nullopt;
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::filesystem::path> paths;
    for (DWORD i = 0; i < count; ++i) {
        Com<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.out())))
            if (auto path = file_system_path(item.p))
                paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace

// A parent that is not a Win32 window, or is already destroyed, gets its nullopt answer at once,
// inside this call.
OpenPicker native_open_picker() {
    return [](Window& parent, const OpenOptions& options, std::function<void(PickResult)> done) {
        auto* window = dynamic_cast<win32::Win32WebviewWindow*>(&parent);
        if (!window || window->destroyed()) {
            done(std::nullopt);
            return;
        }
        // The shared reference keeps the window object alive until the posted task runs. Its HWND
        // may be gone by then, and in that case the dialog is shown with no owner.
        auto keep = std::static_pointer_cast<win32::Win32WebviewWindow>(window->shared_from_this());
        win32::Win32App& app = window->app();
        // options is captured by value because the caller's reference may not live until the loop
        // runs the task. The result goes through app.deliver; done is never called straight from
        // the dialog.
        app.post([keep, &app, options, done = std::move(done)]() mutable {
            PickResult result = show_dialog(keep->destroyed() ? nullptr : keep->hwnd(), options);
            app.deliver(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        });
    };
}

} // namespace tessel::plugin::dialog
