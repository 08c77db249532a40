// Boost.Beast rather than cpp-httplib: Beast's parser can be used on its own, fed from the
// gateway's listener, so the HTTP side shares the allow-list, idle timeout, threads and clean
// stop of the other listeners, and every limit (header bytes, body bytes, time) is ours to set
// and answer with its own status; it is header-only and builds with MinGW.
#include "tools/lan/http/HttpServer.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Counters.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/transport/Net.h"

namespace LbPmxLan {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t READ_CHUNK = 4096;

typedef std::chrono::steady_clock Clock;

std::string statusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + " " +
        std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

// Everything before the body; Content-Length unless the reply is streamed.
std::string head(const CHttpReply& reply, bool keepAlive)
{
    std::string text = statusLine(reply.m_nStatus);
    text += "Content-Type: " + reply.m_strType + "\r\n";
    // The pages fetch nothing from elsewhere, and nobody frames them.
    text += "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
    for (const auto& header : reply.m_vecHeaders)
        text += header.first + ": " + header.second + "\r\n";
    if (reply.m_fStream) {
        text += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    } else {
        text += "Content-Length: " + std::to_string(reply.m_strBody.size()) + "\r\n";
        text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    }
    return text;
}

void refuse(CConnection& connection, int status, const char* text)
{
    CHttpReply reply;
    reply.m_nStatus = status;
    reply.m_strBody = std::string(text) + "\n";
    std::string all = head(reply, false) + reply.m_strBody;
    connection.writeAll(all.data(), all.size());
}

class CStream : public CHttpStream {
public:
    CStream(CConnection& connection, const std::atomic<bool>& stopping)
        : m_cConnection(connection), m_bStopping(stopping)
    {
    }
    bool send(const std::string& data) override
    {
        m_bOpen = m_bOpen && !m_bStopping && m_cConnection.writeAll(data.data(), data.size());
        return m_bOpen;
    }
    bool open() const override { return m_bOpen && !m_bStopping && !m_cConnection.peerGone(); }

private:
    CConnection& m_cConnection;
    const std::atomic<bool>& m_bStopping;
    bool m_bOpen = true;
};

} // namespace

namespace {

const char* const REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// The bytes of the non-ASCII character at text[at]: its length when they are well-formed UTF-8
// (`valid`), else the length of the ill-formed part that one U+FFFD replaces (a stray byte, an
// overlong form, a surrogate, a code point beyond U+10FFFF, a sequence cut short).
std::size_t utf8Length(const std::string& text, std::size_t at, bool& valid)
{
    auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    unsigned lead = byte(0);
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2
        : lead >= 0xE0 && lead <= 0xEF                ? 3
        : lead >= 0xF0 && lead <= 0xF4                ? 4
                                                      : 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    valid = false;
    if (length == 0)
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned next = byte(i);
        if (next < (i == 1 ? low : 0x80u) || next > (i == 1 ? high : 0xBFu))
            return i;
    }
    valid = true;
    return length;
}

} // namespace

std::string escapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x80) {
                // A sensor's text need not be UTF-8 (a Latin-1 byte in *IDN?): the page and the
                // XML document must be, so what is not becomes U+FFFD.
                bool valid = false;
                std::size_t length = utf8Length(text, at, valid);
                out += valid ? text.substr(at, length) : REPLACEMENT;
                at += length - 1;
            } else if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r') {
                out += c;
            } else {
                out += REPLACEMENT; // control characters are not text (and not allowed in XML 1.0)
            }
        }
    }
    return out;
}

CHttpServer::CHttpServer(const CLanConfig& config, CLanLog& log, FHttpHandler handler)
    : m_cConfig(config), m_cLog(log), m_fHandler(std::move(handler))
{
}

CHttpServer::~CHttpServer()
{
    stop();
}

