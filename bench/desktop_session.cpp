// The desktop run of the GUI benchmarks: display, environment, start and stop by pid, inotify watch.
#include "desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

// Declared here so the current process's environment can be copied entry by entry.
extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pointers point into the strings' own buffers, so `texts` must outlive the result and stay
// unchanged. The trailing nullptr ends the array, as exec-style calls need.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts `command` (its first word looked up on PATH unless it holds a "/") in the environment `env`,
// with its descriptors as `redirect` sets them: the pid, or the spawn's error number.
std::expected<pid_t, int> spawn(std::vector<std::string> command, std::vector<std::string> env,
                                const std::function<void(posix_spawn_file_actions_t*)>& redirect) {
    // argv and envp point into `command` and `env`, which this function owns by value, so they
    // stay valid through the spawn.
    auto argv = c_strings(command);
    auto envp = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    redirect(&actions);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, command[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::unexpected(rc);
    return pid;
}

// Standard output and standard error both into `file`, made anew.
void output_into(posix_spawn_file_actions_t* actions, const std::string& file) {
    // Descriptor 1 is opened on the file, and 2 is made a duplicate of it, so both streams write
    // through one open file, in order.
    posix_spawn_file_actions_addopen(actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(actions, 1, 2);
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

// Reads the State: line from /proc. A zombie, or a pid whose status cannot be read, counts as not
// alive.
bool alive(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("State:"))
            return line.find("zombie") == std::string::npos;
    return false;
}

// Reaps a child of ours, sending SIGKILL when SIGTERM has not ended it in time.
void end_child(pid_t pid) {
    // kill with 0 or a negative pid would signal a whole process group, or every process, so such
    // pids are skipped.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 50 checks 100 ms apart give SIGTERM 5 s before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The walk is depth-first: each child is listed, then its own descendants. An unreadable /proc
// folder leaves `out` as it was.
void children_of(pid_t pid, std::vector<pid_t>& out) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            out.push_back(child);
            children_of(child, out);
        }
    }
}

} // namespace

