#!/usr/bin/env python3
"""The local geocoding service's figures, printed as one part of `make bench`.

Usage: geoservice_bench.py SERVICE CONSTANT_SERVER WRITER_BENCH INDEX [--starts N] [--seconds S]
           [--rounds R] [--connections 8,64] [--server-cores 0-3] [--client-cores 4-7]
           [--thread-counts 1,2,4,8]

- resident memory after start (the first answer) and after the load, next to the index's size;
- start to first answer: from just before the program is started to the first full reply;
- load over keep-alive on 127.0.0.1 (wrk, 4 threads, 8 and 64 connections), side by side in
  alternating rounds: the service; the same HTTP layer serving one constant reply; and nginx (from
  Debian) serving, for every request, the very bytes the service answers to it, from files. Two
  loads: a fixed point (the Eiffel Tower, 3 results) and random points over land (uniform over the
  sphere, kept where the index answers). The servers share one set of cores, wrk has its own;
- the reply writer alone, in process (marlet_bench_geoservice_writer);
- with --thread-counts, the service's requests/s at each number of threads on the same cores
  (needs the service's --threads).
Nothing here passes or fails: the goals are printed beside the figures.
"""
import argparse
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED = "/maps/api/geocode/json?latlng=48.85840,2.29450&sensor=false"
LAND_POINTS = 2000
NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, target=FIXED, timeout=2.0):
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


