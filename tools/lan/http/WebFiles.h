// The files of the web pages (tools/lan/web: HTML templates, script, style) and the chart
// library, read once at start. The folder is the first of: <program folder>/web (the build
// tree), <program folder>/../share/lbpmx-lan/web (installed, the Windows ZIP too), the source
// folder the program was built from. The chart library (chart.min.js) is the first of:
// <program folder>/chart.min.js (the Windows ZIP), <web folder>/chart.min.js, the file found
// at build time (Debian: /usr/share/javascript/chart.js/chart.min.js).
// Templates hold {{key}} fields, each replaced by a value escaped for HTML and XML, and
// {{{key}}} fields replaced by text that is markup already (rows made from another template).
#ifndef LBPMX_LAN_WEBFILES_H
#define LBPMX_LAN_WEBFILES_H

#include <map>
#include <string>

namespace LbPmxLan {

class CLanLog;

class CWebFiles {
public:
    // Loads every file; logs where they came from, or what is missing.
    void load(CLanLog& log);
    // The file's content; null when it is not one of the pages' files or could not be read.
    const std::string* file(const std::string& name) const;
    // Whether `name` is one of the pages' own files (not the chart library), found or not.
    static bool isPageFile(const std::string& name);
    // The template with its fields filled; empty when the template is missing (check file()).
    std::string fill(const std::string& name, const std::map<std::string, std::string>& fields) const;
    static std::string programFolder();

private:
    std::map<std::string, std::string> m_mapFiles;
};

} // namespace LbPmxLan

#endif
