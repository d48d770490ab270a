#pragma once

// The status text of an HTTP/2 answer, which carries its code alone: the code with the reason
// phrase that HTTP/1.1 servers send for it, so that a failure reads as it does over HTTP/1.1.

#include <string>

namespace telmorax::downloader {

// Returns code with its standard reason phrase ("404 Not Found"), or the code alone for one
// that has none.
std::string http2StatusText(int code);

} // namespace telmorax::downloader
