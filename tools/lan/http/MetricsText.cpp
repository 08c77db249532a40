// The text exposition format (0.0.4) written without a library, for the Windows build: the
// same lines, order and number format as prometheus-cpp's TextSerializer (the tests compare
// the two on Linux): HELP and TYPE per family; a histogram's _count, _sum, then its buckets;
// label values with backslash, double quote and line feed escaped; numbers as an ostream with
// the classic locale and 16 significant digits writes them, infinities as +Inf and -Inf.
#include "tools/lan/http/Metrics.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace LbPmxLan {

const char* const METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

namespace {

constexpr int SIGNIFICANT_DIGITS = 16;

void writeNumber(std::ostream& out, double value)
{
    if (std::isnan(value))
        out << "NaN";
    else if (std::isinf(value))
        out << (value < 0 ? "-Inf" : "+Inf");
    else
        out << value;
}

void writeLabelValue(std::ostream& out, const std::string& value)
{
    for (char c : value) {
        if (c == '\n')
            out << "\\n";
        else if (c == '\\' || c == '"')
            out << '\\' << c;
        else
            out << c;
    }
}

// The name, its labels and an extra label (the bucket's `le`) when `le` is given.
void writeHead(std::ostream& out, const std::string& name, const TMetricLabels& labels, const double* le = nullptr)
{
    out << name;
    if (!labels.empty() || le != nullptr) {
        const char* separator = "{";
        for (const auto& label : labels) {
            out << separator << label.first << "=\"";
            writeLabelValue(out, label.second);
            out << '"';
            separator = ",";
        }
        if (le != nullptr) {
            out << separator << "le=\"";
            writeNumber(out, *le);
            out << '"';
        }
        out << '}';
    }
    out << ' ';
}

const char* typeName(EMetricType type)
{
    return type == EMetricType::Counter ? "counter" : type == EMetricType::Gauge ? "gauge" : "histogram";
}

} // namespace

std::string writeMetricsText(const std::vector<CMetricFamily>& families)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(SIGNIFICANT_DIGITS);
    for (const CMetricFamily& family : families) {
        if (!family.m_strHelp.empty())
            out << "# HELP " << family.m_strName << ' ' << family.m_strHelp << '\n';
        out << "# TYPE " << family.m_strName << ' ' << typeName(family.m_eType) << '\n';
        for (const CMetricSample& sample : family.m_vecSamples) {
            if (family.m_eType != EMetricType::Histogram) {
                writeHead(out, family.m_strName, sample.m_vecLabels);
                writeNumber(out, sample.m_dValue);
                out << '\n';
                continue;
            }
            writeHead(out, family.m_strName + "_count", sample.m_vecLabels);
            out << sample.m_nCount << '\n';
            writeHead(out, family.m_strName + "_sum", sample.m_vecLabels);
            writeNumber(out, sample.m_dValue);
            out << '\n';
            for (const CMetricBucket& bucket : sample.m_vecBuckets) {
                writeHead(out, family.m_strName + "_bucket", sample.m_vecLabels, &bucket.m_dUpper);
                out << bucket.m_nCumulative << '\n';
            }
        }
    }
    return out.str();
}

#if !defined(LBPMX_LAN_PROMETHEUS_CPP)
std::string metricsText(const std::vector<CSensorSnapshot>& sensors, const std::string& version)
{
    return writeMetricsText(metricFamilies(sensors, version));
}
#endif

} // namespace LbPmxLan
