#pragma once

// The CONNECT tunnel through a proxy: the request, the proxy's answer read with the response head
// reader, and the proxy's authentication — Basic from the proxy URL's credentials, sent with the
// first request, or a connection-based scheme (Negotiate, NTLM) when a 407 offers one, the
// proxy's origin allows it and the system can answer it, its tokens exchanged over the same
// connection.

#include "downloader/proxy/proxy.h"
#include "platform/network.h"
#include "settings/settings.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// Returns a TCP connection to proxy with a CONNECT tunnel to host:port open through it, the
// proxy's authentication done: when the proxy answers 407 offering Negotiate or NTLM (and not
// refusing Basic credentials it was sent), handshakes (null: the system's) starts the first
// scheme that offeredSchemes allows for the proxy's origin and the admin's policy, and its
// tokens go with the next CONNECTs on one connection until the proxy answers otherwise.
// Raises ProxyError naming the proxy when it cannot be reached, fails while answering, answers
// with another status than 2xx (proxyRefusalMessage), asks for NTLM that is withheld from it
// (naming its origin and the policy value) and no other scheme could begin, refuses a handshake
// or closes the connection in its midst, sends bytes before the tunnel's first, or the system
// cannot make a handshake's token (with the system's text); CancelledError passes. Every CONNECT
// carries userAgent.
std::unique_ptr<platform::TcpConnection>
openTunnel(const Proxy& proxy, const std::string& host, int port,
           const settings::NetworkTimeouts& timeouts, const std::atomic<bool>* stop,
           const ProxyHandshakes& handshakes, std::string_view userAgent);

} // namespace telmorax::downloader
