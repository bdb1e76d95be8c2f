#include "bridge/http_transport.h"

#include <ostream>

namespace tavrin::bridge {

std::ostream& operator<<(std::ostream& out, const HttpRequest& request) {
    out << request.method << ' ' << request.url << " {";
    for (const auto& header : request.headers) {
        out << ' ' << header.name << ": " << (header.secret ? "(hidden)" : header.value) << ';';
    }
    out << " } timeout " << request.timeout.count() << " ms, ";
    if (request.body) {
        out << "body " << *request.body;
    } else {
        out << "no body";
    }
    return out;
}

} // namespace tavrin::bridge
