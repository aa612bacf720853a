// The request multiplexer: patterns of a method and a path whose segments are
// literals or one-segment `{name}` wildcards, plus one fallback handler.
//
// How a request is routed:
//   - a path not in clean form (doubled slashes, `.` or `..` segments) is
//     answered 301 to the clean path, query kept, before any pattern is tried;
//   - of the patterns that match, a literal segment beats a wildcard in the
//     same place (`/api/items/all` over `/api/items/{id}`), whatever the order
//     of registration;
//   - a GET pattern also answers HEAD;
//   - every other request (no pattern, another method, a trailing slash) goes
//     to the fallback. The multiplexer never answers 405, and 404 only when
//     no fallback is set.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httplib_fwd.h"

namespace qm::http {

// The wildcard values of the pattern that matched, by name. The views point
// into the request path and live as long as the handler call.
class PathParams {
public:
    // "" when the pattern has no wildcard of that name.
    std::string_view get(std::string_view name) const;
    void add(std::string_view name, std::string_view value);

private:
    std::vector<std::pair<std::string_view, std::string_view>> values_;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const PathParams&)>;

class Mux {
public:
    // `pattern` is an absolute path such as "/api/items/{id}".
    void handle(std::string method, std::string_view pattern, Handler handler);
    // Takes every request that no pattern takes; without one they get a 404.
    void fallback(Handler handler);

    // Answers one request; safe to call from many threads once set up.
    void serve(const httplib::Request& req, httplib::Response& res) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{name}" marks a wildcard
        Handler handler;
    };
    const Route* find(std::string_view method, const std::vector<std::string_view>& segments) const;

    std::vector<Route> routes_;
    Handler fallback_;
};

// The clean form of a URL path: one leading slash, no empty, `.` or `..`
// segments (`..` at the root stays at the root); a trailing slash is kept.
std::string cleanPath(std::string_view path);

// The path with every byte escaped that may not stand in a URL path, so that a
// decoded path can go back into a Location header or a link.
std::string escapePath(std::string_view path);

// The text with `&`, `<`, `>` and both quotes written as character references.
std::string escapeHTML(std::string_view text);

// The query of the request target without its `?`; "" when there is none.
std::string rawQuery(const httplib::Request& req);

// A Location for a redirect to `path` (escaped with escapePath) that keeps
// the request's query.
std::string redirectLocation(const httplib::Request& req, std::string_view path);

}  // namespace qm::http
