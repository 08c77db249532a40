// lbpmx-lan: serves every sensor the VISA library finds over VXI-11 (TCPIP::host::instN::INSTR),
// HiSLIP (TCPIP::host::hislipN::INSTR) and raw SCPI sockets (TCPIP::host::port::SOCKET). SIGTERM,
// SIGINT or SIGHUP (on Windows a console Ctrl+C, Ctrl+Break or close) shut it down cleanly:
// listeners close, links are destroyed (releasing their locks), rpcbind forgets the gateway.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/core/Gateway.h"
#include "tools/lan/hislip/HislipServer.h"
#include "tools/lan/http/HttpServer.h"
#include "tools/lan/transport/Net.h"
#include "tools/lan/rawsocket/SocketListener.h"
#include "tools/lan/http/WebApi.h"
#include "tools/lan/mdns/MdnsAnnouncer.h"
#if defined(LBPMX_LAN_VXI11)
#include "tools/lan/vxi11/Vxi11Service.h"
#endif

using namespace LbPmxLan;

namespace {

// How often sensors are looked for again, so one plugged in later gets its socket.
constexpr unsigned RESCAN_SECONDS = 5;

#if defined(_WIN32)
HANDLE s_hStop = nullptr;

BOOL WINAPI onConsoleEvent(DWORD)
{
    SetEvent(s_hStop);
    return TRUE;
}

void blockStopSignals()
{
    s_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

const char* const STOP_HINT = "serving; stop with Ctrl+C";

// Calls `rescan` every RESCAN_SECONDS until a stop is requested; returns its name.
template <class TRescan> const char* waitForStop(TRescan rescan)
{
    while (WaitForSingleObject(s_hStop, RESCAN_SECONDS * 1000) == WAIT_TIMEOUT)
        rescan();
    return "stop request";
}
#else
sigset_t s_cStopSignals;
const char* const STOP_HINT = "serving; stop with SIGTERM";

// Signals are taken by sigtimedwait; every thread started from here on blocks them. A hangup
// (the terminal closed) stops the gateway as cleanly as SIGTERM, unless it was started with
// SIGHUP ignored (nohup): a blocked signal is kept pending even when ignored, so it stays out.
void blockStopSignals()
{
    sigemptyset(&s_cStopSignals);
    sigaddset(&s_cStopSignals, SIGTERM);
    sigaddset(&s_cStopSignals, SIGINT);
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&s_cStopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &s_cStopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

template <class TRescan> const char* waitForStop(TRescan rescan)
{
    timespec wait = {static_cast<time_t>(RESCAN_SECONDS), 0};
    int signal;
    while ((signal = sigtimedwait(&s_cStopSignals, nullptr, &wait)) < 0)
        rescan();
    return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
}
#endif

} // namespace

int main(int argc, char** argv)
{
    CLanConfig config;
    std::string error;
    bool help = false;
    if (!parseConfig(argc, argv, config, error, help)) {
        std::fprintf(stderr, "lbpmx-lan: %s\n%s", error.c_str(), USAGE);
        return 2;
    }
    if (help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (config.m_bVersion) {
        std::fputs(VERSION_TEXT, stdout);
        return 0;
    }
    blockStopSignals();
    if (!socketStartup()) {
        std::fprintf(stderr, "lbpmx-lan: networking is not available\n");
        return 1;
    }

    CLanLog log;
    if (!log.open(config.m_strLog)) {
        std::fprintf(stderr, "lbpmx-lan: cannot open the log %s\n", config.m_strLog.c_str());
        return 2;
    }
    if (!config.m_strMissingConfig.empty()) {
        log.line("no config file %s: built-in settings", config.m_strMissingConfig.c_str());
    }
    setConnectionLimits(config.m_nMaxConnections, config.m_nMaxClientConnections);
    CGateway gateway(log, config.m_nMaxLinks);
    if (!gateway.start()) {
        return 1;
    }
    if (gateway.sensors().empty()) {
        log.line(config.m_bList ? "no sensors found" : "no sensors found; looking again every %u s", RESCAN_SECONDS);
    }
    if (config.m_bList) {
        // With HiSLIP on, each line ends with the sensor's HiSLIP resource string.
        const CIpAddress& bound = mainBindAddress(config);
        std::string host = bound.isUnspecified() ? localHostName() : bound.urlHost();
        for (const CSensor& sensor : gateway.scan()) {
            std::string hislip = config.m_nHislipPort == 0
                ? std::string()
                : " " + hislipResource(host, sensor.m_nIndex, config.m_nHislipPort);
            std::printf("inst%u %s %s%s\n", sensor.m_nIndex, sensor.m_strSerial.c_str(), sensor.m_strResource.c_str(),
                        hislip.c_str());
        }
        return 0;
    }
    int status = 0;
    {
#if defined(LBPMX_LAN_VXI11)
        CVxi11Service vxi11(gateway, config, log);
        bool started = !config.m_bVxi11 || vxi11.start();
#else
        if (config.m_bVxi11) {
            log.line("VXI-11 is not part of this build (no ONC RPC library); serving HiSLIP and raw sockets");
        }
        bool started = true;
#endif
        CSocketListeners sockets(gateway, config, log);
        started = started && sockets.update();
        CHislipServer hislip(gateway, config, log);
        started = started && (config.m_nHislipPort == 0 || hislip.start(config.m_nHislipPort));
        // The web pages: on the same bind address and allow-list, off with --http-port 0.
        std::unique_ptr<CWebApi> web;
        std::unique_ptr<CHttpServer> http;
        if (started && config.m_nHttpPort != 0) {
            web.reset(new CWebApi(gateway, config, log));
            CWebApi& api = *web;
            http.reset(
                new CHttpServer(config, log, [&api](const CHttpRequest& q, CHttpReply& r) { api.handle(q, r); }));
            started = http->start();
            web->monitor();
        }
#if defined(LBPMX_LAN_VXI11)
        // Registered last: clients are sent here only once every listener is up.
        started = started && (!config.m_bVxi11 || vxi11.publish());
#endif
        // Announced once everything announced is served.
        CMdnsAnnouncer mdns(gateway, config, log, config.m_nHislipPort);
        if (started)
            mdns.start();
        if (!started) {
            status = 1;
        } else {
            log.line("%s", STOP_HINT);
            const char* reason = waitForStop([&sockets, &mdns, &web] {
                sockets.update();
                mdns.update();
                if (web)
                    web->monitor(); // sensors plugged in since
            });
            log.line("%s received, shutting down", reason);
        }
        mdns.stop(); // withdrawn before anything closes (goodbye packets)
        if (web)
            web->halt(); // first: requests waiting on a sensor return at once
        if (http)
            http->stop(); // before the pollers go: its streams use them
        if (web)
            web->stop();
        sockets.stop();
        hislip.stop();
#if defined(LBPMX_LAN_VXI11)
        vxi11.stop();
#endif
    }
    log.line("stopped");
    return status;
}
