// The gateway's HTTP listener: HTTP/1.1 with keep-alive over the gateway's own listener (same
// bind address, allow-list and one thread per connection as the VXI-11 and socket listeners).
// Requests are parsed by Boost.Beast's parser, bounded: request line and headers together at
// most MAX_HEADER_BYTES (431 beyond), a body at most MAX_BODY_BYTES (413), a request whole
// within REQUEST_SECONDS (408) and a silent connection closed after the shorter of the
// gateway's idle timeout and READ_TIMEOUT_SECONDS. Methods: GET, HEAD and, when `allowPost`,
// POST; others get 405. A malformed request gets 400 and the connection is closed. At most
// MAX_CONNECTIONS connections are served at once; beyond that a client gets 503.
// A handler answers each request with a reply: a whole body, or a stream (Server-Sent Events)
// that writes until the client leaves or the server stops.
#ifndef LBPMX_LAN_HTTPSERVER_H
#define LBPMX_LAN_HTTPSERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/lan/transport/IpAddress.h"

namespace LbPmxLan {

class CListener;
class CConnection;
class CLanLog;
struct CLanConfig;

struct CHttpRequest {
    std::string m_strMethod; // GET, HEAD or POST
    std::string m_strPath;   // the target up to '?', as sent (not decoded)
    std::string m_strQuery;  // after '?'
    std::string m_strHost;   // the Host header's host, without its port; empty when absent
    std::string m_strContentType;
    std::string m_strBody;
    CIpAddress m_cPeer;
};

// Writes the events of a streamed reply.
class CHttpStream {
public:
    virtual ~CHttpStream() = default;
    // False once the client is gone or the server stops: the stream should end.
    virtual bool send(const std::string& data) = 0;
    virtual bool open() const = 0;
};

struct CHttpReply {
    int m_nStatus = 200;
    std::string m_strType = "text/plain; charset=utf-8";
    std::string m_strBody;
    std::vector<std::pair<std::string, std::string>> m_vecHeaders;
    // Set for a streamed reply: called once the headers are out, ends the connection on return.
    std::function<void(CHttpStream&)> m_fStream;
};

typedef std::function<void(const CHttpRequest&, CHttpReply&)> FHttpHandler;

class CHttpServer {
public:
    static constexpr std::size_t MAX_HEADER_BYTES = 8192;
    static constexpr std::size_t MAX_BODY_BYTES = 65536;
    static constexpr unsigned READ_TIMEOUT_SECONDS = 30;
    static constexpr unsigned REQUEST_SECONDS = 30;
    static constexpr unsigned MAX_CONNECTIONS = 64;

    CHttpServer(const CLanConfig& config, CLanLog& log, FHttpHandler handler);
    ~CHttpServer();
    bool start(); // false (logged) when the port cannot be had
    void stop();  // ends streams, closes connections, joins their threads
    unsigned port() const;

private:
    void serve(CConnection& connection);
    bool serveOne(CConnection& connection, std::string& pending);

    const CLanConfig& m_cConfig;
    CLanLog& m_cLog;
    FHttpHandler m_fHandler;
    std::unique_ptr<CListener> m_pcListener;
    std::atomic<unsigned> m_nConnections{0};
    std::atomic<bool> m_bStopping{false};
};

// Text safe inside HTML or XML element content and attribute values.
std::string escapeHtml(const std::string& text);

} // namespace LbPmxLan

#endif
