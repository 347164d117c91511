// A WebView2Loader.dll for tests: no browser behind it. It hands the program an environment, a controller
// and a web view whose every call is checked (the thread that made the environment, a single-threaded
// apartment) and counted, and it plays the page: it asks for the documents through the program's
// resource handler, posts the page's command messages, asks for a thumbnail and reads answers on a
// thread of its own, as a browser does. What it saw goes line by line into webview2-record.jsonl beside
// the DLL; the last line, written as the process ends, says what was never released.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <objbase.h>
#include <objidl.h>

#ifndef DECLSPEC_XFGVIRT
// Defined as empty when the headers in use lack this macro, so the C form of the interface tables
// in WebView2.h still compiles.
#define DECLSPEC_XFGVIRT(base, function)
#endif
#include <WebView2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// ---- the record -------------------------------------------------------------------------------------

HMODULE g_module = nullptr;
// record may be called from any thread, including the process's end in DllMain, so this mutex
// guards the file handle and each write.
std::mutex g_record_lock;
// The file is opened in append mode on the first record and never closed. Every line is flushed,
// so the lines written survive an abrupt end of the process.
FILE* g_record = nullptr;

// Two calls are made: the first measures, and the count includes the terminating null. For
// "héllo", n is 7, so the string holds 6 bytes. A null pointer gives an empty string.
std::string utf8(const wchar_t* text) {
    if (!text)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // When n is 0 (a failed measurement) or 1 (an empty text), the string stays empty and nothing
    // is converted.
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The same two-step conversion in the other direction. n counts the terminator, so the string is
// one shorter than n.
std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// The folder of this DLL, found through g_module and not through the program, so the record and
// config.json are found beside the DLL. The path is limited to MAX_PATH characters.
std::wstring own_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(g_module, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Takes the line by value, makes it one line of JSON, and appends it. If the file cannot be
// opened, the line is dropped without an error.
void record(json line) {
    const std::lock_guard lock(g_record_lock);
    if (!g_record)
        g_record = _wfopen((own_folder() + L"\\webview2-record.jsonl").c_str(), L"ab");
    if (!g_record)
        return;
    // An indent of -1 gives a single line. The replace handler turns invalid UTF-8 into
    // replacement characters instead of throwing.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), g_record);
    std::fflush(g_record);
}

// Out strings are allocated with CoTaskMemAlloc, because under the COM rules the caller frees them
// with CoTaskMemFree. The copy includes the terminator. A null result is returned if allocation
// fails.
LPWSTR task_string(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// ---- where calls come from --------------------------------------------------------------------------

DWORD g_ui_thread = 0;
// Counts every call into this DLL's objects for the exit line. It is atomic because a reference
// may be dropped off the UI thread.
std::atomic<int> g_calls{0};

// Reports whether the calling thread is in a single-threaded apartment. CoGetApartmentType answers
// directly when it can.
bool in_sta() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier)))
        return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
    // Without that call: joining the multi-threaded apartment is refused to a single-threaded one.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // If joining the multi-threaded apartment succeeded, the thread had no apartment of the kind
    // tested, and the join is undone at once.
    if (SUCCEEDED(hr))
        CoUninitialize();
    // Only RPC_E_CHANGED_MODE means the thread is already single-threaded. Any other failure
    // counts as not in an STA.
    return hr == RPC_E_CHANGED_MODE;
}

// Every method of ours starts here: the runtime is called from the thread that made it, in an STA.
void arrived(const char* method) {
    // Counted before the check, so calls from a wrong thread are still part of the total.
    ++g_calls;
    // g_ui_thread is the thread that first created an environment. Until then it is 0, and no
    // thread matches it.
    const bool ui = GetCurrentThreadId() == g_ui_thread;
    if (!ui || !in_sta())
        record({{"ev", "wrong_thread"}, {"method", method}, {"ui_thread", ui}});
}

// ---- objects of ours, their counts --------------------------------------------------------------------

struct Obj;
// Guards g_live and g_made, which track() and obj_release() change, possibly from different
// threads.
std::mutex g_live_lock;
// Holds every object made and not yet destroyed. The exit line lists what is left here with its
// reference count.
std::set<Obj*> g_live;
// Counts objects made by kind, whether or not they were released since.
std::map<std::string, int> g_made;

// The interface pointer is the object: the C form of each interface is a table pointer first.
struct Obj {
    // The table pointer must stay the first member. A pointer to an Obj then doubles as the
    // interface pointer that C-style calls read their table through.
    const void* vtbl = nullptr;
    // Starts at 1 for the creator's reference. When it reaches 0, obj_release destroys the object.
    std::atomic<long> refs{1};
    const char* kind = "";
    // The interfaces that QueryInterface answers besides IUnknown. The same pointer and table
    // serve each of them.
    std::vector<const IID*> iids;
    // Deletes the object as its own derived type. Some makers replace it so that the references
    // the object holds are released first.
    void (*destroy)(Obj*) = nullptr;
};

// Registers a new object both as alive and in the count of its kind.
void track(Obj* obj) {
    const std::lock_guard lock(g_live_lock);
    g_live.insert(obj);
    ++g_made[obj->kind];
}

// Every fake object is made here. The caller receives the one starting reference and must release
// it or hand it on.
template <typename T> T* make_obj(const char* kind, std::vector<const IID*> iids, const void* vtbl) {
    auto* obj = new T();
    obj->kind = kind;
    obj->iids = std::move(iids);
    obj->vtbl = vtbl;
    // A lambda with no capture converts to a plain function pointer, so each T gets a deleter of
    // its own type.
    obj->destroy = [](Obj* o) { delete static_cast<T*>(o); };
    track(obj);
    return obj;
}

// Any listed interface, or IUnknown, gives back the same pointer with one more reference. The one
// table serves each of them, because each listed interface's table is laid out as the start of the
// newest one's.
HRESULT STDMETHODCALLTYPE obj_query(Obj* self, REFIID riid, void** out) {
    arrived("QueryInterface");
    if (!out)
        return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : self->iids)
        known = known || IsEqualIID(riid, *iid);
    if (!known)
        return E_NOINTERFACE;
    ++self->refs;
    *out = self;
    return S_OK;
}

ULONG STDMETHODCALLTYPE obj_add_ref(Obj* self) {
    arrived("AddRef");
    return static_cast<ULONG>(++self->refs);
}

// Destroys the object when the count reaches zero. It is first removed from g_live under the lock,
// so the exit line never lists a freed object.
ULONG STDMETHODCALLTYPE obj_release(Obj* self) {
    arrived("Release");
    const long left = --self->refs;
    // A count below zero means the program released more than it held. This is recorded, and the
    // object is not destroyed a second time.
    if (left < 0)
        record({{"ev", "over_release"}, {"kind", self->kind}});
    if (left == 0) {
        {
            const std::lock_guard lock(g_live_lock);
            g_live.erase(self);
        }
        self->destroy(self);
    }
    // A negative count is reported to the caller as 0.
    return static_cast<ULONG>(std::max(left, 0L));
}

// A method the program was not expected to call: named by its place in the table.
template <std::size_t N> HRESULT STDMETHODCALLTYPE unexpected_call(Obj* self) {
    arrived("unexpected");
    record({{"ev", "unexpected_call"}, {"kind", self->kind}, {"slot", N}});
    return E_NOTIMPL;
}

// Builds one function pointer for each index, from 0 to the count minus 1.
template <std::size_t... N> constexpr auto unexpected_table(std::index_sequence<N...>) {
    return std::array<HRESULT(STDMETHODCALLTYPE*)(Obj*), sizeof...(N)>{&unexpected_call<N>...};
}
// 320 slots must cover the largest table used. base_table's static_assert checks each table
// against this.
constexpr auto kUnexpected = unexpected_table(std::make_index_sequence<320>());

// One method into a table slot; `This` is our own object type rather than the interface's.
template <typename Slot, typename Function> void put(Slot& slot, Function function) {
    static_assert(sizeof(Slot) == sizeof(Function));
    std::memcpy(&slot, &function, sizeof slot);
}

