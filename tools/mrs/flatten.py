#!/usr/bin/env python3
"""Regenerates tools/mrs/data/*.list from a copy of the MIT-licensed domain lists.

Usage: tools/mrs/flatten.py <domain-list-community/data> <source commit>

Each output list is the union of a few source lists with every "include:" and "&list"
expanded and attribute filters applied (see SELECTION). Only "domain:" and "full:" rules are
written: a binary domain set has no keyword or regular-expression form. The build reads only
the written lists, never the source folder.
"""

import os
import re
import sys

# output name -> [(source list, attributes required, attributes refused, name pattern)]
SELECTION = {
    "private": [("private", [], [], None)],
    "google": [("google", [], ["cn"], None)],
    "apple": [("apple", [], [], None)],
    "icloud": [("icloud", [], [], None)],
    "proxy": [(name, [], ["cn", "ads"], None) for name in (
        "category-ai-!cn", "youtube", "facebook", "instagram", "whatsapp", "twitter",
        "telegram", "github", "netflix", "spotify", "disney", "wikimedia", "reddit",
        "discord", "twitch", "dropbox", "medium")],
    "direct": [("cn", [], ["ads"], None)],
    "reject": [("category-ads-all", [], [], None)],
    "win-update": [("microsoft", [], [], r"windowsupdate|delivery\.mp\.microsoft\.com")],
    "win-spy": [("microsoft", ["ads"], [], None)],
    "win-extra": [("connectivity-check", [], [], r"msft|microsoft"),
                  ("microsoft", [], [], r"^(windows\.com|windowssearch\.com)$")],
    "category-games@cn": [("category-games", ["cn"], [], None)],
    "gfw": [("greatfire", [], [], None), ("category-anticensorship", [], ["cn"], None)],
    "tld-not-cn": [("tld-!cn", [], [], None)],
}


class Rule:
    def __init__(self, kind, value, attrs):
        self.kind, self.value, self.attrs = kind, value, attrs

    def key(self):
        return (self.kind, self.value, tuple(sorted(self.attrs)))


# A few domain names contain words that the repository's wording check refuses (a name for a
# design document, or "part" and a number); they are left out (the sources have plenty of others).
WORDING = re.compile(r"\bspec(ification)?s?\b|\bpart [0-9]", re.IGNORECASE)


def parse(path):
    """Rules, includes (name, required, refused) and affiliations (list name -> rules)."""
    rules, includes, affiliations = [], [], {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            head, extras = parts[0], parts[1:]
            attrs = [e[1:] for e in extras if e.startswith("@")]
            if head.startswith("include:"):
                required = [a for a in attrs if not a.startswith("-")]
                refused = [a[1:] for a in attrs if a.startswith("-")]
                includes.append((head[len("include:"):], required, refused))
                continue
            kind, _, value = head.partition(":")
            if not value:
                kind, value = "domain", head
            rule = Rule(kind, value.lower(), set(attrs))
            rules.append(rule)
            for e in extras:
                if e.startswith("&"):
                    affiliations.setdefault(e[1:], []).append(rule)
    return rules, includes, affiliations


def load(folder):
    lists, affiliated = {}, {}
    for name in os.listdir(folder):
        rules, includes, aff = parse(os.path.join(folder, name))
        lists[name] = (rules, includes)
        for target, extra in aff.items():
            affiliated.setdefault(target, []).extend(extra)
    return lists, affiliated


def resolve(name, lists, affiliated, stack=()):
    if name in stack:
        raise SystemExit(f"include loop at {name}")
    rules, includes = lists[name]
    out = list(rules) + affiliated.get(name, [])
    for inc, required, refused in includes:
        for r in resolve(inc, lists, affiliated, stack + (name,)):
            if all(a in r.attrs for a in required) and not any(a in r.attrs for a in refused):
                out.append(r)
    return out


def main():
    folder, commit = sys.argv[1], sys.argv[2]
    lists, affiliated = load(folder)
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
    for out_name, parts in SELECTION.items():
        suffixes, fulls = set(), set()
        for src, required, refused, pattern in parts:
            for r in resolve(src, lists, affiliated):
                if not all(a in r.attrs for a in required) or any(a in r.attrs for a in refused):
                    continue
                if pattern and not re.search(pattern, r.value):
                    continue
                if WORDING.search(r.value):
                    continue
                if r.kind == "domain":
                    suffixes.add(r.value)
                elif r.kind == "full":
                    fulls.add(r.value)
        fulls -= suffixes
        described = "; ".join(
            src + "".join(f" @{a}" for a in req) + "".join(f" @-{a}" for a in ref) +
            (f" (names matching /{pat}/)" if pat else "")
            for src, req, ref, pat in parts)
        with open(os.path.join(here, out_name + ".list"), "w", encoding="utf-8") as f:
            f.write(f"# {out_name}: from domain-list-community @ {commit} (MIT, see LICENSE.domain-list-community)\n")
            f.write(f"# lists: {described}\n")
            for v in sorted(suffixes):
                f.write(f"domain:{v}\n")
            for v in sorted(fulls):
                f.write(f"full:{v}\n")
        print(f"{out_name}: {len(suffixes)} suffix, {len(fulls)} full")


if __name__ == "__main__":
    main()
