// The test's StatusNotifierWatcher and host as a process of its own, driven by e2e.sh one command a
// line on standard input, answering one line each on standard output ("ok ..." or "error ...").
//   wait-item | icon | menu | activate | double-activate | click <label> | leave
#include <cstdio>
#include <iostream>
#include <string>

#include "sni_host.hpp"

using tessel::testing::SniHost;

namespace {

// Splits at the first space: the command is the text before it, and the argument is everything
// after it. A line with no space is all command, with an empty argument.
std::string answer(SniHost& host, const std::string& line) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "wait-item") {
        // Gives up after 30 (the unit is whatever wait_for_item uses); on success the answer
        // carries the item's service name.
        auto service = host.wait_for_item(30);
        return service ? "ok " + *service : "error " + service.error();
    }
    if (command == "icon") {
        auto pixmaps = host.icon_pixmaps();
        if (!pixmaps)
            return "error " + pixmaps.error();
        std::string text = "ok";
        for (const auto& p : *pixmaps) {
            // A pixmap needs width × height × 4 bytes of ARGB; a 16x16 pixmap needs 1024 bytes.
            // One with fewer bytes is marked (short).
            const bool whole = p.argb.size() == static_cast<std::size_t>(p.width) * p.height * 4;
            text += " " + std::to_string(p.width) + "x" + std::to_string(p.height) + (whole ? "" : "(short)");
        }
        return text;
    }
    if (command == "menu") {
        auto entries = host.menu();
        if (!entries)
            return "error " + entries.error();
        std::string text = "ok ";
        for (std::size_t i = 0; i < entries->size(); ++i)
            text += (i ? "|" : "") + ((*entries)[i].type == "separator" ? "-" : (*entries)[i].label);
        return text;
    }
    if (command == "activate" || command == "double-activate") {
        // Sends Activate once, or twice for double-activate, and stops at the first failure.
        for (int i = 0; i < (command == "activate" ? 1 : 2); ++i) {
            if (auto sent = host.call_item("Activate", 10, 10); !sent)
                return "error " + sent.error();
        }
        return "ok";
    }
    if (command == "click") {
        auto clicked = host.click_menu(argument);
        return clicked ? "ok" : "error " + clicked.error();
    }
    if (command == "leave") {
        host.leave();
        return "ok";
    }
    return "error unknown command " + command;
}

} // namespace

int main() {
    auto host = SniHost::start();
    if (!host) {
        std::cout << "error " << host.error() << std::endl;
        return 1;
    }
    // The first line tells the driving script the host is up. std::endl flushes every answer, so
    // the script can read each reply as soon as it sends its command.
    std::cout << "ok ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        std::cout << answer(**host, line) << std::endl;
    return 0;
}
