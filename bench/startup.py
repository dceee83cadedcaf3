#!/usr/bin/env python3
"""Start-up figures: what one process of tnexport costs before and around its real work.

Beside a bare process (/bin/true: exec, the C library, exit) it times
  tnexport --version                      loading and relocating the program and its libraries
  tnexport --headless, 1,000 nodes inline  one whole export against the local demo service,
                                          over HTTPS (its authority trusted via SSL_CERT_FILE)
and prints the best and the median wall time of N runs, the best CPU time (user + system,
less sensitive to a busy machine), and the number of shared libraries the program loads.
Every run is started straight from here (posix_spawn), its output thrown away.

usage: bench/startup.py [--build build] [--runs 30] [--nodes 1000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

USER, PASSWORD = "demo@example.com", "demo-password"


def timed_runs(argv, env, runs):
    """(best wall ms, median wall ms, best CPU ms, worst exit status) of `runs` runs."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    walls, cpus, worst = [], [], 0
    try:
        for _ in range(runs):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, env, file_actions=[
                (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
            _, status, usage = os.wait4(pid, 0)
            walls.append((time.perf_counter() - start) * 1000.0)
            cpus.append((usage.ru_utime + usage.ru_stime) * 1000.0)
            worst = max(worst, os.waitstatus_to_exitcode(status))
    finally:
        os.close(devnull)
    return min(walls), statistics.median(walls), min(cpus), worst


def loaded_libraries(exe):
    """How many shared objects the dynamic loader maps for `exe` (what ldd lists)."""
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([exe], env=env, capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if "=>" in line or line.strip().startswith("/"))


def start_service(build, nodes, tmp):
    exe = os.path.join(build, "demo-service")
    port_file = os.path.join(tmp, "url")
    proc = subprocess.Popen([exe, "--tls", "--port", "0", "--port-file", port_file,
                             "--subscriptions", "8",
                             "--nodes", str(nodes)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file):
            with open(port_file) as f:
                url = f.read().strip()
            if url:
                return proc, url, port_file + ".ca.pem"
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("demo service did not start")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--nodes", type=int, default=1000)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tnexport = os.path.join(build, "tnexport")
    bare = shutil.which("true") or "/bin/true"

    tmp = tempfile.mkdtemp(prefix="tn-startup-")
    proc, base, ca_file = start_service(build, args.nodes, tmp)
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), TN_USERNAME=USER,
                   TN_PASSWORD=PASSWORD, SSL_CERT_FILE=ca_file)
        export = [tnexport, "--headless", "--config-dir", os.path.join(tmp, "cfg", "tnexport"),
                  "--base-url", base, "--output-format", "inline", "--out",
                  os.path.join(tmp, "out.yaml")]
        rows = [("bare process (true)", [bare]),
                ("tnexport --version", [tnexport, "--version"]),
                ("export, %d nodes inline" % args.nodes, export)]
        print("%-28s %10s %10s %10s" % ("start-up, best of %d" % args.runs, "wall ms",
                                        "median ms", "cpu ms"))
        for name, argv in rows:
            best, median, cpu, code = timed_runs(argv, env, args.runs)
            print("%-28s %10.1f %10.1f %10.1f%s" % (name, best, median, cpu,
                                                    "" if code == 0 else "  (exit %d)" % code))
        print("shared libraries loaded by tnexport: %d" % loaded_libraries(tnexport))
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
