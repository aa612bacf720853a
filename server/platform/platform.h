// What the host needs of the operating system. One implementation per
// platform: platform_windows.cpp (message boxes, `cmd /c start`, wide-character
// paths and command line) and platform_linux.cpp (stderr, xdg-open).
#pragma once

#include <string>
#include <vector>

#include "result.h"

namespace qm::platform {

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// UTF-8 path of the running executable; "" when it cannot be found.
std::string executablePath();

// A modal message with caption "Quillmark" and the information icon; returns
// when the user has closed it. alertErr: the same with the warning icon.
void alert(const std::string& text);
void alertErr(const std::string& text);

// The result of a command-line task that ends the program (an export): on
// standard output on Linux, where it is the command's output; an information
// box on Windows, which has no console.
void report(const std::string& text);

// Opens the URL in the user's default browser without waiting for it.
Status openBrowser(const std::string& url);

// Called once, when the page URL is known and the server is listening.
// Linux prints the URL on stdout; Windows has no console and does nothing.
void announceURL(const std::string& url);

}  // namespace qm::platform
