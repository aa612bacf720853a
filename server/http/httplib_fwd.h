// The cpp-httplib types that headers name, declared without the library's
// large header; sources that use them include <httplib.h>.
#pragma once

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib
