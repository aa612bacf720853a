// Linux: messages go to stderr as "Quillmark: <text>", the page URL to stdout,
// and the browser is started with xdg-open when it is installed.
//
// QUILLMARK_NO_BROWSER=1 in the environment keeps the browser closed, for
// tests and for headless machines.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace qm::platform {

namespace {

void message(const std::string& text) {
    std::fprintf(stderr, "Quillmark: %s\n", text.c_str());
    std::fflush(stderr);
}

// The path of an executable file `name` on PATH; "" when there is none.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::string executablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

void alert(const std::string& text) { message(text); }
void alertErr(const std::string& text) { message(text); }

void report(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

Status openBrowser(const std::string& url) {
    const char* off = std::getenv("QUILLMARK_NO_BROWSER");
    if (off && std::strcmp(off, "1") == 0) return Error{"the browser is turned off by QUILLMARK_NO_BROWSER"};
    std::string opener = findOnPath("xdg-open");
    if (opener.empty()) return Error{"xdg-open not found"};

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls are allowed in a threaded process.
    char* argv[] = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = fork();
    if (child < 0) return Error{std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        // A grandchild in its own session, so that we never wait for the
        // browser and it never holds our stdout or sockets open.
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        setsid();
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 1024; ++fd) close(fd);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{"could not start xdg-open"};
    return Status::Ok();
}

void announceURL(const std::string& url) {
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
}

}  // namespace qm::platform