bool CHttpServer::start()
{
    unsigned idle =
        m_cConfig.m_nIdleSeconds == 0 ? READ_TIMEOUT_SECONDS : std::min(m_cConfig.m_nIdleSeconds, READ_TIMEOUT_SECONDS);
    m_pcListener.reset(new CListener("http", m_cLog, m_cConfig.m_cAllow, idle));
    // A client refused by the gateway's connection limits is told so in its own protocol.
    m_pcListener->setRefusal("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Open pages and streams count apart from raw sockets and VXI-11 (their own per-client and
    // total limits, besides MAX_CONNECTIONS): a host's browser tabs never lock its scripts out.
    m_pcListener->countOnItsOwn();
    m_pcListener->setProtocol(EProtocol::Http);
    if (!m_pcListener->start(m_cConfig.m_vecBind, m_cConfig.m_nHttpPort, [this](CConnection& c) { serve(c); })) {
        m_pcListener.reset();
        return false;
    }
    std::string urls;
    for (const CIpAddress& address : m_cConfig.m_vecBind)
        urls += (urls.empty() ? "http://" : ", http://") + address.urlHost() + ":" +
            std::to_string(m_pcListener->port()) + "/";
    m_cLog.line("web pages on %s%s", urls.c_str(), m_cConfig.m_bHttpControl ? " (settings may be changed)" : "");
    return true;
}

void CHttpServer::stop()
{
    m_bStopping = true;
    if (m_pcListener)
        m_pcListener->stop();
}

unsigned CHttpServer::port() const
{
    return m_pcListener ? m_pcListener->port() : 0;
}

void CHttpServer::serve(CConnection& connection)
{
    if (++m_nConnections > MAX_CONNECTIONS) {
        protocolCounters(EProtocol::Http).refused(ERefusal::Limit);
        refuse(connection, 503, "too many connections");
        m_cLog.limited(m_pcListener->connectionLines(), "http: %s refused, %u connections open",
                       connection.peerText().c_str(), MAX_CONNECTIONS);
    } else {
        std::string pending; // bytes read beyond the last request (pipelining)
        while (!m_bStopping && serveOne(connection, pending)) { }
    }
    --m_nConnections;
}

// Reads, answers and logs one request; false when the connection is to be closed.
bool CHttpServer::serveOne(CConnection& connection, std::string& pending)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(MAX_HEADER_BYTES));
    parser.body_limit(MAX_BODY_BYTES);
    parser.eager(true);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(REQUEST_SECONDS);
    char chunk[READ_CHUNK];
    boost::beast::error_code error;
    while (!parser.is_done()) {
        if (!pending.empty()) {
            std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), error);
            pending.erase(0, used);
            if (error == http::error::need_more) {
                error = {};
            } else if (error) {
                break;
            }
            if (used > 0)
                continue;
        }
        if (Clock::now() > deadline) {
            refuse(connection, 408, "request not complete in time");
            return false;
        }
        std::size_t n = connection.readSome(chunk, sizeof chunk);
        if (n == 0) {
            if (!pending.empty() || parser.got_some())
                m_cLog.limited(m_pcListener->connectionLines(), "http: %s closed within a request",
                               connection.peerText().c_str());
            return false;
        }
        pending.append(chunk, n);
    }
    if (error) {
        int status = error == http::error::header_limit ? 431 : error == http::error::body_limit ? 413 : 400;
        refuse(connection, status,
               status == 431       ? "request header too large"
                   : status == 413 ? "request body too large"
                                   : "malformed request");
        m_cLog.limited(m_pcListener->connectionLines(), "http: %s sent a bad request (%d: %s), connection closed",
                       connection.peerText().c_str(), status, error.message().c_str());
        return false;
    }
    // A request's time runs from its last byte read to its answer ready to send (a stream's: its
    // headers); counted before it is sent, so that a client holding its answer finds it counted.
    const Clock::time_point begun = Clock::now();
    CProtocolCounters& counters = protocolCounters(EProtocol::Http);
    const auto& message = parser.get();
    CHttpRequest request;
    request.m_strMethod = std::string(message.method_string());
    std::string target(message.target());
    std::string host(message[http::field::host]);
    // The absolute form (what a client sends through a proxy) names the same resource, and its
    // authority stands for the Host header.
    for (const char* scheme : {"http://", "https://"}) {
        const std::size_t length = std::strlen(scheme);
        if (target.size() > length && boost::algorithm::istarts_with(target, scheme)) {
            const std::size_t at = target.find_first_of("/?", length);
            host = target.substr(length, at == std::string::npos ? std::string::npos : at - length);
            target = at == std::string::npos ? "/" : target[at] == '?' ? "/" + target.substr(at) : target.substr(at);
        }
    }
    std::size_t question = target.find('?');
    request.m_strPath = target.substr(0, question);
    request.m_strQuery = question == std::string::npos ? std::string() : target.substr(question + 1);
    request.m_strHost = host.substr(0, host[0] == '[' ? host.find(']') + 1 : host.find(':'));
    request.m_strContentType = std::string(message[http::field::content_type]);
    request.m_strBody = message.body();
    request.m_cPeer = connection.peer();
    bool keepAlive = message.keep_alive();
    bool isHead = message.method() == http::verb::head;

    CHttpReply reply;
    if (message.method() != http::verb::get && !isHead &&
        !(message.method() == http::verb::post && m_cConfig.m_bHttpControl)) {
        // POST is a known method that this gateway refuses without --http-control.
        reply.m_nStatus = message.method() == http::verb::post ? 403 : 405;
        reply.m_strBody = reply.m_nStatus == 403 ? "settings are read-only: the gateway runs without --http-control\n"
                                                 : "method not allowed\n";
        reply.m_vecHeaders.emplace_back("Allow", m_cConfig.m_bHttpControl ? "GET, HEAD, POST" : "GET, HEAD");
    } else if (request.m_strPath.empty() || request.m_strPath[0] != '/') {
        reply.m_nStatus = 400;
        reply.m_strBody = "malformed request target\n";
    } else {
        if (isHead)
            request.m_strMethod = "GET";
        m_fHandler(request, reply);
    }
    if (reply.m_fStream && !isHead) {
        std::string text = head(reply, false);
        counters.request(Clock::now() - begun);
        if (connection.writeAll(text.data(), text.size())) {
            CStream stream(connection, m_bStopping);
            reply.m_fStream(stream);
        }
        return false;
    }
    keepAlive = keepAlive && reply.m_nStatus != 400; // a malformed request ends the connection, and says so
    std::string text = head(reply, keepAlive) + (isHead ? std::string() : reply.m_strBody);
    counters.request(Clock::now() - begun);
    return connection.writeAll(text.data(), text.size()) && keepAlive && !reply.m_fStream;
}

} // namespace LbPmxLan
