#!/usr/bin/env python3
"""Prints the table of one benchmark run (Google Benchmark's JSON output, several repetitions):
each operation's median wall time and CPU time of all the process's threads, both also divided
by the three-thread ring of the same run, its allocations and context switches, its targets and
whether the medians meet them.

usage: report.py RESULT.json TITLE
"""
import json
import re
import statistics
import sys

# An operation's targets: (figure, limit) pairs, all of them upper bounds except "scaling".
# Figures: time (x ring), cpu (x ring), us (median wall time), allocs (per operation).
ROWS = [
    ("semaphore ping-pong (baseline)", "BM_SemaphorePingPong", []),
    ("three-thread ring (baseline)", "BM_Ring", []),
    ("thread start + join (baseline)", "BM_ThreadStartJoin", []),
    ("thread start (baseline)", "BM_ThreadStart", []),
    ("acknowledged write", "BM_AcknowledgedWrite", [("time", 1.1), ("cpu", 1.2), ("allocs", 5)]),
    ("*IDN? query", "BM_IdnQuery", [("time", 1.25), ("cpu", 1.35), ("allocs", 8)]),
    ("trigger + FETCh? + read", "BM_TriggerFetchRead", [("time", 1.4), ("cpu", 1.5)]),
    ("1024-point binary trace", "BM_Trace1024", [("time", 1.6)]),
    ("viReadSTB", "BM_ReadSTB", [("us", 0.25), ("allocs", 0)]),
    ("open a sensor session", "BM_OpenSession", []),
    ("cycle with SRQ handler", "BM_SrqCycle", []),
]
GOAL_TEXT = {"time": "time ≤ %s × ring", "cpu": "CPU ≤ %s × ring", "us": "≤ %s µs", "allocs": "≤ %s allocs"}
SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(paths):
    """Samples per benchmark over the runs in paths, keyed by its name without the timing suffixes."""
    runs = {}
    benchmarks = [b for path in paths for b in json.load(open(path))["benchmarks"]]
    for b in benchmarks:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/(process_time|real_time|iterations:\d+)", "", b["run_name"])
        scale = SCALE[b["time_unit"]]
        r = runs.setdefault(name, {})
        r.setdefault("us", []).append(b["real_time"] * scale)
        r.setdefault("cpu_us", []).append(b["cpu_time"] * scale)
        for key in ("allocs", "switches", "items_per_second", "fd_growth", "rss_growth_kib", "queries_per_interval"):
            if key in b:
                r.setdefault(key, []).append(b[key])
    return runs


def fmt(value, form="%.2f"):
    return "–" if value is None else form % value


def main():
    runs = load(sys.argv[1:-1])

    def med(name, key):
        values = runs.get(name, {}).get(key, [])
        return statistics.median(values) if values else None

    ring, ring_cpu = med("BM_Ring", "us"), med("BM_Ring", "cpu_us")
    print("%s: medians of %s run(s); × ring = the operation over the three-thread ring of the same run,"
          % (sys.argv[-1], max((len(r.get("us", [])) for r in runs.values()), default=0)))
    print("wall time to wall time and CPU (all threads) to CPU")
    print()
    print("| operation | µs | × ring | CPU µs | CPU × ring | allocs/op | switches/op | target | met |")
    print("|---|---:|---:|---:|---:|---:|---:|---|---|")
    for label, name, targets in ROWS:
        us, cpu = med(name, "us"), med(name, "cpu_us")
        figures = {
            "us": us,
            "time": us / ring if us is not None and ring else None,
            "cpu": cpu / ring_cpu if cpu is not None and ring_cpu else None,
            "allocs": med(name, "allocs"),
        }
        goal = ", ".join(GOAL_TEXT[kind] % limit for kind, limit in targets)
        met = ""
        if targets:
            if any(figures[kind] is None for kind, _ in targets):
                met = "–"
            else:
                met = "yes" if all(figures[kind] <= limit + 1e-9 for kind, limit in targets) else "no"
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s |"
              % (label, fmt(us), fmt(figures["time"]), fmt(cpu), fmt(figures["cpu"]),
                 fmt(figures["allocs"], "%.1f"), fmt(med(name, "switches"), "%.1f"), goal, met))
    # What opening a session needs besides starting its event worker.
    opening, start = med("BM_OpenSession", "us"), med("BM_ThreadStart", "us")
    if opening is not None and start is not None and ring:
        besides = (opening - start) / ring
        print("| open a session − thread start | %s | %s | | | | | time ≤ 1.5 × ring | %s |"
              % (fmt(opening - start), fmt(besides), "yes" if besides <= 1.5 + 1e-9 else "no"))

    def scaling(prefix):
        one, many = med(prefix + "/threads:1", "items_per_second"), med(prefix + "/threads:4", "items_per_second")
        return many / one if one and many else None

    writes, pairs = scaling("BM_WritesOnSensors"), scaling("BM_SemaphorePairs")
    print("| 4 threads on 4 sensors vs 1 (throughput) | | %s | | | | | ≥ 1.8 × one thread | %s |"
          % (fmt(writes), "–" if writes is None else ("yes" if writes >= 1.8 else "no")))
    print("| 4 semaphore pairs vs 1 (baseline) | | %s | | | | | | |" % fmt(pairs))
    if "BM_Vxi11Query" in runs or "BM_RawSocketQuery" in runs or "BM_HislipQuery" in runs:
        gateway(runs, med)