// A table whose every slot names itself when called, then IUnknown.
template <typename Vtbl> Vtbl base_table() {
    static_assert(sizeof(Vtbl) / sizeof(void*) <= kUnexpected.size());
    Vtbl table;
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
        std::memcpy(reinterpret_cast<char*>(&table) + i * sizeof(void*), &kUnexpected[i], sizeof(void*));
    put(table.QueryInterface, &obj_query);
    put(table.AddRef, &obj_add_ref);
    put(table.Release, &obj_release);
    return table;
}

// Valid only because every fake object begins with its table pointer.
template <typename I> I* as(Obj* obj) {
    return reinterpret_cast<I*>(obj);
}

// Adds a reference without going through arrived, so the DLL's own references do not count as
// calls from the program.
void add_ref(Obj* obj) {
    ++obj->refs;
}
// Accepts null and goes through obj_release, so it counts in g_calls. It is also checked for
// thread like a call from the program.
void release(Obj* obj) {
    if (obj)
        obj_release(obj);
}

// ---- the UI thread's queue ----------------------------------------------------------------------------

constexpr UINT kRunPosted = WM_APP + 17;
// The timer that run_steps answers. start_playing sets it to fire every 15 ms.
constexpr UINT_PTR kStepTimer = 1;
// A message-only window made when an environment is first created. Its messages are handled on the
// thread that made it, the UI thread.
HWND g_post_window = nullptr;
// Not locked: it is filled and emptied only on the UI thread.
std::deque<std::function<void()>> g_posted;

void run_steps();

// Runs one posted item for each kRunPosted message. The item is taken off the queue before it
// runs, so work that calls later() again does not disturb it.
LRESULT CALLBACK post_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted) {
        if (!g_posted.empty()) {
            auto work = std::move(g_posted.front());
            g_posted.pop_front();
            work();
        }
        return 0;
    }
    // The step timer drives the page's script. A step not yet done returns false and is tried
    // again on the next tick.
    if (message == WM_TIMER && wparam == kStepTimer) {
        run_steps();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Later, on the UI thread, as the runtime answers every asynchronous call.
void later(std::function<void()> work) {
    g_posted.push_back(std::move(work));
    PostMessageW(g_post_window, kRunPosted, 0, 0);
}

// ---- interfaces ---------------------------------------------------------------------------------------

struct Environment;
struct Controller;
struct WebView;

// Completions by deferral, kept past the deferral's own end.
std::vector<int> g_completions;

// A deferral records its completions in g_completions at its index. The count can exceed 1 if
// Complete is called again.
struct Deferral : Obj {
    std::size_t index = 0;
    int completed() const { return g_completions[index]; }
};
struct Request : Obj {
    std::wstring uri;
};
struct Response : Obj {
    // A reference held on the stream the program answered with. The response's own destroy
    // releases it.
    IStream* content = nullptr;
    int status = 0;
    std::string reason;
    std::string headers;
};
// Holds one reference on each of its request, response and deferral. The destroy that
// make_resource_args sets releases all three.
struct ResourceArgs : Obj {
    Request* request = nullptr;
    Response* response = nullptr;
    Deferral* deferral = nullptr;
};
struct MessageArgs : Obj {
    std::wstring source;
    std::wstring json;
};
struct NavigationArgs : Obj {
    std::wstring uri;
    bool cancel = false;
};
struct NewWindowArgs : Obj {
    std::wstring uri;
    bool handled = false;
    bool new_window_given = false;
};
struct LoadingArgs : Obj {};
struct FailedArgs : Obj {
    COREWEBVIEW2_PROCESS_FAILED_KIND failure{};
};
struct Settings : Obj {};

// A registered event handler. The reference taken in add_event is held until the handler is
// removed or the view is destroyed.
struct Handler {
    std::int64_t token;
    IUnknown* handler;
};

struct WebView : Obj {
    // The view's generation, copied from its environment. It is 1 for the first environment, and
    // later ones show a view made after the browser process ended.
    Controller* controller = nullptr; // not owned
    int generation = 0;
    // Set when the browser process is reported gone. Later calls still take effect but return an
    // error.
    bool dead = false;
    std::wstring source = L"about:blank";
    // Handlers keyed by event name, in the order they were added.
    std::map<std::string, std::vector<Handler>> events;
    // Each filter's pattern with a note of the call that added it. filtered() uses the patterns.
    std::vector<std::pair<std::wstring, json>> filters;
    std::vector<std::string> scripts;
    int scripts_completed = 0;
    int reloads = 0;
};

struct Controller : Obj {
    // Owned: a reference is taken in make_controller and released in the controller's destroy.
    Environment* environment = nullptr; // owned
    // Owned from creation. Close does not release it; only the controller's destroy does.
    WebView* webview = nullptr;         // owned
    HWND parent = nullptr;
    int generation = 0;
    bool closed = false;
    bool visible = true;
    RECT bounds{};
    // Counts NotifyParentWindowPositionChanged calls, so the move step can see whether the program
    // reported the move.
    int parent_moves_told = 0;
    json background;
};

struct Environment : Obj {
    int generation = 0;
};

// Tokens are unique across all views. The first handler added gets 1.
std::int64_t g_next_token = 1;
// Raised for each environment made, so the first environment's generation is 1.
int g_generation = 0;
// Set when a controller is created and cleared by that controller's destroy. Steps check it before
// they touch a view.
Controller* g_current = nullptr; // the newest controller while the program holds it

// --- deferral, request, response, arguments

HRESULT STDMETHODCALLTYPE deferral_complete(Deferral* self) {
    // Counted per deferral. fetch_step waits while the count is still 0.
    arrived("Deferral.Complete");
    ++g_completions[self->index];
    return S_OK;
}

// The caller owns the returned string and frees it with CoTaskMemFree.
HRESULT STDMETHODCALLTYPE request_get_uri(Request* self, LPWSTR* uri) {
    arrived("Request.get_Uri");
    *uri = task_string(self->uri);
    return S_OK;
}
// Every request made here is a GET.
HRESULT STDMETHODCALLTYPE request_get_method(Request*, LPWSTR* method) {
    arrived("Request.get_Method");
    *method = task_string(L"GET");
    return S_OK;
}

// The returned pointer carries a new reference, which the caller releases.
HRESULT STDMETHODCALLTYPE args_get_request(ResourceArgs* self, ICoreWebView2WebResourceRequest** request) {
    arrived("ResourceArgs.get_Request");
    add_ref(self->request);
    *request = as<ICoreWebView2WebResourceRequest>(self->request);
    return S_OK;
}
// The new response is given a reference before the old one is released. Putting the same response
// twice therefore never destroys it in between.
HRESULT STDMETHODCALLTYPE args_put_response(ResourceArgs* self, ICoreWebView2WebResourceResponse* response) {
    arrived("ResourceArgs.put_Response");
    auto* ours = reinterpret_cast<Response*>(response);
    if (ours)
        add_ref(ours);
    release(std::exchange(self->response, ours));
    return S_OK;
}
// One deferral for each set of arguments, made on the first request. Later requests return the
// same one with another reference.
HRESULT STDMETHODCALLTYPE args_get_deferral(ResourceArgs* self, ICoreWebView2Deferral** deferral) {
    arrived("ResourceArgs.GetDeferral");
    static const auto table = [] {
        auto t = base_table<ICoreWebView2DeferralVtbl>();
        put(t.Complete, &deferral_complete);
        return t;
    }();
    if (!self->deferral) {
        self->deferral = make_obj<Deferral>("Deferral", {&IID_ICoreWebView2Deferral}, &table);
        // The deferral's counter is the next free slot, set to 0 until Complete is called.
        self->deferral->index = g_completions.size();
        g_completions.push_back(0);
    }
    add_ref(self->deferral);
    *deferral = as<ICoreWebView2Deferral>(self->deferral);
    return S_OK;
}
// Every request is reported as a document, whatever its address.
HRESULT STDMETHODCALLTYPE args_get_context(ResourceArgs*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    arrived("ResourceArgs.get_ResourceContext");
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}

// Builds the arguments for one request. The arguments own the request through its starting
// reference.
ResourceArgs* make_resource_args(const std::wstring& uri) {
    // The static tables are built once, on the first call, and shared by every request and
    // argument object.
    static const auto request_table = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestVtbl>();
        put(t.get_Uri, &request_get_uri);
        put(t.get_Method, &request_get_method);
        return t;
    }();
    static const auto args_table = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        put(t.get_Request, &args_get_request);
        put(t.put_Response, &args_put_response);
        put(t.GetDeferral, &args_get_deferral);
        put(t.get_ResourceContext, &args_get_context);
        return t;
    }();
    auto* args = make_obj<ResourceArgs>("WebResourceRequestedEventArgs",
                                        {&IID_ICoreWebView2WebResourceRequestedEventArgs}, &args_table);
    args->request =
        make_obj<Request>("WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}, &request_table);
    args->request->uri = uri;
    // Replaces the default deleter, so that the request, response and deferral are released before
    // the arguments are deleted.
    args->destroy = [](Obj* o) {
        auto* a = static_cast<ResourceArgs*>(o);
        release(a->request);
        release(a->response);
        release(a->deferral);
        delete a;
    };
    return args;
}

