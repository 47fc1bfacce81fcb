#pragma once
// One request as the HTTP layer hands it over and the response it sends back: the whole contract
// between the server layer and the code that decides what to answer, with nothing of sockets or
// of the index in it.

#include <string>
#include <string_view>

namespace geocoder::service {

// The framing (length, chunks, Host, Expect, keep-alive) is the server layer's: what reaches
// the router is a whole, well-framed request. The views live as long as the call.
struct Request {
    std::string_view method; // as sent, case-sensitive: "GET"
    std::string_view target; // origin form ("/path?query") or absolute form ("http://host/path")
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string allow; // the Allow header, for 405
};

} // namespace geocoder::service
