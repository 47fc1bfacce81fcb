#!/usr/bin/env python3
"""The bulk lookup's figures (`marlet-geocoder lookup`), printed as one part of `make bench`.

Usage: bulk_bench.py GEOCODER POINTS FLOOR INDEX WORKDIR [--rows N] [--rounds R] [--small N]

- a file of N random land points (id,lat,lon; 10 million by default), made once by POINTS and
  kept in WORKDIR;
- the command on one thread and on 4 (and on every core), output to a file, next to two floors
  on one thread: the bytes copied, and the same CSV read and written back by the command's own
  parser and writer with no lookup; rows per second and peak resident memory, the median of R
  rounds with the range;
- in the same run, on the file's first 10,000 rows: geopy's GoogleV3 against the running local
  service (one request a row, the code written with Python's csv module), Python's csv module
  reading and writing the same file, and the command on it; Python's csv module on the whole
  file too.
The index and the points are read once first, so that both are in the page cache. Nothing here
passes or fails: the goals are printed beside the figures.
"""
import argparse
import csv
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def timed(command):
    """Runs a command, its standard error to /dev/null; gives its wall time in seconds and its peak
    resident memory in bytes, as GNU time reads it (a child forked from this process would count
    this process's memory in its peak)."""
    with tempfile.NamedTemporaryFile("r") as report:
        started = time.monotonic()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, stderr=subprocess.DEVNULL,
                       check=True)
        seconds = time.monotonic() - started
        return seconds, int(report.read().split()[-1]) * 1024


def rounds(command, count):
    runs = [timed(command) for _ in range(count)]
    return [r[0] for r in runs], max(r[1] for r in runs)


def rate(rows, seconds):
    """Median rows per second and the range, over the rounds."""
    rates = sorted(rows / s for s in seconds)
    return statistics.median(rates), rates[0], rates[-1]


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def python_csv(source, target):
    """Python's csv module reading a file and writing it back: rows per second."""
    started = time.monotonic()
    rows = 0
    with open(source, newline="") as inp, open(target, "w", newline="") as out:
        writer = csv.writer(out)
        for row in csv.reader(inp):
            writer.writerow(row)
            rows += 1
    return rows / (time.monotonic() - started)


def geopy_rows(geocoder, source, target):
    """geopy's GoogleV3 against the local service, a request a row: rows per second."""
    from geopy.geocoders import GoogleV3

    port_line = geocoder.stdout.readline()
    port = int(re.search(r":(\d+)\s*$", port_line).group(1))
    client = GoogleV3(api_key="unused", domain="127.0.0.1:%d" % port, scheme="http", timeout=10)
    started = time.monotonic()
    rows = 0
    with open(source, newline="") as inp, open(target, "w", newline="") as out:
        reader = csv.reader(inp)
        writer = csv.writer(out)
        writer.writerow(next(reader) + ["postal_code"])
        for row in reader:
            location = client.reverse((row[1], row[2]), exactly_one=True)
            code = location.raw["address_components"][0]["long_name"] if location else ""
            writer.writerow(row + [code])
            rows += 1
    return rows / (time.monotonic() - started)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("geocoder")
    parser.add_argument("points")
    parser.add_argument("floor")
    parser.add_argument("index")
    parser.add_argument("workdir")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--small", type=int, default=10_000)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    points = os.path.join(args.workdir, "points-%d.csv" % args.rows)
    out = os.path.join(args.workdir, "out.csv")
    small = os.path.join(args.workdir, "points-%d.csv" % args.small)
    if not os.path.exists(points):
        print("bulk: making %d random land points (once)" % args.rows, file=sys.stderr)
        subprocess.run([args.points, args.index, str(args.rows), points + ".part"], check=True)
        os.replace(points + ".part", points)
    with open(points) as inp, open(small, "w") as head:
        for _ in range(args.small + 1):
            head.write(inp.readline())
    warm(args.index)
    warm(points)
    index_mb = os.path.getsize(args.index) / 1e6
    n = args.rows
    print("bulk lookup: %d random land points (%.0f MB), index %.0f MB, %s" %
          (n, os.path.getsize(points) / 1e6, index_mb, load()))

    lookup = [args.geocoder, "lookup", "--index", args.index]
    cores = os.cpu_count()
    figures = {}
    for name, command in [
        ("floor: bytes copied", [args.floor, "copy", points, out]),
        ("floor: CSV read and written, no lookup", [args.floor, "csv", points, out]),
        ("lookup, 1 thread", lookup + ["--threads", "1", "-o", out, points]),
        ("lookup, 4 threads", lookup + ["--threads", "4", "-o", out, points]),
        ("lookup, %d threads (every core)" % cores, lookup + ["-o", out, points]),
    ]:
        seconds, peak = rounds(command, args.rounds)
        median, low, high = rate(n, seconds)
        figures[name] = (median, peak)
        print("  %-42s %10.0f rows/s (%.0f-%.0f), %5.2f s, peak RSS %4.0f MB" %
              (name, median, low, high, statistics.median(seconds), peak / 1e6))
    one = figures["lookup, 1 thread"][0]
    four = figures["lookup, 4 threads"][0]
    peak = max(figures[k][1] for k in figures if k.startswith("lookup"))
    print("  goals: 1 thread >= 500,000 rows/s: %.0f; 4 threads >= 3x 1 thread: %.2fx; "
          "peak RSS <= index + 64 MB (%.0f MB): %.0f MB" % (one, four / one, index_mb + 64, peak / 1e6))

    rows_small = args.small
    service = subprocess.Popen([args.geocoder, "--index", args.index, "--listen", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        geopy_rate = geopy_rows(service, small, out)
    finally:
        service.terminate()
        service.wait(timeout=10)
    csv_small = statistics.median(python_csv(small, out) for _ in range(args.rounds))
    seconds, _ = rounds(lookup + ["--threads", "1", "-o", out, small], args.rounds)
    command_small = rate(rows_small, seconds)[0]
    seconds, _ = rounds(lookup + ["-o", out, small], args.rounds)
    command_small_all = rate(rows_small, seconds)[0]
    csv_all = python_csv(points, out)
    print("  on %d rows: geopy GoogleV3 on the local service %.0f rows/s; Python csv read and write %.0f rows/s; "
          "the command %.0f rows/s on 1 thread, %.0f on every core (start and index included)" %
          (rows_small, geopy_rate, csv_small, command_small, command_small_all))
    print("  on %d rows: Python csv read and write %.0f rows/s; the command %.1fx that on 1 thread, %.1fx on 4; "
          "geopy %.0fx slower than the command on 1 thread" %
          (n, csv_all, one / csv_all, four / csv_all, one / geopy_rate))
    print("  after the run: %s" % load())
    os.remove(out)


if __name__ == "__main__":
    main()