HRESULT STDMETHODCALLTYPE message_get_source(MessageArgs* self, LPWSTR* source) {
    arrived("WebMessageReceivedEventArgs.get_Source");
    *source = task_string(self->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_get_json(MessageArgs* self, LPWSTR* text) {
    arrived("WebMessageReceivedEventArgs.get_WebMessageAsJson");
    *text = task_string(self->json);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE navigation_get_uri(NavigationArgs* self, LPWSTR* uri) {
    arrived("NavigationStartingEventArgs.get_Uri");
    *uri = task_string(self->uri);
    return S_OK;
}
// Any handler may set or clear the flag, and the last write wins. navigation_allowed reads it only
// after every handler has run.
HRESULT STDMETHODCALLTYPE navigation_put_cancel(NavigationArgs* self, BOOL cancel) {
    arrived("NavigationStartingEventArgs.put_Cancel");
    self->cancel = cancel != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_cancel(NavigationArgs* self, BOOL* cancel) {
    arrived("NavigationStartingEventArgs.get_Cancel");
    *cancel = self->cancel;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE new_window_get_uri(NewWindowArgs* self, LPWSTR* uri) {
    arrived("NewWindowRequestedEventArgs.get_Uri");
    *uri = task_string(self->uri);
    return S_OK;
}
// The view handed over is not kept, only noted.
HRESULT STDMETHODCALLTYPE new_window_put_new_window(NewWindowArgs* self, ICoreWebView2*) {
    arrived("NewWindowRequestedEventArgs.put_NewWindow");
    self->new_window_given = true;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(NewWindowArgs* self, BOOL handled) {
    arrived("NewWindowRequestedEventArgs.put_Handled");
    self->handled = handled != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(NewWindowArgs* self, BOOL* handled) {
    arrived("NewWindowRequestedEventArgs.get_Handled");
    *handled = self->handled;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE failed_get_kind(FailedArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    arrived("ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = self->failure;
    return S_OK;
}

// --- settings

json g_settings = json::object();

// Name is both the label for arrived and the key in g_settings, so each setting keeps only the
// last value the program put.
template <const char* Name> HRESULT STDMETHODCALLTYPE setting_put(Settings*, BOOL value) {
    arrived(Name);
    g_settings[Name] = value != FALSE;
    return S_OK;
}
// Template arguments that are string constants need names with static storage, which these
// namespace-scope arrays give.
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kZoom[] = "IsZoomControlEnabled";
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kBrowserKeys[] = "AreBrowserAcceleratorKeysEnabled";

// Makes a fresh settings object on each request. It answers the first three settings interfaces
// with the third's table. Reads of a setting go to the unexpected slots.
Settings* make_settings() {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2Settings3Vtbl>();
        put(t.put_AreDefaultContextMenusEnabled, &setting_put<kContextMenus>);
        put(t.put_IsZoomControlEnabled, &setting_put<kZoom>);
        put(t.put_AreDevToolsEnabled, &setting_put<kDevTools>);
        put(t.put_AreBrowserAcceleratorKeysEnabled, &setting_put<kBrowserKeys>);
        return t;
    }();
    return make_obj<Settings>(
        "Settings", {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3},
        &table);
}

// --- the web view

HRESULT gone(WebView* self) {
    // After a browser exit, calls still change the fake view but return ERROR_INVALID_STATE,
    // converted to an HRESULT.
    return self->dead ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

// Takes a reference on the handler and gives a new token from the global counter. For example, the
// third registration in the process gets token 3.
HRESULT add_event(WebView* self, const char* name, IUnknown* handler, EventRegistrationToken* token) {
    if (!handler || !token)
        return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    token->value = g_next_token++;
    self->events[name].push_back({token->value, handler});
    record({{"ev", "added"}, {"event", name}, {"token", token->value}, {"generation", self->generation}});
    return S_OK;
}

// An unknown or already removed token is recorded but still answered with S_OK. A second removal
// therefore shows up as removed_unknown.
HRESULT remove_event(WebView* self, const char* name, EventRegistrationToken token) {
    auto& list = self->events[name];
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Handler& h) { return h.token == token.value; });
    if (it == list.end()) {
        record({{"ev", "removed_unknown"}, {"event", name}, {"token", token.value}});
        return S_OK;
    }
    it->handler->lpVtbl->Release(it->handler);
    list.erase(it);
    record({{"ev", "removed"}, {"event", name}, {"token", token.value}, {"generation", self->generation}});
    return S_OK;
}

// Name labels both the call and the event list. The handler type only fixes the slot's signature.
template <const char* Name, typename HandlerType>
HRESULT STDMETHODCALLTYPE event_add(WebView* self, HandlerType* handler, EventRegistrationToken* token) {
    arrived(Name);
    return add_event(self, Name, reinterpret_cast<IUnknown*>(handler), token);
}
template <const char* Name>
HRESULT STDMETHODCALLTYPE event_remove(WebView* self, EventRegistrationToken token) {
    arrived(Name);
    return remove_event(self, Name, token);
}

constexpr char kResourceRequested[] = "WebResourceRequested";
constexpr char kMessageReceived[] = "WebMessageReceived";
constexpr char kNavigationStarting[] = "NavigationStarting";
constexpr char kFrameNavigationStarting[] = "FrameNavigationStarting";
constexpr char kNewWindowRequested[] = "NewWindowRequested";
constexpr char kContentLoading[] = "ContentLoading";
constexpr char kProcessFailed[] = "ProcessFailed";

// The caller gets the new object's starting reference. It also gets the object after a browser
// exit, together with the error.
HRESULT STDMETHODCALLTYPE webview_get_settings(WebView* self, ICoreWebView2Settings** settings) {
    arrived("WebView.get_Settings");
    *settings = as<ICoreWebView2Settings>(make_settings());
    return gone(self);
}

HRESULT STDMETHODCALLTYPE webview_add_filter(WebView* self, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    arrived("WebView.AddWebResourceRequestedFilter");
    self->filters.emplace_back(uri, json{{"call", "AddWebResourceRequestedFilter"}, {"context", context}});
    // A null source_kinds marks the filter as added by the older call.
    record({{"ev", "filter"}, {"uri", utf8(uri)}, {"context", context}, {"source_kinds", nullptr}});
    return gone(self);
}
HRESULT STDMETHODCALLTYPE webview_add_filter_kinds(WebView* self, LPCWSTR uri,
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    arrived("WebView.AddWebResourceRequestedFilterWithRequestSourceKinds");
    self->filters.emplace_back(uri, json{{"call", "WithRequestSourceKinds"}, {"context", context}});
    record({{"ev", "filter"},
            {"uri", utf8(uri)},
            {"context", context},
            {"source_kinds", static_cast<std::uint32_t>(kinds)}});
    return gone(self);
}

// Script indexes start at 1. Completion comes later with the id "script-1", "script-2" and so on.
// References on the handler and the view keep both alive until the posted completion runs.
HRESULT STDMETHODCALLTYPE webview_add_script(
    WebView* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    arrived("WebView.AddScriptToExecuteOnDocumentCreated");
    self->scripts.push_back(utf8(script));
    const int index = static_cast<int>(self->scripts.size());
    record({{"ev", "script"}, {"index", index}, {"generation", self->generation}, {"text", utf8(script)}});
    if (done) {
        done->lpVtbl->AddRef(done);
        add_ref(self);
        later([self, done, index] {
            ++self->scripts_completed;
            const std::wstring id = L"script-" + std::to_wstring(index);
            done->lpVtbl->Invoke(done, S_OK, id.c_str());
            done->lpVtbl->Release(done);
            release(self);
        });
    }
    return gone(self);
}

void start_load(WebView* self, const std::wstring& uri, bool navigation);

HRESULT STDMETHODCALLTYPE webview_navigate(WebView* self, LPCWSTR uri) {
    arrived("WebView.Navigate");
    // The script counts are recorded at the moment of navigation, so the record shows whether the
    // scripts were added and completed before the first page.
    record({{"ev", "navigate"},
            {"uri", utf8(uri)},
            {"generation", self->generation},
            {"scripts_added", self->scripts.size()},
            {"scripts_completed", self->scripts_completed}});
    start_load(self, uri, true);
    return gone(self);
}

HRESULT STDMETHODCALLTYPE webview_reload(WebView* self) {
    arrived("WebView.Reload");
    ++self->reloads;
    record({{"ev", "reload"}, {"generation", self->generation}});
    // A reload loads the current source with navigation set to false, so no NavigationStarting
    // handler is asked.
    start_load(self, self->source, false);
    return gone(self);
}

// The script is not run. The completion always answers "null". wcslen needs a non-null script.
HRESULT STDMETHODCALLTYPE webview_execute_script(WebView* self, LPCWSTR script,
                                                 ICoreWebView2ExecuteScriptCompletedHandler* done) {
    arrived("WebView.ExecuteScript");
    record({{"ev", "execute_script"}, {"length", std::wcslen(script)}});
    if (done) {
        done->lpVtbl->AddRef(done);
        later([done] {
            done->lpVtbl->Invoke(done, S_OK, L"null");
            done->lpVtbl->Release(done);
        });
    }
    return gone(self);
}

HRESULT STDMETHODCALLTYPE webview_get_source(WebView* self, LPWSTR* uri) {
    arrived("WebView.get_Source");
    *uri = task_string(self->source);
    return gone(self);
}

// Every message the program posted, in order. command() scans from its own starting index for the
// reply carrying its id.
std::vector<json> g_posted_replies;

HRESULT STDMETHODCALLTYPE webview_post_json(WebView* self, LPCWSTR text) {
    arrived("WebView.PostWebMessageAsJson");
    json line{{"ev", "posted"}, {"to", utf8(self->source.c_str())}, {"json", utf8(text)}};
    record(line);
    g_posted_replies.push_back(line);
    return gone(self);
}

// One table of the newest interface, built once, serves every version listed.
WebView* make_webview(Controller* controller, int generation) {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2_22Vtbl>();
        put(t.get_Settings, &webview_get_settings);
        put(t.AddWebResourceRequestedFilter, &webview_add_filter);
        put(t.AddWebResourceRequestedFilterWithRequestSourceKinds, &webview_add_filter_kinds);
        put(t.AddScriptToExecuteOnDocumentCreated, &webview_add_script);
        put(t.Navigate, &webview_navigate);
        put(t.Reload, &webview_reload);
        put(t.ExecuteScript, &webview_execute_script);
        put(t.get_Source, &webview_get_source);
        put(t.PostWebMessageAsJson, &webview_post_json);
        put(t.add_WebResourceRequested,
            &event_add<kResourceRequested, ICoreWebView2WebResourceRequestedEventHandler>);
        put(t.remove_WebResourceRequested, &event_remove<kResourceRequested>);
        put(t.add_WebMessageReceived,
            &event_add<kMessageReceived, ICoreWebView2WebMessageReceivedEventHandler>);
        put(t.remove_WebMessageReceived, &event_remove<kMessageReceived>);
        put(t.add_NavigationStarting,
            &event_add<kNavigationStarting, ICoreWebView2NavigationStartingEventHandler>);
        put(t.remove_NavigationStarting, &event_remove<kNavigationStarting>);
        put(t.add_FrameNavigationStarting,
            &event_add<kFrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler>);
        put(t.remove_FrameNavigationStarting, &event_remove<kFrameNavigationStarting>);
        put(t.add_NewWindowRequested,
            &event_add<kNewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler>);
        put(t.remove_NewWindowRequested, &event_remove<kNewWindowRequested>);
        put(t.add_ContentLoading, &event_add<kContentLoading, ICoreWebView2ContentLoadingEventHandler>);
        put(t.remove_ContentLoading, &event_remove<kContentLoading>);
        put(t.add_ProcessFailed, &event_add<kProcessFailed, ICoreWebView2ProcessFailedEventHandler>);
        put(t.remove_ProcessFailed, &event_remove<kProcessFailed>);
        return t;
    }();
    static const IID* const versions[] = {
        &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
        &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
        &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
        &IID_ICoreWebView2_21, &IID_ICoreWebView2_22};
    // An older runtime, as the test may ask for: one without the filter by request source.
    wchar_t older[8] = {};
    // Only a value of at most seven characters is copied into the 8-character buffer. A value
    // starting with '1' leaves out the newest interface, so QueryInterface for it fails, as on an
    // older runtime.
    const bool before_source_kinds =
        GetEnvironmentVariableW(L"FAKE_WEBVIEW2_BEFORE_SOURCE_KINDS", older, 8) > 0 && older[0] == L'1';
    auto* webview = make_obj<WebView>(
        "WebView", {std::begin(versions), std::end(versions) - (before_source_kinds ? 1 : 0)}, &table);
    webview->controller = controller;
    webview->generation = generation;
    // Handlers the program never removed are released here, so none outlive the view.
    webview->destroy = [](Obj* o) {
        auto* w = static_cast<WebView*>(o);
        for (auto& [name, list] : w->events)
            for (auto& h : list)
                h.handler->lpVtbl->Release(h.handler);
        delete w;
    };
    return webview;
}

// --- the controller

HRESULT closed(Controller* self) {
    // After Close, controller calls still store their values but return ERROR_INVALID_STATE.
    return self->closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

HRESULT STDMETHODCALLTYPE controller_put_visible(Controller* self, BOOL visible) {
    arrived("Controller.put_IsVisible");
    self->visible = visible != FALSE;
    record({{"ev", "visible"}, {"value", self->visible}, {"generation", self->generation}});
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_get_visible(Controller* self, BOOL* visible) {
    arrived("Controller.get_IsVisible");
    *visible = self->visible;
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(Controller* self, RECT bounds) {
    arrived("Controller.put_Bounds");
    self->bounds = bounds;
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_get_bounds(Controller* self, RECT* bounds) {
    arrived("Controller.get_Bounds");
    *bounds = self->bounds;
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_parent_moved(Controller* self) {
    arrived("Controller.NotifyParentWindowPositionChanged");
    ++self->parent_moves_told;
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_move_focus(Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON) {
    arrived("Controller.MoveFocus");
    return closed(self);
}
// Only marks the controller closed. The environment and view are released when the last reference
// to the controller goes.
HRESULT STDMETHODCALLTYPE controller_close(Controller* self) {
    arrived("Controller.Close");
    record({{"ev", "close"}, {"generation", self->generation}});
    self->closed = true;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_webview(Controller* self, ICoreWebView2** webview) {
    arrived("Controller.get_CoreWebView2");
    // After Close the view is no longer handed out: the caller gets null and an error.
    if (self->closed) {
        *webview = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    add_ref(self->webview);
    *webview = as<ICoreWebView2>(self->webview);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_background(Controller* self, COREWEBVIEW2_COLOR colour) {
    arrived("Controller.put_DefaultBackgroundColor");
    self->background = {{"a", colour.A}, {"r", colour.R}, {"g", colour.G}, {"b", colour.B}};
    record({{"ev", "background"}, {"colour", self->background}, {"generation", self->generation}});
    return closed(self);
}
HRESULT STDMETHODCALLTYPE controller_put_external_drop(Controller* self, BOOL allow) {
    arrived("Controller.put_AllowExternalDrop");
    record({{"ev", "external_drop"}, {"value", allow != FALSE}});
    return closed(self);
}

// The controller takes a reference on the environment and makes a view of the same generation.
Controller* make_controller(Environment* environment, HWND parent) {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2Controller4Vtbl>();
        put(t.put_IsVisible, &controller_put_visible);
        put(t.get_IsVisible, &controller_get_visible);
        put(t.put_Bounds, &controller_put_bounds);
        put(t.get_Bounds, &controller_get_bounds);
        put(t.NotifyParentWindowPositionChanged, &controller_parent_moved);
        put(t.MoveFocus, &controller_move_focus);
        put(t.Close, &controller_close);
        put(t.get_CoreWebView2, &controller_get_webview);
        put(t.put_DefaultBackgroundColor, &controller_put_background);
        put(t.put_AllowExternalDrop, &controller_put_external_drop);
        return t;
    }();
    auto* controller = make_obj<Controller>("Controller",
                                            {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                             &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4},
                                            &table);
    add_ref(environment);
    controller->environment = environment;
    controller->parent = parent;
    controller->generation = environment->generation;
    controller->webview = make_webview(controller, environment->generation);
    // Clears g_current only if it still points at this controller, so a newer controller stays
    // current.
    controller->destroy = [](Obj* o) {
        auto* c = static_cast<Controller*>(o);
        if (g_current == c)
            g_current = nullptr;
        release(c->webview);
        release(c->environment);
        delete c;
    };
    return controller;
}

// --- the environment

HRESULT STDMETHODCALLTYPE environment_create_controller(
    Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    arrived("Environment.CreateCoreWebView2Controller");
    if (!done)
        return E_POINTER;
    // References on the handler and the environment keep both alive until the posted work has run.
    done->lpVtbl->AddRef(done);
    add_ref(self);
    later([self, parent, done] {
        auto* controller = make_controller(self, parent);
        // Set before the program is called, so steps and events raised during the completion can
        // already find the view.
        g_current = controller;
        record({{"ev", "controller"}, {"generation", controller->generation}});
        done->lpVtbl->Invoke(done, S_OK, as<ICoreWebView2Controller>(controller));
        done->lpVtbl->Release(done);
        // Releases the starting reference after the program has had its chance to add its own. If
        // the program kept none, the controller ends here.
        release(controller);
        release(self);
    });
    return S_OK;
}

// The response's table answers only IUnknown, so any getter the program calls on it is recorded as
// unexpected. `out` must not be null.
HRESULT STDMETHODCALLTYPE environment_create_response(Environment*, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
    arrived("Environment.CreateWebResourceResponse");
    static const auto table = base_table<ICoreWebView2WebResourceResponseVtbl>();
    auto* response =
        make_obj<Response>("WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}, &table);
    response->status = status;
    response->reason = utf8(reason);
    response->headers = utf8(headers);
    if (content) {
        content->lpVtbl->AddRef(content);
        response->content = content;
    }
    response->destroy = [](Obj* o) {
        auto* r = static_cast<Response*>(o);
        if (r->content)
            r->content->lpVtbl->Release(r->content);
        delete r;
    };
    *out = as<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
}

Environment* make_environment() {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2EnvironmentVtbl>();
        put(t.CreateCoreWebView2Controller, &environment_create_controller);
        put(t.CreateWebResourceResponse, &environment_create_response);
        return t;
    }();
    auto* environment = make_obj<Environment>("Environment", {&IID_ICoreWebView2Environment}, &table);
    // Raised for each environment: the first is 1, and one made after a browser exit is 2.
    environment->generation = ++g_generation;
    return environment;
}

// ---- raising events -----------------------------------------------------------------------------------

// The handlers of one event, each with a reference held for the call: one may remove itself.
std::vector<IUnknown*> handlers_of(WebView* webview, const char* name) {
    // The copy also means a handler added during these calls is not run in this round.
    std::vector<IUnknown*> out;
    for (auto& h : webview->events[name]) {
        h.handler->lpVtbl->AddRef(h.handler);
        out.push_back(h.handler);
    }
    return out;
}

bool filtered(WebView* webview, const std::wstring& uri) {
    for (const auto& [pattern, how] : webview->filters) {
        const bool wildcard = !pattern.empty() && pattern.back() == L'*';
        const std::wstring stem = wildcard ? pattern.substr(0, pattern.size() - 1) : pattern;
        if (wildcard ? uri.starts_with(stem) : uri == stem)
            return true;
    }
    return false;
}

// Every handler of the event is asked, and any one that sets cancel refuses the navigation. With
// no handler the navigation is allowed.
bool navigation_allowed(WebView* webview, const std::wstring& uri, const char* event) {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
        put(t.get_Uri, &navigation_get_uri);
        put(t.put_Cancel, &navigation_put_cancel);
        put(t.get_Cancel, &navigation_get_cancel);
        return t;
    }();
    auto* args = make_obj<NavigationArgs>("NavigationStartingEventArgs",
                                          {&IID_ICoreWebView2NavigationStartingEventArgs}, &table);
    args->uri = uri;
    for (IUnknown* h : handlers_of(webview, event)) {
        auto* handler = reinterpret_cast<ICoreWebView2NavigationStartingEventHandler*>(h);
        handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(webview),
                                as<ICoreWebView2NavigationStartingEventArgs>(args));
        h->lpVtbl->Release(h);
    }
    const bool allowed = !args->cancel;
    release(args);
    return allowed;
}

// The arguments have only IUnknown, so handlers learn nothing from them except that content began
// loading.
void content_loading(WebView* webview) {
    static const auto table = base_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
    auto* args =
        make_obj<LoadingArgs>("ContentLoadingEventArgs", {&IID_ICoreWebView2ContentLoadingEventArgs}, &table);
    for (IUnknown* h : handlers_of(webview, kContentLoading)) {
        auto* handler = reinterpret_cast<ICoreWebView2ContentLoadingEventHandler*>(h);
        handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(webview),
                                as<ICoreWebView2ContentLoadingEventArgs>(args));
        h->lpVtbl->Release(h);
    }
    release(args);
}

// ---- the page's steps ---------------------------------------------------------------------------------

// A step runs on each tick until it says it is done.
using Step = std::function<bool()>;
// The front is the step running or waiting. run_steps removes a step only after it returns true.
std::deque<Step> g_steps;
// Guards start_playing, so the script is queued once per process even though a new environment is
// made after a browser exit.
bool g_playing = false;

// Runs steps in order until one is not done. That one is tried again on the next timer tick.
void run_steps() {
    while (!g_steps.empty()) {
        // A copy, because a step may insert into the deque while it runs, which would invalidate a
        // reference to the front.
        Step step = g_steps.front();
        if (!step())
            return;
        // next() inserts behind the front, so the front is still the step that ran, and popping it
        // leaves the inserted steps next in line.
        if (!g_steps.empty())
            g_steps.pop_front();
    }
}

// After the step that is running now, before the rest.
void next(std::vector<Step> steps) {
    // Inserts at index 1, right behind the running step, or at 0 when nothing runs. With [A, B], A
    // calling next({X, Y}) gives [A, X, Y, B].
    g_steps.insert(g_steps.begin() + (g_steps.empty() ? 0 : 1), steps.begin(), steps.end());
}

struct Deadline {
    ULONGLONG until;
    explicit Deadline(DWORD ms) : until(GetTickCount64() + ms) {}
    // Counts in milliseconds since boot, through the 64-bit tick count, which does not wrap.
    bool passed() const { return GetTickCount64() > until; }
};

// Waits for `done`; after `ms` it notes the wait as timed out and goes on.
Step wait_for(std::string what, std::function<bool()> done, DWORD ms = 15000) {
    // The deadline starts on the first run, not when the step is built. play builds every step at
    // once, so a wait late in the script still gets its full time.
    auto deadline = std::make_shared<std::optional<Deadline>>();
    return [what, done, deadline, ms] {
        if (!*deadline)
            deadline->emplace(ms);
        if (done())
            return true;
        // A timed-out wait is recorded and then counts as done, so the script goes on.
        if ((*deadline)->passed()) {
            record({{"ev", "timeout"}, {"waiting_for", what}});
            return true;
        }
        return false;
    };
}

// Skipped, and noted, when the program holds no view at the time.
Step act(std::function<void()> body) {
    // Always done after one run, whether the body ran or no view was held.
    return [body] {
        if (g_current)
            body();
        else
            record({{"ev", "no_view"}});
        return true;
    };
}

// One request for `uri` as the browser makes it: through the handler, its deferral awaited, the answer's
// stream read on a thread of its own.
struct Fetch {
    std::wstring uri;
    WebView* webview = nullptr;
    ResourceArgs* args = nullptr;
    std::thread reader;
    // Set by the reader thread once the stream is drained. The UI thread polls it and reads
    // `bytes` and `read_result` only after it is set.
    std::atomic<bool> read{false};
    std::vector<unsigned char> bytes;
    // Whether the stream answered IAgileObject, asked on the UI thread before the reader starts.
    bool agile = false;
    bool read_on_ui = true;
    HRESULT read_result = S_OK;
    // Limits the wait for a deferral to 20 seconds from the first step.
    std::optional<Deadline> deadline;
    json line;
    // Called with the finished record line and the body. For an address no filter covers, the body
    // is empty.
    std::function<void(const json&, const std::string&)> then;

    // The reader holds no reference of its own: were it to drop the last one, the Fetch would end on the
    // reader's own thread with that thread still joinable.
    ~Fetch() {
        if (reader.joinable())
            reader.join();
    }
};

std::map<std::string, int> g_document_answers;

// A state machine that each tick advances: raise the event, wait for the deferral, start the
// reader, wait for the read, record. It returns true only at the end.
bool fetch_step(const std::shared_ptr<Fetch>& f) {
    if (!f->args) {
        f->deadline.emplace(20000);
        f->args = make_resource_args(f->uri);
        // The record line gathers facts through every stage and is written once, when the fetch
        // ends.
        f->line = {{"ev", "response"}, {"uri", utf8(f->uri.c_str())}, {"generation", f->webview->generation}};
        // Nothing is raised for an address no filter covers. It is recorded and finished at once,
        // with an empty body.
        if (!filtered(f->webview, f->uri)) {
            f->line["filtered"] = false;
            record(f->line);
            release(std::exchange(f->args, nullptr));
            if (f->then)
                f->then(f->line, {});
            return true;
        }
        f->line["filtered"] = true;
        for (IUnknown* h : handlers_of(f->webview, kResourceRequested)) {
            auto* handler = reinterpret_cast<ICoreWebView2WebResourceRequestedEventHandler*>(h);
            handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(f->webview),
                                    as<ICoreWebView2WebResourceRequestedEventArgs>(f->args));
            h->lpVtbl->Release(h);
        }
        // Whether the handler asked for a deferral, and whether it had already put a response
        // before returning.
        f->line["deferred"] = f->args->deferral != nullptr;
        f->line["answered_in_handler"] = f->args->response != nullptr;
    }
    // While an asked-for deferral is not completed, the step waits. After 20 seconds it is noted
    // and the response is read as it stands.
    if (f->args->deferral && f->args->deferral->completed() == 0) {
        if (!f->deadline->passed())
            return false;
        f->line["deferral_never_completed"] = true;
    }
    Response* response = f->args->response;
    // The reader has not started and nothing is read yet, so this is the first tick past the
    // deferral.
    if (!f->reader.joinable() && !f->read) {
        f->line["status"] = response ? response->status : 0;
        f->line["reason"] = response ? response->reason : "";
        f->line["headers"] = response ? response->headers : "";
        IStream* content = response ? response->content : nullptr;
        if (!content) {
            // With no stream there is nothing to read, and the fetch finishes on the next tick
            // with zero bytes.
            f->read = true;
        } else {
            content->lpVtbl->AddRef(content);
            IUnknown* agile = nullptr;
            // Asked here, as the browser's own thread would hold it next.
            f->agile = SUCCEEDED(
                content->lpVtbl->QueryInterface(content, IID_IAgileObject, reinterpret_cast<void**>(&agile)));
            if (agile)
                agile->lpVtbl->Release(agile);
            // The thread gets a raw pointer. The Fetch stays alive because the step's shared
            // pointer remains in g_steps until after the join, and the destructor joins as well.
            f->reader = std::thread([f = f.get(), content] {
                f->read_on_ui = GetCurrentThreadId() == g_ui_thread;
                unsigned char buffer[4096];
                for (;;) {
                    ULONG got = 0;
                    // The loop stops on a failure, on zero bytes, or on S_FALSE, which IStream
                    // gives at the end of the data. Bytes returned by a failing read are still
                    // kept.
                    const HRESULT hr = content->lpVtbl->Read(content, buffer, sizeof buffer, &got);
                    f->bytes.insert(f->bytes.end(), buffer, buffer + got);
                    if (FAILED(hr)) {
                        f->read_result = hr;
                        break;
                    }
                    if (got == 0 || hr == S_FALSE)
                        break;
                }
                content->lpVtbl->Release(content);
                f->read = true;
            });
        }
        // The next tick finds the reader started and waits for `read`.
        return false;
    }
    if (!f->read)
        return false;
    // Joined before `bytes` is used, so the thread has finished writing it.
    if (f->reader.joinable())
        f->reader.join();
    f->line["bytes"] = f->bytes.size();
    std::string head;
    // At most the first eight bytes, two hex digits each: a 3-byte body gives 6 digits.
    for (std::size_t i = 0; i < std::min<std::size_t>(f->bytes.size(), 8); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", f->bytes[i]);
        head += hex;
    }
    f->line["head"] = head;
    f->line["stream_agile"] = f->agile;
    f->line["read_on_ui_thread"] = f->read_on_ui;
    f->line["read_result"] = static_cast<std::uint32_t>(f->read_result);
    const std::string body(f->bytes.begin(), f->bytes.end());
    // A document's policy nonce, and whether the document carries it.
    std::smatch nonce;
    const std::string headers = f->line["headers"];
    // Captures the value inside a 'nonce-…' token of the response headers, such as abc123 from
    // 'nonce-abc123', and checks that the body contains it.
    if (std::regex_search(headers, nonce, std::regex("'nonce-([A-Za-z0-9+/=_-]+)'"))) {
        f->line["nonce"] = nonce[1].str();
        f->line["nonce_in_body"] = body.find(nonce[1].str()) != std::string::npos;
    }
    record(f->line);
    release(std::exchange(f->args, nullptr));
    if (f->then)
        f->then(f->line, body);
    return true;
}

// The fetch holds a reference on the view until it finishes, then drops it, even if the step is
// called again.
Step fetch(WebView* webview, std::wstring uri,
           std::function<void(const json&, const std::string&)> then = nullptr) {
    auto f = std::make_shared<Fetch>();
    f->uri = std::move(uri);
    f->webview = webview;
    f->then = std::move(then);
    add_ref(webview);
    return [f] {
        const bool done = fetch_step(f);
        if (done && f->webview)
            release(std::exchange(f->webview, nullptr));
        return done;
    };
}

// The addresses a document names in src and href, resolved against it.
std::vector<std::wstring> named_in(const std::wstring& document, const std::string& body) {
    const std::wstring origin = document.substr(0, document.find(L'/', document.find(L"//") + 2));
    const std::wstring folder = document.substr(0, document.find_last_of(L'/') + 1);
    std::vector<std::wstring> out;
    const std::regex reference(R"re((?:src|href)="([^"]+)")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), reference); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1].str();
        // Names containing ':' (another scheme or a full address) and names starting with '#' are
        // skipped.
        if (name.find(':') != std::string::npos || name.starts_with("#"))
            continue;
        // "/x.js" is resolved against the origin, and "./x.js" or "x.js" against the folder. Each
        // resulting address is kept once.
        std::wstring uri = name.starts_with("/")
                               ? origin + wide(name)
                               : folder + wide(name.starts_with("./") ? name.substr(2) : name);
        if (std::find(out.begin(), out.end(), uri) == out.end())
            out.push_back(uri);
    }
    return out;
}

// Counts finished document loads. Waits compare it with a value taken before the event that should
// cause a load.
int g_loads_done = 0;

// A document load: the navigation asked of the handlers (a reload asks nobody), then the document and
// what it names.
void start_load(WebView* webview, const std::wstring& uri, bool navigation) {
    // The reference passes to the posted work, and from there to the final act. If the navigation
    // is refused or the view is dead, it is released at once.
    add_ref(webview);
    later([webview, uri, navigation] {
        const bool allowed = !navigation || navigation_allowed(webview, uri, kNavigationStarting);
        record({{"ev", "navigation_starting"}, {"uri", utf8(uri.c_str())}, {"allowed", allowed}});
        if (!allowed || webview->dead) {
            release(webview);
            return;
        }
        webview->source = uri;
        content_loading(webview);
        // Put at the front, so the document loads before whatever step is waiting, for example the
        // wait for the first page.
        g_steps.push_front(fetch(webview, uri, [webview, uri](const json&, const std::string& body) {
            std::vector<Step> steps;
            for (const auto& named : named_in(uri, body))
                steps.push_back(fetch(webview, named));
            // Runs after every named resource is fetched. It counts the load and drops the
            // reference taken above.
            steps.push_back(act([webview] {
                ++g_loads_done;
                record({{"ev", "loaded"}, {"generation", webview->generation}, {"loads", g_loads_done}});
                release(webview);
            }));
            next(std::move(steps));
        }));
    });
}

// --- the page's command channel

int g_next_message = 1;

// Posts one command as the channel script does; `reply` gets the reply text, or nothing after a while.
Step command(std::string source, json message, std::function<void(std::optional<json>)> reply,
             DWORD wait = 15000) {
    // State shared by every call of the step: the first call sends the message, and later calls
    // look for the reply.
    auto id = std::make_shared<std::string>();
    auto first = std::make_shared<std::size_t>();
    auto sent = std::make_shared<bool>(false);
    auto deadline = std::make_shared<std::optional<Deadline>>();
    return [=] {
        if (!*sent) {
            *sent = true;
            if (!g_current) {
                record({{"ev", "no_view"}});
                // With no view, the reply is empty at once, without waiting.
                reply(std::nullopt);
                return true;
            }
            *id = "fakepage-" + std::to_string(g_next_message++);
            *first = g_posted_replies.size();
            deadline->emplace(wait);
            static const auto table = [] {
                auto t = base_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
                put(t.get_Source, &message_get_source);
                put(t.get_WebMessageAsJson, &message_get_json);
                return t;
            }();
            auto* args = make_obj<MessageArgs>("WebMessageReceivedEventArgs",
                                               {&IID_ICoreWebView2WebMessageReceivedEventArgs}, &table);
            args->source = wide(source);
            // The command is sent as a JSON string inside an envelope that carries its id:
            // {"id":"fakepage-1","text":"{\"cmd\":…}"}.
            args->json = wide(json{{"id", *id}, {"text", message.dump()}}.dump());
            record({{"ev", "message"}, {"id", *id}, {"source", source}, {"cmd", message.value("cmd", "")}});
            WebView* webview = g_current->webview;
            for (IUnknown* h : handlers_of(webview, kMessageReceived)) {
                auto* handler = reinterpret_cast<ICoreWebView2WebMessageReceivedEventHandler*>(h);
                handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(webview),
                                        as<ICoreWebView2WebMessageReceivedEventArgs>(args));
                h->lpVtbl->Release(h);
            }
            release(args);
        }
        // Only replies posted after this message was sent are scanned, so a reply to an earlier
        // command with another id cannot match.
        for (std::size_t i = *first; i < g_posted_replies.size(); ++i) {
            // Parsed with exceptions off. Text that is not JSON becomes a discarded value, which
            // is not an object and is passed over.
            const json posted = json::parse(g_posted_replies[i]["json"].get<std::string>(), nullptr, false);
            if (posted.is_object() && posted.value("id", "") == *id) {
                const json text = json::parse(posted.value("text", ""), nullptr, false);
                record({{"ev", "reply"}, {"id", *id}, {"reply", text}});
                reply(text);
                return true;
            }
        }
        if (!(*deadline)->passed())
            return false;
        record({{"ev", "no_reply"}, {"id", *id}});
        reply(std::nullopt);
        return true;
    };
}

// Reads config.json beside the DLL in whole. A missing file gives an empty string.
std::string read_config() {
    FILE* file = _wfopen((own_folder() + L"\\config.json").c_str(), L"rb");
    if (!file)
        return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Keeps letters, digits, '.', '-' and '_', and writes every other byte as %XX in upper case. For
// example, "C:\a b.bmp" becomes "C%3A%5Ca%20b.bmp". Each byte of a UTF-8 character is encoded
// separately.
std::string percent_encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Needs g_current; the callers run it inside act. The view holds a reference for the duration, so
// a handler that drops the controller cannot free it mid-loop.
void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static const auto table = [] {
        auto t = base_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
        put(t.get_ProcessFailedKind, &failed_get_kind);
        return t;
    }();
    WebView* webview = g_current->webview;
    add_ref(webview);
    auto* args =
        make_obj<FailedArgs>("ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}, &table);
    args->failure = kind;
    record({{"ev", "process_failed"}, {"kind", kind}, {"generation", webview->generation}});
    // Only a browser exit marks the view dead, before the handlers run, so they already see its
    // calls fail. Renderer failures leave it working.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
        webview->dead = true;
    for (IUnknown* h : handlers_of(webview, kProcessFailed)) {
        auto* handler = reinterpret_cast<ICoreWebView2ProcessFailedEventHandler*>(h);
        handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(webview),
                                as<ICoreWebView2ProcessFailedEventArgs>(args));
        h->lpVtbl->Release(h);
    }
    release(args);
    release(webview);
}

// The window behind the view: its colour where nothing is drawn yet, as its background is erased.
json erased_colour(HWND window) {
    // Paints the window's background into an 8 by 8 memory bitmap through WM_ERASEBKGND, then
    // reads pixel (2, 2) as red, green and blue.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const COLORREF c = GetPixel(dc, 2, 2);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return {{"r", GetRValue(c)}, {"g", GetGValue(c)}, {"b", GetBValue(c)}};
}

// Queues the whole script at the end of g_steps in one go. Steps that depend on earlier answers
// build their commands when they run, through next().
void play() {
    const std::string page = "https://tessel.localhost/";
    // Shared between steps, so the config that one command's reply sets is seen by the steps that
    // save it again.
    auto config = std::make_shared<json>();
    const int loads_before = g_loads_done;
    std::vector<Step> steps;
    // The load count is taken now, so only a load after the script was queued ends this wait.
    steps.push_back(wait_for("the first page", [loads_before] { return g_loads_done > loads_before; }));
    steps.push_back(act([] {
        record({{"ev", "window_background"}, {"colour", erased_colour(g_current->parent)}});
    }));
    steps.push_back(command(page + "index.html",
                            {{"cmd", "load_config_for_frontend"}, {"args", json::object()}},
                            [config](std::optional<json> reply) {
                                if (reply && reply->value("ok", false))
                                    *config = (*reply)["value"];
                            }));
    steps.push_back(act([config] {
        record({{"ev", "config_file"}, {"when", "before_save"}, {"text", read_config()}});
    }));
    // Built when it runs, because the config to save is only known after the earlier reply. The
    // marker value shows in the file if the save took effect.
    steps.push_back([config, page] {
        json saved = *config;
        if (saved.is_object())
            saved["interval"] = 1234;
        next({command(page + "index.html", {{"cmd", "save_config"}, {"args", {{"config", saved}}}},
                      [](std::optional<json>) {
                          record({{"ev", "config_file"}, {"when", "after_save"}, {"text", read_config()}});
                      })});
        return true;
    });
    steps.push_back([config] {
        // The same message from a page elsewhere: no reply is awaited long.
        json saved = *config;
        if (saved.is_object())
            saved["interval"] = 4321;
        // A message from another origin is given only 1.5 seconds for a reply, and the file is
        // read afterwards to see whether it changed.
        next({command(
            "https://example.com/", {{"cmd", "save_config"}, {"args", {{"config", saved}}}},
            [](std::optional<json>) {
                record({{"ev", "config_file"}, {"when", "after_foreign_save"}, {"text", read_config()}});
            },
            1500)});
        return true;
    });
    steps.push_back([page] {
        // The test lays a second picture beside the program for this.
        const std::string added = utf8((own_folder() + L"\\b.bmp").c_str());
        next({command(page + "index.html",
                      {{"cmd", "add_file_targets"}, {"args", {{"paths", json::array({added})}}}},
                      [](std::optional<json>) {
                          record({{"ev", "config_file"}, {"when", "after_add"}, {"text", read_config()}});
                      })});
        return true;
    });
    // The first picture of the list, whole and as a thumbnail.
    steps.push_back([] {
        if (!g_current)
            return true;
        // The file is read as the program saved it, and the first entry of fileTargets is fetched.
        const json stored = json::parse(read_config(), nullptr, false);
        if (!stored.is_object() || !stored.contains("fileTargets") || stored["fileTargets"].empty()) {
            record({{"ev", "no_picture"}});
            return true;
        }
        const std::string picture = stored["fileTargets"][0];
        const std::wstring address = wide("https://asset.localhost/" + percent_encoded(picture));
        record({{"ev", "picture"}, {"path", picture}});
        // Both fetches run right after this step: the whole picture first, then the thumbnail with
        // a 64-pixel limit.
        next({fetch(g_current->webview, address), fetch(g_current->webview, address + L"?thumbnail=64")});
        return true;
    });
    // Elsewhere, in the top frame and in a frame, and a new window.
    steps.push_back(act([] {
        for (const char* event : {kNavigationStarting, kFrameNavigationStarting}) {
            // Both navigation events are raised for the same outside address, and the record shows
            // what the program allowed for each.
            const bool allowed = navigation_allowed(g_current->webview, L"https://example.com/", event);
            record({{"ev", "elsewhere"}, {"event", event}, {"allowed", allowed}});
        }
        static const auto table = [] {
            auto t = base_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
            put(t.get_Uri, &new_window_get_uri);
            put(t.put_NewWindow, &new_window_put_new_window);
            put(t.put_Handled, &new_window_put_handled);
            put(t.get_Handled, &new_window_get_handled);
            return t;
        }();
        auto* args = make_obj<NewWindowArgs>("NewWindowRequestedEventArgs",
                                             {&IID_ICoreWebView2NewWindowRequestedEventArgs}, &table);
        args->uri = L"https://example.com/";
        WebView* webview = g_current->webview;
        for (IUnknown* h : handlers_of(webview, kNewWindowRequested)) {
            auto* handler = reinterpret_cast<ICoreWebView2NewWindowRequestedEventHandler*>(h);
            handler->lpVtbl->Invoke(handler, as<ICoreWebView2>(webview),
                                    as<ICoreWebView2NewWindowRequestedEventArgs>(args));
            h->lpVtbl->Release(h);
        }
        record(
            {{"ev", "new_window"}, {"handled", args->handled}, {"new_window_given", args->new_window_given}});
        release(args);
    }));
    // The window moved, hidden, shown, minimized and restored.
    steps.push_back(act([] {
        // The difference before and after the move is the number of
        // NotifyParentWindowPositionChanged calls the move itself caused.
        const int told = g_current->parent_moves_told;
        RECT r{};
        GetWindowRect(g_current->parent, &r);
        SetWindowPos(g_current->parent, nullptr, r.left + 37, r.top + 23, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        record({{"ev", "moved"}, {"told", g_current->parent_moves_told - told}});
    }));
    for (const auto& [show, name] : std::vector<std::pair<int, std::string>>{
             {SW_HIDE, "hide"}, {SW_SHOW, "show"}, {SW_MINIMIZE, "minimize"}, {SW_RESTORE, "restore"}}) {
        steps.push_back(act([show, name] {
            ShowWindow(g_current->parent, show);
            // Records the visibility that the program set on the controller in response to each
            // show state.
            record({{"ev", "shown_as"}, {"how", name}, {"view_visible", g_current->visible}});
        }));
    }
    // A renderer that exits, then one that hangs: the page comes back each time.
    for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                            COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}) {
        // Shared, so the count that the act stores is the one the following wait compares against.
        auto before = std::make_shared<int>();
        steps.push_back(act([before, kind] {
            *before = g_loads_done;
            raise_process_failed(kind);
        }));
        steps.push_back(wait_for(
            "the page again after a renderer failure", [before] { return g_loads_done > *before; }, 5000));
    }
    // The browser process gone: a new view, with its page.
    {
        auto before = std::make_shared<int>();
        steps.push_back(act([before] {
            *before = g_loads_done;
            raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        }));
        // A generation above 1 means a second environment, and so a new controller, was made after
        // the browser exit.
        steps.push_back(wait_for(
            "a new view after the browser process ended",
            [before] { return g_loads_done > *before && g_current && g_current->generation > 1; }, 10000));
    }
    steps.push_back(act([] { record({{"ev", "played"}}); }));
    g_steps.insert(g_steps.end(), steps.begin(), steps.end());
}

// Only the first environment starts the timer and the script. Environments made after a browser
// exit join the script already running.
void start_playing() {
    if (g_playing)
        return;
    g_playing = true;
    SetTimer(g_post_window, kStepTimer, 15, nullptr);
    play();
}

// What is left as the process ends.
void record_exit() {
    // Lists every object still alive with its count. A count of 1 or more here is a reference that
    // was never released.
    json live = json::array();
    {
        const std::lock_guard lock(g_live_lock);
        for (Obj* obj : g_live)
            live.push_back({{"kind", obj->kind}, {"refs", obj->refs.load()}});
    }
    // Completions for each deferral, in creation order. A 0 is a deferral that was never
    // completed.
    const json deferrals = g_completions;
    record({{"ev", "exit"},
            {"live", live},
            {"made", g_made},
            {"deferrals_completed", deferrals},
            {"settings", g_settings},
            {"calls", g_calls.load()}});
}

} // namespace

extern "C" {

// Always reports a fake version. The caller frees the string with CoTaskMemFree.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (!version)
        return E_POINTER;
    *version = task_string(L"0.0.0.0 fake");
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Set before arrived, so the very first call passes the thread check, and every later call is
    // compared with this thread.
    if (!g_ui_thread)
        g_ui_thread = GetCurrentThreadId();
    arrived("CreateCoreWebView2EnvironmentWithOptions");
    record({{"ev", "create_environment"},
            {"browser_folder", browser_folder ? utf8(browser_folder) : ""},
            {"user_data_folder", user_data_folder ? utf8(user_data_folder) : ""},
            {"options", options != nullptr}});
    if (!done)
        return E_POINTER;
    if (!g_post_window) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = post_proc;
        wc.hInstance = g_module;
        wc.lpszClassName = L"FakeWebView2Runtime";
        RegisterClassExW(&wc);
        // HWND_MESSAGE makes a message-only window. It is never shown, yet its messages run on
        // this thread.
        g_post_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        g_module, nullptr);
    }
    done->lpVtbl->AddRef(done);
    // The environment reaches the program later through its message loop. The script starts after
    // the handler has returned.
    later([done] {
        auto* environment = make_environment();
        done->lpVtbl->Invoke(done, S_OK, as<ICoreWebView2Environment>(environment));
        done->lpVtbl->Release(done);
        release(environment);
        start_playing();
    });
    return S_OK;
}

// Thread attach and detach notices are turned off. On process detach, the last line of the record
// is written.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        record_exit();
    }
    return TRUE;
}

} // extern "C"
