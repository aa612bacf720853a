// The files of web/, carried inside the executable. The table is generated at
// build time by cmake/embed.cmake, which runs again whenever a file of web/
// changes.
#pragma once

#include <span>
#include <string_view>

namespace qm::embedded {

struct File {
    std::string_view path;  // below the source tree, e.g. "web/js/app.js"
    std::string_view data;
};

// Every carried file, in byte order of their paths.
std::span<const File> files();

}  // namespace qm::embedded
