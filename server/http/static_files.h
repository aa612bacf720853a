// The file handler: serves one folder of the carried tree at `/`, for any
// method.
//
//   - a path ending in "/index.html" is redirected to "./";
//   - a folder path without a trailing slash is redirected to the one with
//     it, and a file path with one to the path without it;
//   - a folder gives its index.html, or else an HTML list of links to its
//     entries;
//   - Content-Type follows the extension (.html, .css, .js and a few more),
//     or else is guessed from the first bytes (UTF-8 text is text/plain);
//   - single and multiple byte ranges (206, multipart/byteranges; 416 for a
//     range that is malformed or lies past the end); a present If-Range turns
//     ranges off, since the files carry no modification time or ETag;
//   - anything else is "404 page not found".
// Redirects keep the query and use relative locations.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.h"
#include "httplib_fwd.h"
#include "result.h"

namespace qm::http {

class StaticTree {
public:
    // The files below `folder` (e.g. "web") of the carried tree; fails when
    // no file lies below it.
    static Result<StaticTree> open(std::span<const embedded::File> files, std::string_view folder);

    // `req.path` must be clean (see cleanPath); a trailing slash is allowed.
    void serve(const httplib::Request& req, httplib::Response& res) const;

private:
    struct Entry {
        std::string name;
        bool folder;
        bool operator<(const Entry& o) const { return name < o.name; }
    };

    void serveFolder(const httplib::Request& req, httplib::Response& res, const std::string& name) const;

    std::map<std::string, std::string_view, std::less<>> files_;      // "/js/app.js" -> bytes
    std::map<std::string, std::vector<Entry>, std::less<>> folders_;  // "/js" -> entries
};

}  // namespace qm::http
