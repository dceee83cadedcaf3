#!/usr/bin/env python3
"""End-to-end benchmark: tnexport --headless against the local demo service over HTTPS.

The demo service serves HTTPS with a certificate of an authority it makes at start-up; every
program measured here trusts that authority through SSL_CERT_FILE, as a user's would trust
the system's. For 1,000, 10,000 and 50,000 nodes over 8 subscriptions it measures, in one run:
  floor   curl downloading the same answers (token, service list, node lists)
  naive   bench/naive_export.py, the same job in Python with PyYAML's libyaml dumper
  inline  build/tnexport --headless --output-format inline
  mrs     build/tnexport --headless --output-format mrs
and prints wall time (the best of the runs, taken in turns), CPU time and peak memory of
each, with the ratios against naive.

usage: bench/e2e.py [--build build] [--sizes 1000,10000,50000] [--repeat 3]
"""
import argparse
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "demo@example.com", "demo-password"


def wall_time(argv, env=None):
    """Wall time of one run of argv, started straight from here."""
    start = time.perf_counter()
    proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.stderr.write("command failed (%d): %s\n%s\n" % (
            proc.returncode, " ".join(argv), proc.stderr.decode(errors="replace")))
    return wall, proc.returncode


def usage(argv, env=None):
    """(CPU s, peak RSS MiB) of one run of argv, from GNU time: it forks the command from its
    own small process, while a child forked from this Python process would report Python's
    pages as its own peak."""
    report = tempfile.NamedTemporaryFile(prefix="tn-time-", delete=False)
    report.close()
    subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + argv, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report.name) as f:
        user, system, peak_kib = (float(x) for x in f.read().split()[-3:])
    os.unlink(report.name)
    return user + system, peak_kib / 1024.0


def measure(argv, env, repeat):
    """(best wall s, cpu s, peak MiB, exit code): wall time is the best of `repeat` plain runs,
    CPU time and peak memory come from one more run under GNU time."""
    walls = [wall_time(argv, env) for _ in range(repeat)]
    cpu, peak = usage(argv, env)
    return min(w for w, _ in walls), cpu, peak, max(code for _, code in walls)


def measure_in_turns(cmds, env, repeat):
    """measure() for several commands, their runs in turns (a b c a b c ...): the speed of
    this machine drifts by half and more over a minute, and runs taken in blocks would lay
    that drift on the ratios."""
    walls = {name: [] for name in cmds}
    for _ in range(repeat):
        for name, argv in cmds.items():
            walls[name].append(wall_time(argv, env))
    results = {}
    for name, argv in cmds.items():
        cpu, peak = usage(argv, env)
        results[name] = (min(w for w, _ in walls[name]), cpu, peak,
                         max(code for _, code in walls[name]))
    return results


