/*
 * Answers requests from a tree of files held in memory. StaticTree::open filters the carried files
 * by folder and builds two maps, one from path to bytes and one from folder path to its sorted
 * entries; serve is const and only reads them. A request is redirected to the one accepted
 * spelling of its path, answered with a file, an index page or a generated list, or refused with
 * 404. File bytes go through serveContent, which picks the content type, reads the Range header
 * and chooses between the whole file, one range and a multipart body.
 */
#include "static_files.h"

#include <httplib.h>

#include <random>
#include <set>

#include "ascii.h"
#include "mux.h"
#include "response.h"

namespace qm::http {

namespace {

// parseRanges only produces ranges with a length of at least 1 that lie inside the file;
// contentRange and the slicing in serveContent rely on that.
struct ByteRange {
    size_t start, length;
};

// The outcome of reading a Range header against a file of `size` bytes.
struct RangeRequest {
    std::vector<ByteRange> ranges;  // empty: the whole file
    std::string error;              // set: answer 416 with it
    bool noOverlap = false;         // every range starts past the end
};

// Strips spaces and tabs only, so "0-4, 10-14" splits at the comma into two usable specs.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Refusing negatives matters for a header such as "bytes=--5": the text before the first dash is
// empty, the rest is "-5", and that would otherwise become a huge suffix length. `out` is left
// untouched on failure.
bool parseOffset(std::string_view text, size_t& out) {
    Result<int64_t> v = parseInt64(text);
    if (!v || *v < 0) return false;
    out = static_cast<size_t>(*v);
    return true;
}

// "bytes=a-b, c-, -n": a range starting past the end, or a suffix of no
// bytes, is dropped; one ending past it is cut at the end; a suffix longer
// than the file is the whole file.
RangeRequest parseRanges(std::string_view header, size_t size) {
    // For a file of 100 bytes, "bytes=10-14, 90-200, -5" gives {10, 5}, {90, 10} and {95, 5}. One
    // malformed spec rejects the whole header, and the ranges gathered before it are discarded
    // with it.
    RangeRequest out;
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {{}, "invalid range"};
    std::string_view rest = header.substr(unit.size());
    bool skipped = false;
    while (true) {
        size_t comma = rest.find(',');
        std::string_view spec = trimSpace(rest.substr(0, comma));
        // Empty specs between commas are passed over without setting `skipped`, so "bytes=," ends
        // with no ranges and no error, which means the whole file.
        if (!spec.empty()) {
            size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return {{}, "invalid range"};
            std::string_view first = trimSpace(spec.substr(0, dash)), last = trimSpace(spec.substr(dash + 1));
            size_t a = 0, b = 0;
            if (first.empty()) {
                if (!parseOffset(last, b)) return {{}, "invalid range"};
                b = std::min(b, size);
                // A suffix of no bytes (or any suffix of an empty file)
                // selects nothing, like a range past the end.
                if (b == 0) {
                    skipped = true;
                } else {
                    out.ranges.push_back({size - b, b});
                }
            } else {
                if (!parseOffset(first, a)) return {{}, "invalid range"};
                // This test comes before the end is looked at, so `size - 1` below cannot wrap for
                // an empty file: there every start is already past the end.
                if (a >= size) {
                    skipped = true;
                } else if (last.empty()) {
                    out.ranges.push_back({a, size - a});
                } else {
                    // The order is checked before the end is cut, so a reversed range such as
                    // "20-10" is an error, not an empty range. With a < size and a <= b, cutting b
                    // to size - 1 keeps b >= a.
                    if (!parseOffset(last, b) || a > b) return {{}, "invalid range"};
                    b = std::min(b, size - 1);
                    out.ranges.push_back({a, b - a + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Dropped ranges only matter when nothing else is left: "bytes=500-, 0-4" on 100 bytes still
    // answers with the first five.
    if (skipped && out.ranges.empty()) {
        out.error = "invalid range: failed to overlap";
        out.noOverlap = true;
    }
    return out;
}

// The last position is inclusive: start 10 and length 5 of 100 bytes give "bytes 10-14/100". A
// length of 0 at start 0 would wrap around.
std::string contentRange(const ByteRange& r, size_t size) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

// Gives 32 hex digits, each from the low four bits of one draw. The generator is per thread, so
// concurrent requests share no state and need no lock.
std::string newBoundary() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += hex[random() & 15];
    return out;
}

// Only the types the client's files need; everything else is sniffed.
std::string typeByExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "/v1.2/readme", and the
    // name has no extension.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
    const std::string ext = ascii::toLower(name.substr(dot));
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    };
    auto it = types.find(ext);
    return it == types.end() ? std::string() : it->second;
}

// Text unless the first bytes hold a control byte that text never has.
std::string sniffType(std::string_view data) {
    // Tab, line feed, form feed, carriage return and escape count as text, as do all bytes from
    // 0x20 up, so UTF-8 passes. A file with no bytes is text too.
    for (unsigned char c : data.substr(0, 512)) {
        bool binary = c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
        if (binary) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

// "/js/app.js/" and "/js/app.js" both give "app.js"; "/" stays "/".
std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
    return std::string(path);
}

// A redirect relative to the request's own path, query kept.
void localRedirect(const httplib::Request& req, httplib::Response& res, const std::string& target) {
    res.status = 301;
    res.set_header("Location", redirectLocation(req, target));
}

// `name` only serves to find the type, so for a folder it is the path of the index file, not the
// requested URL.
void serveContent(const httplib::Request& req, httplib::Response& res, std::string_view name, std::string_view data) {
    std::string type = typeByExtension(name);
    if (type.empty()) type = sniffType(data);
    res.set_header("Accept-Ranges", "bytes");

    std::string header = req.get_header_value("Range");
    RangeRequest request;
    // Without a modification time or an ETag no If-Range can match.
    if (!header.empty() && !req.has_header("If-Range")) request = parseRanges(header, data.size());
    if (!request.error.empty()) {
        // Content-Range has to be set before writeErr, which returns the answer finished; it
        // replaces the length and type headers but leaves this one in place.
        if (request.noOverlap) res.set_header("Content-Range", "bytes */" + std::to_string(data.size()));
        return writeErr(res, 416, request.error);
    }
    size_t total = 0;
    // Overlapping ranges can add up to more than the file: "0-59, 40-99" of 100 bytes totals 120,
    // so the ranges are dropped and the answer is a plain 200.
    for (const auto& r : request.ranges) total += r.length;
    if (total > data.size()) request.ranges.clear();  // cheaper to send the file once

    if (request.ranges.empty()) {
        res.status = 200;
        res.set_content(data.data(), data.size(), type);
    } else if (request.ranges.size() == 1) {
        const ByteRange& r = request.ranges.front();
        res.status = 206;
        res.set_header("Content-Range", contentRange(r, data.size()));
        res.set_content(data.data() + r.start, r.length, type);
    } else {
        std::string boundary = newBoundary(), body;
        for (const auto& r : request.ranges) {
            // The line break before a delimiter belongs to the delimiter, not to the part it ends.
            // The first one has nothing to end and so goes without.
            body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n";
            body += "Content-Range: " + contentRange(r, data.size()) + "\r\n";
            body += "Content-Type: " + type + "\r\n\r\n";
            body += data.substr(r.start, r.length);
        }
        body += "\r\n--" + boundary + "--\r\n";
        res.status = 206;
        res.set_content(body, "multipart/byteranges; boundary=" + boundary);
    }
}

}  // namespace

// The tree keeps views of the file bytes, not copies, so the carried data must outlive it. Paths
// are stored without the folder name but with a leading slash: "web/js/app.js" becomes
// "/js/app.js".
Result<StaticTree> StaticTree::open(std::span<const embedded::File> files, std::string_view folder) {
    const std::string prefix = std::string(folder) + "/";
    StaticTree tree;
    std::map<std::string, std::set<Entry>, std::less<>> folders;
    for (const auto& file : files) {
        // A path equal to the bare prefix is skipped as well, so at least one character follows
        // the slash in each stored path.
        if (file.path.size() <= prefix.size() || file.path.substr(0, prefix.size()) != prefix) continue;
        std::string path = "/" + std::string(file.path.substr(prefix.size()));
        tree.files_.emplace(path, file.data);
        // Every folder on the way gets its entry, up to the root.
        bool isFolder = false;
        // For "/js/app.js" the first pass adds file "app.js" to "/js", then the path shrinks to
        // "/js" and the second adds folder "js" to "/". Leaving at slash 0 keeps `slash - 1` from
        // wrapping. Entries compare by name, so a folder reached through many files is listed
        // once.
        for (size_t slash = path.rfind('/');; slash = path.rfind('/', slash - 1)) {
            std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            std::string name = path.substr(slash + 1);
            folders[parent].insert({name, isFolder});
            if (slash == 0) break;
            path.resize(slash);
            isFolder = true;
        }
    }
    if (tree.files_.empty()) return Error{"open " + std::string(folder) + ": file does not exist"};
    for (auto& [path, entries] : folders)
        tree.folders_.emplace(path, std::vector<Entry>(entries.begin(), entries.end()));
    return tree;
}

void StaticTree::serve(const httplib::Request& req, httplib::Response& res) const {
    const std::string& url = req.path;
    // Tested before any lookup, so the redirect happens whether or not such a file exists.
    if (url.ends_with("/index.html")) return localRedirect(req, res, "./");
    std::string name = cleanPath(url);
    // The maps hold no trailing slashes except for the root itself. `url` keeps its slash, which
    // decides the redirects below.
    if (name.size() > 1 && name.back() == '/') name.pop_back();

    if (auto file = files_.find(name); file != files_.end()) {
        // The browser resolves this against the slashed path: "../app.js" from "/js/app.js/" leads
        // to "/js/app.js".
        if (url.back() == '/') return localRedirect(req, res, "../" + baseName(url));
        return serveContent(req, res, name, file->second);
    }
    if (folders_.contains(name)) {
        // Seen from "/js", the target "js/" resolves to "/js/". Without the slash, relative links
        // in the folder's page would resolve against its parent.
        if (url.back() != '/') return localRedirect(req, res, baseName(url) + "/");
        return serveFolder(req, res, name);
    }
    writeErr(res, 404, "404 page not found");
}

// `name` must be a key of `folders_`, as serve has checked; the list below dereferences the lookup
// untested. The index file is sent directly, because going back through serve with its path would
// redirect to the folder again.
void StaticTree::serveFolder(const httplib::Request& req, httplib::Response& res, const std::string& name) const {
    std::string index = (name == "/" ? "" : name) + "/index.html";
    if (auto file = files_.find(index); file != files_.end()) return serveContent(req, res, index, file->second);

    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const Entry& entry : folders_.find(name)->second) {
        std::string shown = entry.name + (entry.folder ? "/" : "");
        // A colon in the first segment would read as a URL scheme.
        std::string href = (shown.find(':') != std::string::npos ? "./" : "") + escapePath(shown);
        // The link is escaped twice for two readers: first as a URL path, then as an HTML
        // attribute. The visible text needs only the second.
        body += "<a href=\"" + escapeHTML(href) + "\">" + escapeHTML(shown) + "</a>\n";
    }
    body += "</pre>\n";
    res.status = 200;
    res.set_content(body, "text/html; charset=utf-8");
}

}  // namespace qm::http
