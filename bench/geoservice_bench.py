#!/usr/bin/env python3
"""The local geocoding service's figures, printed as one part of `make bench`.

Usage: geoservice_bench.py SERVICE CONSTANT_SERVER INDEX [--starts N] [--seconds S] [--rounds R]

- resident memory after start (the first answer) and after the load, next to the index's size;
- start to first answer: from just before the program is started to the first full reply;
- throughput and latency over keep-alive from 8 connections (wrk, 4 threads) on 127.0.0.1, the
  service next to the same HTTP layer serving one constant reply (the service's own reply for a
  point in Paris), in alternating rounds.
Nothing here passes or fails: the goals are printed beside the figures.
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = "/maps/api/geocode/json?latlng=48.8584,2.2945&sensor=false"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, target=QUERY, timeout=2.0):
    """One GET on a new connection: the body, or None when nothing answers yet."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    return body if head.startswith(b"HTTP/1.1 200") else None


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def start(command, port):
    """Starts a server and waits for its first answer; gives the process and the time it took."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        if get(port, timeout=1.0) is not None:
            return process, time.monotonic() - started
        if process.poll() is not None:
            sys.exit("%s ended with status %d" % (command[0], process.returncode))
        time.sleep(0.0005)


def stop(process):
    process.terminate()
    process.wait(timeout=10)


def wrk(port, seconds):
    out = subprocess.run(
        ["wrk", "-t4", "-c8", "-d%ds" % seconds, "--latency", "-s", os.path.join(HERE, "geoservice_load.lua"),
         "http://127.0.0.1:%d/" % port], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out).groups()
    p99 = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    value, unit = re.search(r"\s50%\s+([\d.]+)(us|ms|s)", out).groups()
    p50 = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, p50, p99, int(errors.group(1)) if errors else 0


def spread(values, fmt):
    return "%s (%s to %s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("service")
    parser.add_argument("constant")
    parser.add_argument("index")
    parser.add_argument("--starts", type=int, default=15)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    index_bytes = os.path.getsize(args.index)
    print("Local geocoding service (marlet-geocoder)")
    print("=" * 118)
    print("index: %s, %.1f MB" % (os.path.basename(args.index), index_bytes / 1e6))

    # Start to first answer, and the memory right after it.
    starts, rss_start = [], []
    for _ in range(args.starts):
        port = free_port()
        process, took = start([args.service, "--index", args.index, "--listen", "127.0.0.1:%d" % port], port)
        starts.append(took * 1000)
        rss_start.append(rss_bytes(process.pid))
        stop(process)

    # Load: the service and the constant server in alternating rounds.
    port = free_port()
    service, _ = start([args.service, "--index", args.index, "--listen", "127.0.0.1:%d" % port], port)
    body = get(port)
    with tempfile.NamedTemporaryFile(prefix="geoservice-reply-", delete=False) as reply:
        reply.write(body)
    constant_port = free_port()
    constant, _ = start([args.constant, reply.name, str(constant_port)], constant_port)
    wrk(port, 1)  # warm-up: the index's pages, both servers' threads
    wrk(constant_port, 1)
    ours, floor = [], []
    for _ in range(args.rounds):
        ours.append(wrk(port, args.seconds))
        floor.append(wrk(constant_port, args.seconds))
    rss_loaded = rss_bytes(service.pid)
    stop(service)
    stop(constant)
    os.unlink(reply.name)

    print("1. Memory: resident set (VmRSS) of the service")
    print("   after start (first answer), median of %d starts: %s" % (args.starts, spread([r / 1e6 for r in rss_start], "%.1f MB")))
    print("   after the load below: %.1f MB (the index's pages that the load touched)" % (rss_loaded / 1e6))
    print("2. Start to first answer (program started -> first full reply), %d starts: %s" % (args.starts, spread(starts, "%.1f ms")))
    print("3. Load: wrk, 4 threads, 8 keep-alive connections, %d s a round, %d rounds alternating; median (min to max)" % (args.seconds, args.rounds))
    print("   reply: %d bytes (the service's answer for a point in Paris; the constant server sends it every time)" % len(body))
    for name, runs in (("service (points near 20 cities)", ours), ("constant reply, same HTTP layer", floor)):
        print("   %-34s requests/s %-30s p50 %-26s p99 %s%s" % (
            name, spread([r[0] for r in runs], "%.0f"), spread([r[1] for r in runs], "%.3f ms"),
            spread([r[2] for r in runs], "%.3f ms"),
            "" if not sum(r[3] for r in runs) else ", %d non-2xx replies" % sum(r[3] for r in runs)))
    share = statistics.median([r[0] for r in ours]) / statistics.median([r[0] for r in floor])
    print()
    print("Goals (local geocoding service)")
    goals = [
        ("resident memory after start", "%.1f MB" % (statistics.median(rss_start) / 1e6),
         "<= %.1f MB (2x the index)" % (2 * index_bytes / 1e6), statistics.median(rss_start) <= 2 * index_bytes),
        ("start to first answer", "%.1f ms" % statistics.median(starts), "<= 150 ms", statistics.median(starts) <= 150),
        ("requests/s, share of the constant server", "%.0f%%" % (100 * share), ">= 50%", share >= 0.5),
        ("p99 latency over keep-alive", "%.3f ms" % statistics.median([r[2] for r in ours]), "< 2 ms",
         statistics.median([r[2] for r in ours]) < 2),
    ]
    for what, value, goal, met in goals:
        print("   %-44s %-12s goal %-28s %s" % (what, value, goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    main()
