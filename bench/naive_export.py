#!/usr/bin/env python3
"""A naive export of the same job, as a reference for the end-to-end benchmark.

Logs in, lists the services, fetches each node list one after another, json.load()s it,
builds the same proxies and groups as tnexport's "inline" format, dumps them with PyYAML's
libyaml dumper and writes the file. Standard library plus python3-yaml only.

usage: naive_export.py BASE_URL USERNAME PASSWORD OUT
"""
import json
import sys
import urllib.parse
import urllib.request

import yaml

try:
    Dumper = yaml.CSafeDumper
except AttributeError:  # pragma: no cover
    Dumper = yaml.SafeDumper

HEADERS = {"Accept": "application/json", "X-Client-Version": "1.0.3", "User-Agent": "naive/0.1"}


def request(url, data=None, token=None):
    headers = dict(HEADERS)
    if token:
        headers["Authorization"] = "Bearer " + token
    if data is not None:
        data = urllib.parse.urlencode(data).encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    with urllib.request.urlopen(urllib.request.Request(url, data=data, headers=headers)) as r:
        return json.load(r)


def main():
    base, user, password, out = sys.argv[1:5]
    base = base.rstrip("/") + "/"
    token = request(base + "oauth/token", {
        "grant_type": "password", "client_id": "", "client_secret": "",
        "username": user, "password": password})["access_token"]
    services = request(base + "api/service", token=token)
    if isinstance(services, dict):
        services = next(v for v in services.values() if isinstance(v, list))
    proxies, names, seen = [], set(), set()
    for svc in services:
        plan = svc.get("plan") or {}
        ptype = str(plan.get("type") or svc.get("type") or "").lower()
        seg = "tls" if ptype in ("h2", "tls", "vpn", "http") else "shadowsocks"
        try:
            nodes = request(base + "api/%s/%s/" % (seg, urllib.parse.quote(str(svc["id"]), safe="")),
                            token=token)
        except Exception:
            continue
        if isinstance(nodes, dict):
            nodes = nodes.get("nodes", [])
        for n in nodes:
            if not isinstance(n, dict) or not n.get("hostname") or not n.get("password"):
                continue
            tls = seg == "tls"
            key = n.get("uniqueid") or (n["hostname"], n.get("port"), n["password"])
            if key in seen:
                continue
            seen.add(key)
            name = str(n.get("alias") or "%s:%s" % (n["hostname"], n.get("port")))
            base_name, i = name, 1
            while name in names:
                i += 1
                name = "%s (%d)" % (base_name, i)
            names.add(name)
            if tls:
                proxies.append({"name": name, "type": "http", "server": n["hostname"],
                                "port": int(n.get("port") or 443), "password": n["password"],
                                "username": n.get("username", ""), "tls": True,
                                "sni": n.get("sni") or n["hostname"], "network": "h2",
                                "alpn": ["h2", "http/1.1"], "tfo": True,
                                "skip-cert-verify": False})
            else:
                proxies.append({"name": name, "type": "ss", "server": n["hostname"],
                                "port": int(n.get("port") or 0), "cipher": n.get("encryption"),
                                "password": n["password"], "udp": True})
    all_names = [p["name"] for p in proxies]
    config = {
        "mixed-port": 7890, "allow-lan": False, "bind-address": "127.0.0.1", "mode": "rule",
        "log-level": "info", "ipv6": False, "unified-delay": True, "tcp-concurrent": True,
        "proxies": proxies,
        "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": all_names}],
        "rules": ["MATCH,Proxy"],
    }
    with open(out, "w", encoding="utf-8") as f:
        yaml.dump(config, f, Dumper=Dumper, allow_unicode=True, sort_keys=False,
                  default_flow_style=False)


if __name__ == "__main__":
    main()