def gateway(runs, med):
    """The LAN gateway's table: each query over the network against the local query plus
    loopback TCP round trips of the same sizes, all of the same run."""
    local = med("BM_LocalQuery", "us")
    print()
    print("LAN gateway (*IDN? through its network protocols; TCP = loopback round trip of the same sizes)")
    print()
    print("| operation | µs | (µs − local query) / TCP | target | met |")
    print("|---|---:|---:|---|---|")
    print("| local viQueryf *IDN? (baseline) | %s | | | |" % fmt(local))
    for label, tcp_name, name, limit in [
            # A VXI-11 query is two RPCs (write, then read): its floor is two round trips.
            ("VXI-11 *IDN?", "BM_TcpRoundTrip/72/76", "BM_Vxi11Query", 2.2),
            ("raw socket *IDN?", "BM_TcpRoundTrip/6/35", "BM_RawSocketQuery", 1.25),
            ("HiSLIP *IDN?", "BM_TcpRoundTrip/22/50", "BM_HislipQuery", 1.25)]:
        tcp, us = med(tcp_name, "us"), med(name, "us")
        sizes = tcp_name.split("/")[1:]
        print("| TCP round trip %s → %s bytes (baseline) | %s | | | |" % (sizes[0], sizes[1], fmt(tcp)))
        extra = (us - local) / tcp if None not in (us, local, tcp) and tcp else None
        print("| %s | %s | %s | ≤ local query + %s TCP | %s |"
              % (label, fmt(us), fmt(extra), limit, "–" if extra is None else "yes" if extra <= limit else "no"))
    for label, name in [("clients", "BM_GatewayClients"), ("HiSLIP sessions", "BM_HislipClients")]:
        one = med(name + "/threads:1", "items_per_second")
        for clients in (2, 8):
            many = med("%s/threads:%d" % (name, clients), "items_per_second")
            ratio = many / one if one and many else None
            target = "≥ 1.8 × one client" if clients == 8 else ""
            met = "" if clients != 8 else "–" if ratio is None else "yes" if ratio >= 1.8 else "no"
            print("| %d %s on two sensors vs 1 (queries/s) | %s | × %s | %s | %s |"
                  % (clients, label, fmt(many / 1e3 if many else None, "%.1f k/s"), fmt(ratio), target, met))
    # The web viewer: one sensor measurement per poll interval however many pages stream; one
    # poll in flight when the count starts can add 1 to the 5 x 4 readings counted.
    for pages in (1, 20):
        per = med("BM_WebStreams/%d" % pages, "queries_per_interval")
        print("| %d web page stream(s) on one sensor: sensor queries per poll interval | %s | | ≤ 1.05 | %s |"
              % (pages, fmt(per), "–" if per is None else "yes" if per <= 1.05 else "no"))
    # Flat means flat in every run: the largest growth of all repetitions is shown.
    cycles = runs.get("BM_ConnectCycles", {})
    rss, fds = cycles.get("rss_growth_kib"), cycles.get("fd_growth")
    rss_max, fds_max = (max(rss) if rss else None), (max(fds) if fds else None)
    print("| connect-query-disconnect cycle | %s | | | |" % fmt(med("BM_ConnectCycles", "us")))
    print("| gateway RSS growth over the cycles, KiB (largest of the runs) | %s | | ≤ 1024 KiB | %s |"
          % (fmt(rss_max, "%.0f"), "–" if rss_max is None else "yes" if rss_max <= 1024 else "no"))
    print("| gateway descriptors growth over the cycles (largest of the runs) | %s | | 0 | %s |"
          % (fmt(fds_max, "%.0f"), "–" if fds_max is None else "yes" if fds_max <= 0 else "no"))
    cycles = runs.get("BM_HislipConnectCycles", {})
    rss, fds = cycles.get("rss_growth_kib"), cycles.get("fd_growth")
    rss_max, fds_max = (max(rss) if rss else None), (max(fds) if fds else None)
    print("| HiSLIP connect-query-disconnect cycle | %s | | | |" % fmt(med("BM_HislipConnectCycles", "us")))
    print("| gateway RSS growth over the HiSLIP cycles, KiB (largest of the runs) | %s | | ≤ 1024 KiB | %s |"
          % (fmt(rss_max, "%.0f"), "–" if rss_max is None else "yes" if rss_max <= 1024 else "no"))
    print("| gateway descriptors growth over the HiSLIP cycles (largest of the runs) | %s | | 0 | %s |"
          % (fmt(fds_max, "%.0f"), "–" if fds_max is None else "yes" if fds_max <= 0 else "no"))


if __name__ == "__main__":
    main()
