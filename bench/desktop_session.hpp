// One desktop run for the GUI benchmarks: an Xvfb display of its own, temporary home and XDG folders,
// the GSettings keyfile backend and no D-Bus; a program copied into a folder there and started with that
// environment; its helper processes found through /proc; everything stopped by pid at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace bench {

class DesktopSession {
  public:
    // Starts the display; throws std::runtime_error when it cannot.
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The folder the program is copied into, where its config.json lies.
    const std::filesystem::path& app_dir() const { return app_dir_; }
    const std::string& display() const { return display_; }

    // Copies the executable into app_dir() and starts it there with these arguments; returns the pid.
    pid_t start(const std::filesystem::path& executable, const std::vector<std::string>& arguments = {});
    // When the process was started (right before the spawn call).
    Clock::time_point started() const { return started_; }
    // Runs a helper tool on this display and returns what it printed.
    std::string run_tool(const std::vector<std::string>& argv);
    // Gives the display a window manager (openbox) and an XEmbed tray (trayer), as a desktop has, so that
    // closing the window hides it to the tray; throws std::runtime_error when the manager does not start.
    void start_desktop();

    // The started program and every process below it.
    std::vector<pid_t> process_tree() const;
    void stop_program();
    // The caller has reaped the program itself.
    void forget_program() { program_ = -1; }

  private:
    std::vector<std::string> environment() const;
    pid_t spawn_helper(const std::vector<std::string>& argv, const std::string& log);

    std::filesystem::path root_;
    std::filesystem::path app_dir_;
    std::string display_;
    pid_t xvfb_ = -1;
    std::vector<pid_t> desktop_; // the window manager and the tray, ended after the program
    pid_t program_ = -1;
    Clock::time_point started_{};
};

// Waits for the n-th open of `name` in `dir`, counting from when the watch was set; the watch must be set
// before the program starts, so make it first and call wait() after.
class OpenWatch {
  public:
    OpenWatch(const std::filesystem::path& dir, std::string name);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // The time of the n-th open, or nothing by the deadline.
    std::optional<Clock::time_point> wait(int nth, Clock::time_point deadline);

  private:
    int fd_ = -1;
    std::string name_;
    int seen_ = 0;
};

// The memory of one process in KiB as its proportional share (PSS): each shared page counted as a part
// by the processes that map it, so that the shared libraries of several add up once (0 when it is gone).
long pss_kib(pid_t pid);
// The same in MiB, as the benchmarks print it.
double pss_mib(pid_t pid);
// The user and system time one process has used so far, all its threads, in milliseconds.
double cpu_ms(pid_t pid);
std::string process_name(pid_t pid);

} // namespace bench
