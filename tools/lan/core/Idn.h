// The fields of a sensor's *IDN? answer ("maker,model,serial,firmware"), as the pages, the
// metrics and the announcements show them. A pure function: safe from any thread.
#ifndef LBPMX_LAN_IDN_H
#define LBPMX_LAN_IDN_H

#include <string>

namespace LbPmxLan {

// Field `field` of a comma-separated *IDN? answer (0 maker, 1 model, 2 serial, 3 firmware) as it
// stands, blanks included; empty when the answer has fewer fields.
std::string idnField(const std::string& idn, int field);

} // namespace LbPmxLan

#endif