def head_bytes(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
    return len(data.partition(b"\r\n\r\n")[0]) + 4


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def pinned(cores, command):
    return (["taskset", "-c", cores] if cores else []) + command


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


def wrk(port, targets, connections, seconds, cores):
    out = subprocess.run(
        pinned(cores, ["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--latency", "-s",
                       os.path.join(HERE, "geoservice_load.lua"), "http://127.0.0.1:%d/" % port, "--", targets]),
        capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def percentile(name):
        value, unit = re.search(r"\s%s%%\s+([\d.]+)(us|ms|s)" % name, out).groups()
        return float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]

    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, percentile("50"), percentile("99"), int(errors.group(1)) if errors else 0


def spread(values, fmt):
    return "%s (%s to %s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


def cores_of(text):
    return sum(int(b) - int(a) + 1 if "-" in part else 1
               for part in text.split(",") for a, _, b in [part.partition("-")] if part) if text else os.cpu_count()


def default_cores():
    """Servers on four cores and wrk on four others, the last ones of the machine; none when fewer."""
    available = sorted(os.sched_getaffinity(0))
    if len(available) < 8:
        return "", ""
    return ("%d-%d" % (available[-8], available[-5]), "%d-%d" % (available[-4], available[-1]))


def nginx_quoted(text):
    """A body as an nginx string: its parser takes \\ and \\' for \\ and '."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def write_nginx(folder, name, port, workers, replies, from_files):
    """nginx configured plainly for speed: no log, keep-alive without a cap on requests, one
    listening socket per worker (without, the connections crowd onto a few workers). Each reply is
    the one for the request's latlng: from memory (a map, nginx's fastest) or from files (the
    usual way to serve bytes; sendfile off and the files' handles cached, its fastest here)."""
    temp = os.path.join(folder, "temp")
    os.makedirs(temp, exist_ok=True)
    if from_files:
        files = os.path.join(folder, "replies")
        os.makedirs(files, exist_ok=True)
        os.chmod(folder, 0o755)  # the workers run as nobody
        os.chmod(files, 0o755)
        for key, body in replies:
            with open(os.path.join(files, key), "wb") as out:
                out.write(body)
            os.chmod(os.path.join(files, key), 0o644)
        lookup = ""
        serve = """root %s;
            try_files /$arg_latlng =404;""" % files
        caching = """sendfile off;
    open_file_cache max=10000 inactive=600s;
    open_file_cache_valid 600s;"""
    else:
        with open(os.path.join(folder, "replies.map"), "w") as out:
            for key, body in replies:
                out.write("%s %s;\n" % (nginx_quoted(key), nginx_quoted(body.decode())))
        lookup = """map_hash_max_size 16384;
    map $arg_latlng $reply {
        include %s/replies.map;
    }""" % folder
        serve = "return 200 $reply;"
        caching = ""
    config = os.path.join(folder, "nginx-%s.conf" % name)
    with open(config, "w") as out:
        out.write("""worker_processes %(workers)d;
daemon off;
pid %(folder)s/nginx-%(name)s.pid;
error_log %(folder)s/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    server_tokens off;
    tcp_nodelay on;
    etag off;
    keepalive_requests 10000000;
    keepalive_timeout 60s;
    client_body_temp_path %(temp)s;
    proxy_temp_path %(temp)s;
    fastcgi_temp_path %(temp)s;
    uwsgi_temp_path %(temp)s;
    scgi_temp_path %(temp)s;
    %(caching)s
    %(lookup)s
    server {
        listen 127.0.0.1:%(port)d reuseport;
        location = /maps/api/geocode/json {
            default_type "application/json; charset=UTF-8";
            %(serve)s
        }
    }
}
""" % {"workers": workers, "folder": folder, "name": name, "temp": temp, "port": port, "caching": caching,
       "lookup": lookup, "serve": serve})
    return [NGINX, "-p", folder, "-c", config, "-e", os.path.join(folder, "error.log")]


def fetch_all(port, targets):
    """The service's body for every target, over one keep-alive connection."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    bodies = []
    for target in targets:
        connection.request("GET", target)
        response = connection.getresponse()
        bodies.append(response.read())
        if response.status != 200:
            sys.exit("the service answered %d to %s" % (response.status, target))
    connection.close()
    return bodies


def latlng(target):
    return re.search(r"latlng=([^&]*)", target).group(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("service")
    parser.add_argument("constant")
    parser.add_argument("writer")
    parser.add_argument("index")
    parser.add_argument("--starts", type=int, default=15)
    parser.add_argument("--seconds", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--connections", default="8,64")
    server_default, client_default = default_cores()
    parser.add_argument("--server-cores", default=server_default)
    parser.add_argument("--client-cores", default=client_default)
    parser.add_argument("--thread-counts", default="")
    args = parser.parse_args()
    connections = [int(c) for c in args.connections.split(",")]
    threads = min(cores_of(args.server_cores), 4)

    index_bytes = os.path.getsize(args.index)
    print("Local geocoding service (marlet-geocoder)")
    print("=" * 118)
    print("index: %s, %.1f MB" % (os.path.basename(args.index), index_bytes / 1e6))
    work = tempfile.mkdtemp(prefix="geoservice-bench-")

    # Start to first answer, and the memory right after it.
    starts, rss_start = [], []
    for _ in range(args.starts):
        port = free_port()
        process, took = start([args.service, "--index", args.index, "--listen", "127.0.0.1:%d" % port], port)
        starts.append(took * 1000)
        rss_start.append(rss_bytes(process.pid))
        stop(process)

    # The loads' targets, and the service's reply to each as files for nginx.
    land_file = os.path.join(work, "land.txt")
    subprocess.run([args.writer, args.index, "--points", str(LAND_POINTS), land_file], check=True)
    with open(land_file) as f:
        land = f.read().split()
    fixed_file = os.path.join(work, "fixed.txt")
    with open(fixed_file, "w") as f:
        f.write(FIXED + "\n")
    helped = subprocess.run([args.service, "--help"], capture_output=True, text=True).stdout
    has_threads = "--threads" in helped
    port = free_port()
    service_command = pinned(args.server_cores, [args.service, "--index", args.index, "--listen", "127.0.0.1:%d" % port]
                             + (["--threads", str(threads)] if has_threads else []))
    service, _ = start(service_command, port)
    bodies = fetch_all(port, [FIXED] + land)
    # nginx would take a "$" in a reply for one of its variables: such points (if any) are left out.
    kept = [(t, b) for t, b in zip([FIXED] + land, bodies) if b"$" not in b]
    land = [t for t, _ in kept[1:]]
    bodies = [b for _, b in kept]
    with open(land_file, "w") as f:
        f.write("\n".join(land) + "\n")
    with open(os.path.join(work, "fixed.json"), "wb") as f:
        f.write(bodies[0])
    fixed_body = bodies[0]
    constant_port = free_port()
    constant, _ = start(pinned(args.server_cores, [args.constant, os.path.join(work, "fixed.json"),
                                                   str(constant_port), str(threads)]), constant_port)
    servers = [("service", port), ("constant reply, same HTTP layer", constant_port)]
    nginxes = []
    if NGINX:
        keyed = [(latlng(t), b) for t, b in zip([FIXED] + land, bodies)]
        for name, from_files in (("memory", False), ("files", True)):
            nginx_port = free_port()
            process, _ = start(pinned(args.server_cores, write_nginx(work, name, nginx_port, threads, keyed,
                                                                     from_files)), nginx_port)
            nginxes.append(process)
            servers.append(("nginx, the same bytes from %s" % name, nginx_port))
            if not all(get(nginx_port, t) == b for t, b in zip([FIXED] + land, bodies)):
                sys.exit("nginx (%s) does not serve the service's bytes" % name)
    loads = [("fixed point", fixed_file), ("random land", land_file)]

    for _, p in servers:  # warm-up: the index's pages, every server's threads
        for _, targets in loads:
            wrk(p, targets, 64, 1, args.client_cores)
    figures = {}
    for _ in range(args.rounds):
        for load, targets in loads:
            for c in connections:
                for name, p in servers:
                    figures.setdefault((load, c, name), []).append(wrk(p, targets, c, args.seconds, args.client_cores))
    rss_loaded = rss_bytes(service.pid)
    header_service = head_bytes(port, FIXED)
    header_nginx = head_bytes(servers[2][1], FIXED) if nginxes else 0
    for process in [service, constant] + nginxes:
        stop(process)

    print("1. Memory: resident set (VmRSS) of the service")
    print("   after start (first answer), median of %d starts: %s" % (args.starts, spread([r / 1e6 for r in rss_start], "%.1f MB")))
    print("   after the load below: %.1f MB (the index's pages that the load touched)" % (rss_loaded / 1e6))
    print("2. Start to first answer (program started -> first full reply), %d starts: %s" % (args.starts, spread(starts, "%.1f ms")))
    print("3. Load: wrk, 4 threads, keep-alive, %d s a round, %d rounds, the servers alternating; median (min to max)"
          % (args.seconds, args.rounds))
    print("   servers on cores %s (%d threads, nginx %d workers), wrk on cores %s; load average before: %s"
          % (args.server_cores or "any", threads, threads, args.client_cores or "any",
             " ".join(open("/proc/loadavg").read().split()[:3])))
    print("   fixed point: %d bytes a reply; random land: %d points, %d bytes a reply on average; headers: service %d"
          " bytes, nginx %d" % (len(fixed_body), len(land), sum(map(len, bodies[1:])) / len(land), header_service,
                                header_nginx))
    if not nginxes:
        print("   nginx is not installed (scripts/deps.sh bench installs it): its rows are left out")
    for load, _ in loads:
        for c in connections:
            print("   %s, %d connections" % (load, c))
            for name, _ in servers:
                runs = figures[(load, c, name)]
                errors = sum(r[3] for r in runs)
                print("     %-40s requests/s %-26s p50 %-26s p99 %s%s" % (
                    name, spread([r[0] for r in runs], "%.0f"), spread([r[1] for r in runs], "%.3f ms"),
                    spread([r[2] for r in runs], "%.3f ms"), ", %d non-2xx replies" % errors if errors else ""))

    def ratios(load, c, a, b):
        """a's requests/s over b's, round by round: the two ran one after the other."""
        return [x[0] / y[0] for x, y in zip(figures[(load, c, a)], figures[(load, c, b)])]

    if nginxes:
        print("   requests/s as a share of nginx's, each round's pair (same cores, one after the other): median (min to max)")
        for nginx_name, _ in servers[2:]:
            print("     against %s" % nginx_name)
            for load, _ in loads:
                for c in connections:
                    print("       %-26s service %-22s constant reply %s" % (
                        "%s, %d connections" % (load, c), spread(ratios(load, c, "service", nginx_name), "%.2fx"),
                        spread(ratios(load, c, servers[1][0], nginx_name), "%.2fx")))
    sys.stdout.flush()

    # The writer alone, in process.
    subprocess.run(pinned(args.server_cores.split("-")[0].split(",")[0] if args.server_cores else "",
                          [args.writer, args.index]), check=True)

    # Threads: the service at each count on the same cores (needs its --threads).
    thread_counts = [int(t) for t in args.thread_counts.split(",") if t]
    if thread_counts and not has_threads:
        print("6. Threads: this service has no --threads; left out")
    elif thread_counts:
        print("6. Threads: the service's requests/s at 64 connections on cores %s, %d s a round, median of %d rounds"
              % (args.server_cores or "any", args.seconds, args.rounds))
        for t in thread_counts:
            p = free_port()
            process, _ = start(pinned(args.server_cores, [args.service, "--index", args.index, "--listen",
                                                          "127.0.0.1:%d" % p, "--threads", str(t)]), p)
            for _, targets in loads:
                wrk(p, targets, 64, 1, args.client_cores)
            line = []
            for load, targets in loads:
                runs = [wrk(p, targets, 64, args.seconds, args.client_cores) for _ in range(args.rounds)]
                line.append("%s %s" % (load, spread([r[0] for r in runs], "%.0f")))
            stop(process)
            print("   %2d threads: %s" % (t, "   ".join(line)))
    shutil.rmtree(work, ignore_errors=True)

    print()
    print("Goals (local geocoding service)")
    ours = figures[("random land", connections[0], "service")]
    floor = figures[("random land", connections[0], servers[1][0])]
    share = statistics.median([r[0] for r in ours]) / statistics.median([r[0] for r in floor])
    goals = [
        ("resident memory after start", "%.1f MB" % (statistics.median(rss_start) / 1e6),
         "<= %.1f MB (2x the index)" % (2 * index_bytes / 1e6), statistics.median(rss_start) <= 2 * index_bytes),
        ("start to first answer", "%.1f ms" % statistics.median(starts), "<= 150 ms", statistics.median(starts) <= 150),
        ("requests/s, share of the constant server (land, %d)" % connections[0], "%.0f%%" % (100 * share), ">= 50%",
         share >= 0.5),
        ("p99 latency over keep-alive (land, %d)" % connections[0], "%.3f ms" % statistics.median([r[2] for r in ours]),
         "< 2 ms", statistics.median([r[2] for r in ours]) < 2),
    ]
    for nginx_name, _ in servers[2:]:
        for load, _ in loads:
            r = statistics.median(ratios(load, max(connections), "service", nginx_name))
            goals.append(("requests/s against %s (%s, %d)" % (nginx_name.split(",")[0] + " " + nginx_name.split()[-1],
                                                              load, max(connections)), "%.2fx" % r, ">= 0.8x", r >= 0.8))
    for what, value, goal, met in goals:
        print("   %-50s %-12s goal %-28s %s" % (what, value, goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    main()