DesktopSession::DesktopSession() {
    char pattern[] = "/tmp/muralto_bench_XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    app_dir_ = root_ / "app";
    // These folders become HOME and the XDG folders that environment() hands to every process
    // started here.
    for (const char* sub : {"app", "home", "config", "data", "cache", "runtime"})
        fs::create_directories(root_ / sub);
    // Owner-only access (0700), as an XDG runtime folder must have.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string log = (root_ / "xvfb.log").string();
    // With -displayfd 3, Xvfb picks a free display and writes its number, then a newline, to
    // descriptor 3. dup2 gives the copy no close-on-exec flag, so Xvfb keeps it, while the pipe's
    // own ends close on exec.
    const auto xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                            inherited_environment(), [&](posix_spawn_file_actions_t* actions) {
                                posix_spawn_file_actions_adddup2(actions, fds[1], 3);
                                posix_spawn_file_actions_addopen(actions, 2, log.c_str(),
                                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                            });
    // The parent closes its write end, so a read sees end of file if Xvfb exits without writing.
    close(fds[1]);
    if (!xvfb) {
        close(fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    xvfb_ = *xvfb;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time, waiting up to 10 s each, until the newline; "1\n" becomes display
    // ":1".
    while (poll(&p, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
}

DesktopSession::~DesktopSession() {
    // The program stops first. The helpers stop in the reverse of their start order, and Xvfb
    // stops last, since the others are its clients.
    stop_program();
    for (auto helper = desktop_.rbegin(); helper != desktop_.rend(); ++helper)
        end_child(*helper);
    end_child(xvfb_);
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(root_, ec);
}

// Returns the inherited environment without WAYLAND_DISPLAY or any key set below, then adds these
// entries, so each key appears once. Together with GDK_BACKEND=x11, this sends GTK to the Xvfb
// display.
std::vector<std::string> DesktopSession::environment() const {
    const std::vector<std::pair<std::string, std::string>> own{
        {"DISPLAY", display_},
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"NO_AT_BRIDGE", "1"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"GSETTINGS_BACKEND", "keyfile"},
        {"GDK_BACKEND", "x11"},
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // An entry with no '=' counts as a key in full.
        const std::string_view key = entry.substr(0, entry.find('='));
        if (key == "WAYLAND_DISPLAY")
            continue;
        if (std::none_of(own.begin(), own.end(), [&](const auto& kv) { return kv.first == key; }))
            env.emplace_back(entry);
    }
    for (const auto& [k, v] : own)
        env.push_back(k + "=" + v);
    return env;
}

pid_t DesktopSession::start(const fs::path& executable, const std::vector<std::string>& arguments) {
    // The program runs as a copy in app_dir_, its working folder, beside the config.json that
    // benchmarks write there. overwrite_existing lets it be started again in the same session.
    const fs::path copy = app_dir_ / executable.filename();
    fs::copy_file(executable, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> args{copy.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto env = environment();
    const std::string out = (root_ / "program.out").string();
    // The start time is taken before the spawn, so measured times include the spawn itself.
    started_ = Clock::now();
    const auto pid = spawn(std::move(args), std::move(env), [&](posix_spawn_file_actions_t* actions) {
        output_into(actions, out);
        posix_spawn_file_actions_addchdir_np(actions, app_dir_.c_str());
    });
    if (!pid)
        throw std::runtime_error("cannot start " + copy.string() + ": " + std::strerror(pid.error()));
    program_ = *pid;
    return program_;
}

// Returns the tool's standard output after it exits, with standard error discarded. Returns an
// empty string when the pipe or the spawn fails.
std::string DesktopSession::run_tool(const std::vector<std::string>& command) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const auto pid = spawn(command, environment(), [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_adddup2(actions, fds[1], 1);
        posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    });
    // Without this close, the read loop would never see end of file.
    close(fds[1]);
    std::string out;
    if (pid) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        waitpid(*pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

// The pid goes into desktop_, so the destructor ends the helper.
pid_t DesktopSession::spawn_helper(const std::vector<std::string>& command, const std::string& log) {
    const std::string log_path = (root_ / log).string();
    const auto pid = spawn(command, environment(),
                           [&](posix_spawn_file_actions_t* actions) { output_into(actions, log_path); });
    if (!pid)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(pid.error()));
    desktop_.push_back(*pid);
    return *pid;
}

void DesktopSession::start_desktop() {
    spawn_helper({"openbox", "--sm-disable"}, "openbox.log");
    const auto deadline = Clock::now() + 10s;
    // Polls every 100 ms, for up to 10 s, until xprop finds _NET_SUPPORTING_WM_CHECK on the root
    // window, which shows openbox has taken charge of the display.
    while (run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos) {
        if (Clock::now() > deadline)
            throw std::runtime_error("openbox did not start");
        std::this_thread::sleep_for(100ms);
    }
    // trayer starts once the window manager is up; nothing waits for it.
    spawn_helper({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                  "--height", "32"},
                 "trayer.log");
}

// The program comes first, then its descendants; the list is empty when no program is running.
std::vector<pid_t> DesktopSession::process_tree() const {
    std::vector<pid_t> tree;
    if (program_ <= 0)
        return tree;
    tree.push_back(program_);
    children_of(program_, tree);
    return tree;
}

void DesktopSession::stop_program() {
    if (program_ <= 0)
        return;
    // The tree is gathered before the program is reaped. After that, its children no longer appear
    // under its /proc entry.
    auto tree = process_tree();
    end_child(program_);
    program_ = -1;
    // The web view's helpers end by themselves once the program has gone; stop those that linger.
    tree.erase(tree.begin());
    // Waits up to 30 × 100 ms for the helpers to leave by themselves.
    for (int i = 0; i < 30 && std::any_of(tree.begin(), tree.end(), alive); ++i)
        std::this_thread::sleep_for(100ms);
    for (pid_t pid : tree)
        if (alive(pid))
            kill(pid, SIGKILL);
}

// IN_OPEN on the folder reports each open of a file in it, with the file's name. The descriptor is
// non-blocking.
OpenWatch::OpenWatch(const fs::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0)
        throw std::runtime_error("cannot watch " + dir.string());
}

OpenWatch::~OpenWatch() {
    if (fd_ >= 0)
        close(fd_);
}

// seen_ persists between calls, so opens counted by an earlier call with a short deadline still
// count toward `nth`. The time returned is when poll woke, shared by every event in that read.
std::optional<Clock::time_point> OpenWatch::wait(int nth, Clock::time_point deadline) {
    // The alignment lets the buffer be read as inotify_event records.
    alignas(inotify_event) char buffer[4096];
    while (seen_ < nth) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or interrupted poll goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left)) != 1)
            continue;
        const auto at = Clock::now();
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        for (ssize_t off = 0; off < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            // An event with len 0 is about the folder itself and has no name.
            if (event->len && name_ == event->name && ++seen_ == nth)
                return at;
            // Each record is the fixed header plus `len` bytes of padded name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return std::nullopt;
}

// The Pss: figure in smaps_rollup is in kB. The result is 0 when the file cannot be read, such as
// after the process has gone.
long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.starts_with("Pss:"))
            return std::strtol(line.c_str() + 4, nullptr, 10);
    return 0;
}

double pss_mib(pid_t pid) {
    return static_cast<double>(pss_kib(pid)) / 1024.0;
}

double cpu_ms(pid_t pid) {
    // Clock ticks per second, which turn utime and stime into milliseconds.
    static const double kTick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')'); // the name in parentheses may hold spaces
    if (close == std::string::npos)
        return 0;
    // close + 2 skips ") " and starts at field 3, the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are the 14th and 15th fields; the name is the 2nd.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    // For example, 250 ticks at 100 ticks a second make 2,500 ms.
    return ticks * 1000.0 / kTick;
}

// The kernel's short process name, which it cuts to 15 characters.
std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace bench
