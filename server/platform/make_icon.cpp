// Run on the build machine during the Windows build:
//   make_icon APP.ico TRAY.ico
// writes the exe's application icon (the drawing at the sizes Explorer, the
// taskbar and Alt+Tab pick from) and the tray's run-time icon, against which
// the build checks the 32-pixel image it finds in the exe.
#include <cstdio>
#include <utility>
#include <vector>

#include "icon.h"

namespace {

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APP.ico TRAY.ico\n", argv[0]);
        return 2;
    }
    constexpr int kAppSizes[] = {16, 24, 32, 48, 256};
    for (const auto& [path, bytes] :
         {std::pair{argv[1], qm::iconFile(kAppSizes)}, std::pair{argv[2], qm::generateIcon()}}) {
        if (!write(path, bytes)) {
            std::perror(path);
            return 1;
        }
    }
    return 0;
}