def start_service(build, nodes, tmp, latency_ms=0):
    exe = os.path.join(build, "tools", "demo-service", "demo-service")
    if not os.path.exists(exe):
        exe = os.path.join(build, "demo-service")
    port_file = os.path.join(tmp, "url-%d-%d" % (nodes, latency_ms))
    proc = subprocess.Popen([exe, "--tls", "--port", "0", "--port-file", port_file,
                             "--subscriptions", "8", "--nodes", str(nodes),
                             "--latency-ms", str(latency_ms)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return proc, open(port_file).read().strip(), port_file + ".ca.pem"
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("demo service did not start")


def curl_script(base, ca_file, tmp):
    """A shell script that downloads the same answers with curl, one after another, trusting
    the demo authority named in SSL_CERT_FILE."""
    tls = ssl.create_default_context(cafile=ca_file)
    form = urllib.parse.urlencode({"grant_type": "password", "client_id": "",
                                   "client_secret": "", "username": USER, "password": PASSWORD})
    token = json.load(urllib.request.urlopen(base + "oauth/token", data=form.encode(),
                                             context=tls))["access_token"]
    req = urllib.request.Request(base + "api/service", headers={"Authorization": "Bearer " + token})
    services = json.load(urllib.request.urlopen(req, context=tls))
    if isinstance(services, dict):
        services = next(v for v in services.values() if isinstance(v, list))
    curl = 'curl -s --cacert "$SSL_CERT_FILE" -o /dev/null'
    lines = ["set -e", "%s -d '%s' '%soauth/token'" % (curl, form, base),
             "%s -H 'Authorization: Bearer %s' '%sapi/service'" % (curl, token, base)]
    for s in services:
        ptype = str((s.get("plan") or {}).get("type") or s.get("type") or "").lower()
        seg = "tls" if ptype in ("h2", "tls", "vpn", "http") else "shadowsocks"
        lines.append("%s -H 'Authorization: Bearer %s' '%sapi/%s/%s/' || true"
                     % (curl, token, base, seg, urllib.parse.quote(str(s["id"]), safe="")))
    path = os.path.join(tmp, "floor.sh")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ["sh", path]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--sizes", default="1000,10000,50000")
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tnexport = os.path.join(build, "tnexport")
    tmp = tempfile.mkdtemp(prefix="tn-e2e-")
    rows = []
    try:
        for nodes in [int(s) for s in args.sizes.split(",")]:
            proc, base, ca_file = start_service(build, nodes, tmp)
            try:
                env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"),
                           XDG_DATA_HOME=os.path.join(tmp, "data"), TN_USERNAME=USER,
                           TN_PASSWORD=PASSWORD, SSL_CERT_FILE=ca_file)
                cfg = os.path.join(tmp, "cfg", "tnexport")
                # Every round runs them in this order. Here a tnexport run right after another
                # program took 50-100 ms more than one right after tnexport: its fresh memory
                # cost more to fault in. The inline runs pay that in every round.
                cmds = {
                    "naive": [sys.executable, os.path.join(ROOT, "bench", "naive_export.py"), base,
                              USER, PASSWORD, os.path.join(tmp, "naive.yaml")],
                    "floor": curl_script(base, ca_file, tmp),
                    "inline": [tnexport, "--headless", "--config-dir", cfg, "--base-url", base,
                               "--output-format", "inline", "--out",
                               os.path.join(tmp, "inline.yaml")],
                    "mrs": [tnexport, "--headless", "--config-dir", cfg, "--base-url", base,
                            "--output-format", "mrs", "--out", os.path.join(tmp, "mrs", "c.yaml")],
                }
                rows.append((nodes, measure_in_turns(cmds, env, args.repeat)))
            finally:
                proc.terminate()
                proc.wait()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("%-7s %-7s %9s %9s %10s %12s %12s" % ("nodes", "run", "wall s", "cpu s", "peak MiB",
                                               "wall/naive", "mem/naive"))
    for nodes, results in rows:
        naive = results["naive"]
        for name in ("floor", "naive", "inline", "mrs"):
            wall, cpu, rss, code = results[name]
            print("%-7d %-7s %9.3f %9.3f %10.1f %12.3f %12.3f%s" % (
                nodes, name, wall, cpu, rss, wall / naive[0], rss / naive[2],
                "" if code == 0 else "  (exit %d)" % code))
    # Round trips: every answer of the service takes LATENCY ms. Login, the service list and
    # two waves of four node lists (8 subscriptions, concurrency 4) make four round trips;
    # the traffic counters are read beside the node lists and add none.
    latency = 50
    proc, base, ca_file = start_service(build, 1000, tmp2 := tempfile.mkdtemp(prefix="tn-e2e-"),
                                        latency)
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp2, "cfg"),
                   XDG_DATA_HOME=os.path.join(tmp2, "data"), TN_USERNAME=USER,
                   TN_PASSWORD=PASSWORD, SSL_CERT_FILE=ca_file)
        argv = [tnexport, "--headless", "--config-dir", os.path.join(tmp2, "cfg", "tnexport"),
                "--base-url", base, "--concurrency", "4", "--output-format", "inline",
                "--out", os.path.join(tmp2, "lat.yaml")]
        wall, cpu, rss, code = measure(argv, env, min(args.repeat, 3))
        print("\n%d ms per answer, 8 subscriptions, concurrency 4: wall %.3f s = %.1f round trips "
              "(target 4)%s" % (latency, wall, wall / (latency / 1000.0),
                                "" if code == 0 else "  (exit %d)" % code))
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(tmp2, ignore_errors=True)

    # The targets, judged on this run's own figures.
    print()
    for nodes, results in rows:
        naive, inline = results["naive"], results["inline"]
        wall, mem = inline[0] / naive[0], inline[2] / naive[2]
        if nodes >= 50000:
            print("target %d nodes: wall %.3f x naive (<= 1/15: %s), peak %.3f x naive "
                  "(<= 1/3: %s)" % (nodes, wall, "met" if wall <= 1 / 15 else "NOT met", mem,
                                    "met" if mem <= 1 / 3 else "NOT met"))
        elif nodes <= 1000:
            print("target %d nodes: wall %.3f x naive (<= 1/8: %s)" % (
                nodes, wall, "met" if wall <= 1 / 8 else "NOT met"))


if __name__ == "__main__":
    main()
