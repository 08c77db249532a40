// The page written by prometheus-cpp's core library (Linux): the families, converted to its
// MetricFamily values, through its TextSerializer.
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "tools/lan/http/Metrics.h"

namespace LbPmxLan {

namespace {

prometheus::MetricFamily converted(const CMetricFamily& family)
{
    prometheus::MetricFamily out;
    out.name = family.m_strName;
    out.help = family.m_strHelp;
    out.type = family.m_eType == EMetricType::Counter ? prometheus::MetricType::Counter
        : family.m_eType == EMetricType::Gauge        ? prometheus::MetricType::Gauge
                                                      : prometheus::MetricType::Histogram;
    for (const CMetricSample& sample : family.m_vecSamples) {
        prometheus::ClientMetric metric;
        for (const auto& label : sample.m_vecLabels)
            metric.label.push_back({label.first, label.second});
        metric.counter.value = sample.m_dValue;
        metric.gauge.value = sample.m_dValue;
        metric.histogram.sample_sum = sample.m_dValue;
        metric.histogram.sample_count = sample.m_nCount;
        for (const CMetricBucket& bucket : sample.m_vecBuckets) {
            prometheus::ClientMetric::Bucket b;
            b.upper_bound = bucket.m_dUpper;
            b.cumulative_count = bucket.m_nCumulative;
            metric.histogram.bucket.push_back(b);
        }
        out.metric.push_back(std::move(metric));
    }
    return out;
}

} // namespace

std::string metricsText(const std::vector<CSensorSnapshot>& sensors, const std::string& version)
{
    std::vector<prometheus::MetricFamily> families;
    for (const CMetricFamily& family : metricFamilies(sensors, version))
        families.push_back(converted(family));
    return prometheus::TextSerializer().Serialize(families);
}

} // namespace LbPmxLan
