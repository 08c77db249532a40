#include "tools/lan/http/WebFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/lan/core/Config.h"
#include "tools/lan/transport/Log.h"
#include "tools/lan/http/HttpServer.h"

namespace LbPmxLan {

namespace {

const char* const PAGE_FILES[] = {
    "welcome.html",       "welcome-row.html",         "sensor.html", "sensor.js", "style.css",
    "identification.xml", "identification-device.xml"};
const char* const CHART_FILE = "chart.min.js";

// False for what cannot be read whole (a folder opens as a file but reads nothing).
bool readFile(const std::string& path, std::string& content)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

} // namespace

std::string CWebFiles::programFolder()
{
    std::vector<char> path(4096);
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::string text(path.data(), n < path.size() ? n : 0);
    std::size_t slash = text.find_last_of("\\/");
#else
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    std::string text(path.data(), n > 0 && static_cast<std::size_t>(n) < path.size() ? static_cast<std::size_t>(n) : 0);
    std::size_t slash = text.rfind('/');
#endif
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

void CWebFiles::load(CLanLog& log)
{
    std::string program = programFolder();
    std::vector<std::string> folders = {program + "/web", program + "/../share/lbpmx-lan/web"};
#if defined(LBPMX_LAN_WEB_SOURCE_DIR)
    folders.push_back(LBPMX_LAN_WEB_SOURCE_DIR);
#endif
    std::string web;
    for (const std::string& folder : folders) {
        if (exists(folder + "/welcome.html")) {
            web = folder;
            break;
        }
    }
    if (web.empty()) {
        log.line("web pages not found (looked in %s/web and %s/../share/lbpmx-lan/web)", program.c_str(),
                 program.c_str());
    } else {
        for (const char* name : PAGE_FILES) {
            std::string content;
            if (readFile(web + "/" + name, content))
                m_mapFiles[name] = content;
            else
                log.line("web file %s/%s cannot be read", web.c_str(), name); // its pages answer 500
        }
    }
    std::vector<std::string> charts = {program + "/" + CHART_FILE};
    if (!web.empty())
        charts.push_back(web + "/" + CHART_FILE);
#if defined(LBPMX_LAN_CHART_JS)
    charts.push_back(LBPMX_LAN_CHART_JS);
#endif
    std::string chart;
    for (const std::string& path : charts) {
        std::string content;
        if (readFile(path, content)) {
            m_mapFiles[CHART_FILE] = content;
            chart = path;
            break;
        }
    }
    if (chart.empty()) {
        log.line("the chart library %s was not found: pages show numbers without charts", CHART_FILE);
    }
    log.line("web files from %s, charts from %s", web.empty() ? "nowhere" : web.c_str(),
             chart.empty() ? "nowhere" : chart.c_str());
}

bool CWebFiles::isPageFile(const std::string& name)
{
    for (const char* page : PAGE_FILES) {
        if (name == page)
            return true;
    }
    return false;
}

const std::string* CWebFiles::file(const std::string& name) const
{
    auto it = m_mapFiles.find(name);
    return it == m_mapFiles.end() ? nullptr : &it->second;
}

std::string CWebFiles::fill(const std::string& name, const std::map<std::string, std::string>& fields) const
{
    const std::string* text = file(name);
    if (text == nullptr)
        return std::string();
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = text->find("{{", at);
        if (open == std::string::npos)
            break;
        bool raw = text->compare(open, 3, "{{{") == 0;
        std::size_t close = text->find(raw ? "}}}" : "}}", open);
        if (close == std::string::npos)
            break;
        out.append(*text, at, open - at);
        std::size_t from = open + (raw ? 3 : 2);
        auto field = fields.find(text->substr(from, close - from));
        if (field != fields.end())
            out += raw ? field->second : escapeHtml(field->second);
        at = close + (raw ? 3 : 2);
    }
    out.append(*text, at, std::string::npos);
    return out;
}

} // namespace LbPmxLan
