/*
 * Routes a request by cutting its path into segments and comparing them one by one with those of
 * each registered route. The same splitter serves patterns, request paths and path cleaning, so
 * all three agree on what a segment is. Serving first redirects an unclean path, then picks the
 * best route, binds its wildcards and calls its handler, or else the fallback. Routes are read
 * without a lock, so registration has to be finished before requests are served from several
 * threads.
 */
#include "mux.h"

#include <httplib.h>

#include "response.h"

namespace qm::http {

namespace {

bool isWildcard(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "/a/b/" gives "a", "b", "": the empty last segment keeps a trailing slash
// from matching a pattern without one.
std::vector<std::string_view> splitPath(std::string_view path) {
    // The result holds views into `path`, so the caller's text must outlive it. There is at least
    // one segment: "/" and "" both give a single empty one.
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool methodMatches(std::string_view routeMethod, std::string_view method) {
    return routeMethod == method || (routeMethod == "GET" && method == "HEAD");
}

bool pathMatches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path) {
    if (pattern.size() != path.size()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        // A wildcard needs a non-empty segment, so "/api/items/" does not match "/api/items/{id}"
        // although both have three segments.
        if (isWildcard(pattern[i]) ? path[i].empty() : pattern[i] != path[i]) return false;
    }
    return true;
}

// Whether `a` is more specific than `b`, both matching the same path: at the
// first place where they differ in kind, `a` has the literal.
bool moreSpecific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // `b` is indexed without a check: both patterns matched the same path, so they have equal
    // length.
    for (size_t i = 0; i < a.size(); ++i) {
        bool wa = isWildcard(a[i]), wb = isWildcard(b[i]);
        if (wa != wb) return wb;
    }
    return false;
}

void redirectPermanently(const httplib::Request& req, httplib::Response& res, const std::string& location) {
    res.status = 301;
    res.set_header("Location", location);
    if (req.method == "GET" || req.method == "HEAD") {
        res.set_content("<a href=\"" + escapeHTML(location) + "\">Moved Permanently</a>.\n\n",
                        "text/html; charset=utf-8");
    }
}

}  // namespace

std::string_view PathParams::get(std::string_view name) const {
    for (const auto& [key, value] : values_) {
        if (key == name) return value;
    }
    return {};
}

void PathParams::add(std::string_view name, std::string_view value) { values_.emplace_back(name, value); }

void Mux::handle(std::string method, std::string_view pattern, Handler handler) {
    Route route{std::move(method), {}, std::move(handler)};
    for (auto segment : splitPath(pattern)) route.segments.emplace_back(segment);
    routes_.push_back(std::move(route));
}

void Mux::fallback(Handler handler) { fallback_ = std::move(handler); }

const Mux::Route* Mux::find(std::string_view method, const std::vector<std::string_view>& segments) const {
    const Route* best = nullptr;
    for (const auto& route : routes_) {
        if (!methodMatches(route.method, method) || !pathMatches(route.segments, segments)) continue;
        // On a tie the earlier route stays, so a GET route registered before a HEAD route with the
        // same pattern also takes the HEAD requests.
        if (!best || moreSpecific(route.segments, best->segments)) best = &route;
    }
    return best;
}

void Mux::serve(const httplib::Request& req, httplib::Response& res) const {
    std::string clean = cleanPath(req.path);
    // Cleaning an already clean path returns it unchanged, so the redirect target is not
    // redirected again.
    if (clean != req.path) {
        redirectPermanently(req, res, redirectLocation(req, clean));
        return;
    }
    auto segments = splitPath(req.path);
    PathParams params;
    if (const Route* route = find(req.method, segments)) {
        for (size_t i = 0; i < segments.size(); ++i) {
            const std::string& s = route->segments[i];
            // Strips the braces: "{id}" has size 4, and substr(1, 2) leaves "id". The name points
            // into the route, the value into the request path.
            if (isWildcard(s)) params.add(std::string_view(s).substr(1, s.size() - 2), segments[i]);
        }
        route->handler(req, res, params);
    } else if (fallback_) {
        fallback_(req, res, params);
    } else {
        writeErr(res, 404, "404 page not found");
    }
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> kept;
    for (auto segment : splitPath(path)) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    if (out.empty()) return "/";
    // Only a final slash in the input counts: "/a/b/../" becomes "/a/", while "/a/b/.." becomes
    // "/a".
    if (path.back() == '/') out += '/';
    return out;
}

std::string escapePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view keep = "-_.~/$&+,:;=@";
    std::string out;
    out.reserve(path.size());
    // The byte must be unsigned, as a negative char would index outside `hex`. Byte 0xC3 gives
    // digits 12 and 3, written "%C3".
    for (unsigned char c : path) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string rawQuery(const httplib::Request& req) {
    size_t mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

std::string redirectLocation(const httplib::Request& req, std::string_view path) {
    std::string query = rawQuery(req);
    // The query comes from the raw target, still encoded, so escaping it again would turn "%20"
    // into "%2520". A bare "?" is dropped.
    return escapePath(path) + (query.empty() ? "" : "?" + query);
}

}  // namespace qm::http
