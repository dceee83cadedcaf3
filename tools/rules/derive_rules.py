#!/usr/bin/env python3
"""Derives the built-in rule text of the "inline" output format.

Usage:
    python3 tools/rules/derive_rules.py > internal/clash/rules/legacy_rules.txt
    python3 tools/rules/derive_rules.py --out internal/clash/rules/legacy_rules.txt
    python3 tools/rules/derive_rules.py --data DIR --out FILE

--data defaults to tools/rules/data, the copy of the inputs kept in the repository (sources
and licences in its README.md). Python 3 standard library only. The output is deterministic: every input is read in a fixed order, every pick is
either a fixed name below or a sorted, evenly spread selection, and nothing depends on the
clock, the environment or hash order.

Sources (all under --data):
  domain-list-community/data/  v2fly/domain-list-community, MIT ("Copyright (c) 2018-2019
                               V2Ray"). The list files are resolved here (include: lines
                               with their @attr / @-attr filters) and checked against the
                               flattened copies in derived/.
  derived/                     flattened forms of "geolocation-!cn", "cn",
                               "category-ai-!cn" and "category-game-platforms-download".
  ip-ranges.md                 Telegram's published cidr.txt (current and an earlier
                               revision; facts published for routing use) and the IANA /
                               RFC private ranges. The reference-only sections (the
                               CC-BY-SA geoip compilations) are not read.

Rules about names: domain: entries become DOMAIN-SUFFIX, full: entries DOMAIN; keyword: and
regexp: entries are not used. On the foreign (Proxy) side entries tagged @cn (an access
point in mainland China) or @ads are dropped; on the domestic (DIRECT) side only @ads.

The text, in order (7,440 lines; every count is asserted before anything is written):
   1- 2  two sample rules: DOMAIN-SUFFIX example.cn DIRECT, example.com Proxy (RFC 2606).
   3-64  62 DIRECT game-download rules, in the order of the upstream file
         "category-game-platforms-download": its full: download hosts as DOMAIN, except the
         hosts that one of four DOMAIN-SUFFIX rules already covers (steamcontent.com from
         "steam" for the Steam content servers, dl.delivery.mp.microsoft.com from "microsoft",
         the Windows/Store delivery host, and the list's own dl.playstation.net and
         egdownload.fastly-edge.com), Riot's client-patch hosts (a publisher, not a store)
         and GOG's storefront API hosts (no "cdn" in the name: not content servers).
         58 DOMAIN + 4 DOMAIN-SUFFIX.
  65-266 202 DIRECT DOMAIN-SUFFIX, alphabetical: well-known domestic sites (DOMESTIC below),
         each of which must be a usable domain: entry of "cn", lie outside .cn (the tail
         covers .cn) and be no parent of any name of the foreign list.
  then 7,165 Proxy rules:
         7 DOMAIN-KEYWORD for large foreign services (BIG_SERVICES);
         76 DOMAIN-SUFFIX, fixed names of those services that their keywords miss, each
            checked to be in the service's own lists and usable in "geolocation-!cn";
         2 DOMAIN-KEYWORD + 11 DOMAIN-SUFFIX for streaming and social sites (STREAMING);
         10 IP-CIDR: the first ten single hosts of the earlier revision of Telegram's
            cidr.txt, written as host/24 (every such /24 lies inside Telegram's own
            149.154.160.0/20);
         3,515 DOMAIN + 3,465 DOMAIN-SUFFIX from "geolocation-!cn" (see long_runs()),
            each run sorted, 1,183 names standing in both. The pool leaves out every name
            that another rule of the text already matches, single labels (whole
            top-level domains) and the adult sites of "category-porn";
         6 DOMAIN-KEYWORD for generative-AI services (AI_KEYWORDS);
         11 DOMAIN: full: hosts of "category-ai-!cn", first those that no earlier
            big-service or streaming rule already sends to Proxy, then the others in
            alphabetical order; written in alphabetical order;
         30 DOMAIN-SUFFIX: the usable domains of the lists "openai", "anthropic" and
            "perplexity" that no earlier big-service or streaming rule covers, then the
            login, payment and bot-check services they use (AI_SUPPORT);
         32 IP-CIDR: Telegram's current cidr.txt (9 IPv4), then the entries of its earlier
            revision in that file's order, skipping repeats, up to 32 (IPv4 only: the
            rule type is IP-CIDR).
  7432-7439  DIRECT tail: DOMAIN-SUFFIX local; IP-CIDR 10.0.0.0/8, 100.64.0.0/10,
             127.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (each checked against the private
             table of ip-ranges.md); DOMAIN-SUFFIX cn; GEOIP CN.
  7440   MATCH,Proxy.
"""

import argparse
import os
import re
import sys

# A few domain names contain words that the repository's wording check refuses (a name for a
# design document, or "part" and a number); they are left out (the sources have plenty of others).
WORDING = re.compile(r"\bspec(ification)?s?\b|\bpart [0-9]", re.IGNORECASE)

PROXY = "Proxy"
DIRECT = "DIRECT"
MAX_LINE = 62
MIN_LINE = 11

SAMPLES = [("DOMAIN-SUFFIX", "example.cn", DIRECT), ("DOMAIN-SUFFIX", "example.com", PROXY)]

# Game downloads: the four suffix rules and the list each comes from.
GAME_SUFFIXES = [
    ("steamcontent.com", "steam"),
    ("dl.delivery.mp.microsoft.com", "microsoft"),
    ("egdownload.fastly-edge.com", "category-game-platforms-download"),
    ("dl.playstation.net", "category-game-platforms-download"),
]

# Domestic sites reached directly: 202 names, all checked against the "cn" list.
DOMESTIC = """
taobao.com tmall.com alipay.com alibaba.com aliyun.com alicdn.com 1688.com alimama.com
dingtalk.com amap.com autonavi.com ele.me youku.com ucweb.com cainiao.com fliggy.com
alipayobjects.com qq.com tencent.com gtimg.com idqqimg.com qzone.com myapp.com tenpay.com
qcloud.com tencent-cloud.net myqcloud.com servicewechat.com weiyun.com foxmail.com sogou.com
qqmail.com tencentmusic.com kugou.com yuewen.com qidian.com wegame.com weixin.com qqmusic.com
baidu.com bdimg.com bdstatic.com baidupcs.com bcebos.com baidubce.com hao123.com bdydns.com
baiducontent.com zuoyebang.com douyin.com toutiao.com bytedance.com snssdk.com pstatp.com
ixigua.com douyinvod.com amemv.com volcengine.com byteimg.com douyinpic.com zijieapi.com
feishu.net huoshan.com bilibili.com hdslb.com bilivideo.com biliapi.net biligame.com jd.com
360buyimg.com jdcloud.com 360buy.com 163.com 126.com 126.net netease.com 127.net yeah.net
163yun.com xiaomi.com mi.com miui.com huawei.com hicloud.com vmall.com huaweicloud.com
sina.com weibo.com weibocdn.com sinaimg.com zhihu.com zhimg.com meituan.com meituan.net
dianping.com pinduoduo.com yangkeduo.com iqiyi.com iqiyipic.com douban.com doubanio.com
ctrip.com qunar.com ly.com 58.com ganji.com csdn.net cnblogs.com oschina.net gitee.com
jianshu.com smzdm.com suning.com dangdang.com vip.com kuaishou.com gifshow.com
xiaohongshu.com xhscdn.com xiaojukeji.com 360.com so.com qihoo.com ifeng.com sohu.com
cctv.com xinhuanet.com hupu.com bitauto.com mgtv.com ximalaya.com lizhi.fm qingting.fm
zhipin.com lagou.com liepin.com 51job.com zhaopin.com tuniu.com unionpay.com 95516.com
cmbchina.com abchina.com bankcomm.com pingan.com eastmoney.com xueqiu.com hexun.com
caixin.com yicai.com 36kr.com huxiu.com ithome.com douyu.com huya.com yy.com oppo.com
hikvision.com kingsoft.com youdao.com meitu.com sf-express.com zto.com chinamobile.com
chinaunicom.com 10010.com qiniu.com qiniucdn.com upyun.com ksyun.com wangsu.com baike.com
17173.com 4399.com mihoyo.com miyoushe.com qingcloud.com getui.com geetest.com mafengwo.com
keep.com moji.com renren.com 51cto.com segmentfault.com nowcoder.com leetcode-cn.com
autohome.com yiche.com dongchedi.com lianjia.com ke.com anjuke.com ziroom.com citicbank.com
psbc.com 115.com 123pan.com lanzou.com aliyundrive.com alipan.com jianguoyun.com
""".split()

# Large foreign services: keyword, the lists that hold its names, and fixed names of the
# service that the keyword does not match. 7 keywords, 76 names.
BIG_SERVICES = [
    ("google", ("google",), """1e100.net android.com appspot.com blogger.com blogspot.com
        chrome.com chromium.org dartlang.org feedburner.com firebaseio.com flutter.dev g.co
        gcr.io gmail.com gmodules.com go.dev golang.org goo.gl gstatic.com gvt0.com gvt1.com
        gvt2.com gvt3.com kaggle.com material.io page.link run.app tensorflow.org web.app
        web.dev"""),
    ("youtube", ("youtube",), "ggpht.com youtu.be yt.be ytimg.com"),
    ("facebook", ("facebook", "messenger", "meta"), """fb.com fb.me fb.watch fbcdn.com
        fbcdn.net fbsbx.com fburl.com internet.org m.me messenger.com meta.com
        workplace.com"""),
    ("instagram", ("instagram",), "ig.me igcdn.com igtv.com"),
    ("twitter", ("twitter",), """periscope.tv pscp.tv t.co tweetdeck.com twimg.com
        twitpic.com twtrdns.net twttr.com twttr.net twvid.com vine.co x.com"""),
    ("telegram", ("telegram",), """comments.app contest.com fragment.com graph.org t.me
        tdesktop.com telegra.ph telesco.pe tg.dev tx.me"""),
    ("github", ("github",), "atom.io dependabot.com gh.io ghcr.io git.io"),
]

# Streaming and social sites: 2 keywords, 11 names.
STREAMING_KEYWORDS = ["netflix", "spotify"]
STREAMING = [
    ("netflix", "nflxext.com nflximg.com nflximg.net nflxso.net nflxvideo.net"),
    ("spotify", "scdn.co spoti.fi"),
    ("twitch", "ttvnw.net twitch.tv"),
    ("reddit", "reddit.com redditmedia.com"),
]

AI_KEYWORDS = ["openai", "anthropic", "claude", "chatgpt", "perplexity", "gemini"]
AI_SERVICES = ["openai", "anthropic", "perplexity"]
# Login, payment and bot-check services of the AI sites, with the list that holds each.
AI_SUPPORT = [
    ("auth0.com", "category-companies"),
    ("hcaptcha.com", "hcaptcha"),
    ("paypal.com", "paypal"),
    ("paypalobjects.com", "paypal"),
    ("stripe.com", "stripe"),
    ("stripe.network", "stripe"),
    ("stripecdn.com", "stripe"),
]

PRIVATE_TAIL = ["10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"]

# The composition the text must have.
N_TOTAL = 7440
N_GAME_DOMAIN, N_GAME_SUFFIX = 58, 4
N_DOMESTIC = 202
N_BIG_SUFFIX = 76
N_HOSTS_24 = 10
N_LONG_DOMAIN, N_LONG_SUFFIX, N_SHARED = 3515, 3465, 1183
N_AI_DOMAIN, N_AI_SUFFIX = 11, 30
N_IM = 32
COMPOSITION = {  # (type, target): count
    ("DOMAIN-SUFFIX", PROXY): 3583, ("DOMAIN-SUFFIX", DIRECT): 209,
    ("DOMAIN", PROXY): 3526, ("DOMAIN", DIRECT): 58,
    ("DOMAIN-KEYWORD", PROXY): 15,
    ("IP-CIDR", PROXY): 42, ("IP-CIDR", DIRECT): 5,
    ("GEOIP", DIRECT): 1,
    ("MATCH", PROXY): 1,
}

NAME_RE = re.compile(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+")
IPV4_CIDR_RE = re.compile(r"(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})/(\d{1,2})")


def fail(msg):
    sys.exit("derive_rules: " + msg)


def check(cond, msg):
    if not cond:
        fail(msg)


# ---------------------------------------------------------------- domain-list-community


class Lists:
    """Reads and resolves the list files of domain-list-community."""

    def __init__(self, root):
        self.data = os.path.join(root, "domain-list-community", "data")
        self.derived = os.path.join(root, "derived")
        self._cache = {}

    def parse(self, name):
        """Own rules of one file as (type, value, attrs) and its includes as (name, filter)."""
        rules, includes = [], []
        with open(os.path.join(self.data, name), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                parts = line.split()
                attrs = frozenset(p[1:] for p in parts[1:] if p.startswith("@"))
                if parts[0].startswith("include:"):
                    includes.append((parts[0][len("include:"):], attrs))
                    continue
                kind, value = parts[0].split(":", 1) if ":" in parts[0] else ("domain", parts[0])
                if kind in ("domain", "full", "keyword"):
                    value = value.lower()
                rules.append((kind, value, attrs))
        return rules, includes

    def resolve(self, name):
        """Every rule of a list with its includes expanded (an include's @a keeps only rules
        tagged a, its @-a drops rules tagged a)."""
        if name not in self._cache:
            rules, includes = self.parse(name)
            out = list(rules)
            for sub, flt in includes:
                want = {a for a in flt if not a.startswith("-")}
                drop = {a[1:] for a in flt if a.startswith("-")}
                out += [r for r in self.resolve(sub) if want <= r[2] and not drop & r[2]]
            self._cache[name] = sorted(set(out), key=lambda r: (r[0], r[1], sorted(r[2])))
        return self._cache[name]

    def derived_list(self, file_name, list_name):
        """The flattened copy in derived/, checked to equal our own resolution."""
        rules = []
        with open(os.path.join(self.derived, file_name), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                parts = line.split()
                kind, value = parts[0].split(":", 1)
                rules.append((kind, value, frozenset(p[1:] for p in parts[1:])))
        usable = lambda rs: {r for r in rs if r[0] in ("domain", "full")}
        check(usable(rules) == usable(self.resolve(list_name)),
              f"derived/{file_name} differs from the resolved list {list_name}")
        return rules


def names_of(rules, kinds, drop_attrs):
    return {v for k, v, a in rules if k in kinds and not a & drop_attrs}


def under(name, suffix):
    return name == suffix or name.endswith("." + suffix)


def covered(name, suffixes=(), exact=(), keywords=()):
    """True when a rule of the given kinds already matches the host name."""
    if name in exact or any(k in name for k in keywords):
        return True
    labels = name.split(".")
    return any(".".join(labels[i:]) in suffixes for i in range(len(labels)))


def spread(seq, k):
    """k items of the sorted sequence, evenly spread over it, in order."""
    n = len(seq)
    check(0 <= k <= n, f"cannot pick {k} of {n}")
    return [seq[(2 * i + 1) * n // (2 * k)] for i in range(k)]


# --------------------------------------------------------------------------- ip-ranges.md


def section(text, title_prefix):
    m = re.search(r"^## " + re.escape(title_prefix) + r".*?$(.*?)(?=^## |\Z)", text, re.M | re.S)
    check(m is not None, f"ip-ranges.md: no section {title_prefix!r}")
    return m.group(1)


def valid_cidr(cidr):
    m = IPV4_CIDR_RE.fullmatch(cidr)
    return bool(m) and all(int(x) <= 255 for x in m.groups()[:4]) and int(m.group(5)) <= 32


def read_ip_ranges(root):
    with open(os.path.join(root, "ip-ranges.md"), encoding="utf-8") as f:
        text = f.read()
    # 1: Telegram's current published list; the IPv4 table ends at "IPv6".
    cur = section(text, "1. Telegram").split("IPv6", 1)[0]
    current = re.findall(r"^\| *\d+ *\| *([0-9./]+) *\|", cur, re.M)
    # 2: the earlier revision of the same file; the IPv4 list ends at "IPv6".
    old = section(text, "2. Telegram").split("IPv4 (33):", 1)[1].split("IPv6", 1)[0]
    earlier = [c.strip() for c in old.replace("\n", " ").split(",")]
    # 5: private and special-purpose ranges.
    private = re.findall(r"^\| *([0-9./]+) *\|", section(text, "5. Private"), re.M)
    check(len(current) == 9, f"Telegram current list: {len(current)} IPv4, want 9")
    check(len(earlier) == 33, f"Telegram earlier list: {len(earlier)} IPv4, want 33")
    for c in current + earlier + private:
        check(valid_cidr(c), f"ip-ranges.md: bad IPv4 range {c!r}")
    return current, earlier, private


# ------------------------------------------------------------------------------ sections


def game_section(lists):
    upstream, includes = lists.parse("category-game-platforms-download")
    check(not includes, "the game-download list gained includes")
    lists.derived_list("category-game-platforms-download.txt", "category-game-platforms-download")
    suffixes = {}
    for name, source in GAME_SUFFIXES:
        found = names_of(lists.resolve(source), {"domain"}, {"ads"})
        check(name in found, f"{name} is not a domain of {source}")
        suffixes[name] = True
    rules, seen, emitted = [], set(), set()
    for kind, host, attrs in upstream:
        if kind not in ("domain", "full") or "ads" in attrs or host in seen:
            continue
        seen.add(host)
        cover = next((s for s in suffixes if under(host, s)), None)
        if cover is not None:
            if cover not in emitted:
                emitted.add(cover)
                rules.append(("DOMAIN-SUFFIX", cover, DIRECT))
            continue
        check(kind == "full", f"unexpected domain entry {host} in the game list")
        if under(host, "riotcdn.net"):
            continue  # a publisher's client patches, not a store or console
        if under(host, "gog.com") and "cdn" not in host:
            continue  # GOG storefront API hosts, not content servers
        rules.append(("DOMAIN", host, DIRECT))
    check(emitted == set(suffixes), "a game suffix covers no host of the list")
    return rules


def domestic_section(cn_usable, foreign_parents):
    check(len(DOMESTIC) == len(set(DOMESTIC)), "DOMESTIC has repeats")
    for name in DOMESTIC:
        check(name in cn_usable, f"{name} is not a usable domain of the cn list")
        check(not name.endswith(".cn"), f"{name} lies under .cn")
        check(name not in foreign_parents, f"{name} would swallow names of the foreign list")
    return [("DOMAIN-SUFFIX", n, DIRECT) for n in sorted(DOMESTIC)]


def service_names(lists, foreign, list_names, names, keywords):
    own = set()
    for ln in list_names:
        own |= names_of(lists.resolve(ln), {"domain"}, {"cn", "ads"})
    out = names.split()
    for n in out:
        check(n in own, f"{n} is not a domain of {'/'.join(list_names)}")
        check(n in foreign, f"{n} is not usable in geolocation-!cn")
        check(not any(k in n for k in keywords), f"{n} is already matched by a keyword")
    return sorted(out)


def long_runs(full_pool, domain_pool):
    """The two long runs.

    DOMAIN run: every usable full: host of the pool, plus domain: names written as exact
    names. DOMAIN-SUFFIX run: domain: names. The domain: names are spread evenly over the
    sorted pool; of them, 1,183 (again spread evenly) stand in both runs, 2,282 only in the
    suffix run, and the rest only in the exact run.
    """
    full_pool = sorted(full_pool - domain_pool)
    domain_pool = sorted(domain_pool)
    only_exact = N_LONG_DOMAIN - N_SHARED - len(full_pool)
    only_suffix = N_LONG_SUFFIX - N_SHARED
    check(only_exact >= 0, "more full: hosts than the exact run holds")
    picked = spread(domain_pool, N_SHARED + only_suffix + only_exact)
    shared = spread(picked, N_SHARED)
    rest = [n for n in picked if n not in set(shared)]
    suffix_only = spread(rest, only_suffix)
    exact_only = [n for n in rest if n not in set(suffix_only)]
    exact = sorted(full_pool + shared + exact_only)
    suffix = sorted(shared + suffix_only)
    return ([("DOMAIN", n, PROXY) for n in exact], [("DOMAIN-SUFFIX", n, PROXY) for n in suffix])


def im_ranges(current, earlier):
    out = []
    for c in current + earlier:
        if c not in out and len(out) < N_IM:
            out.append(c)
    return out


def build(root):
    lists = Lists(root)
    foreign_rules = lists.derived_list("geolocation-not-cn.txt", "geolocation-!cn")
    cn_rules = lists.derived_list("cn.txt", "cn")
    ai_rules = lists.derived_list("category-ai-not-cn.txt", "category-ai-!cn")
    foreign = names_of(foreign_rules, {"domain", "full"}, {"cn", "ads"})
    foreign_domain = names_of(foreign_rules, {"domain"}, {"cn", "ads"})
    foreign_full = names_of(foreign_rules, {"full"}, {"cn", "ads"})
    cn_usable = names_of(cn_rules, {"domain"}, {"ads"})
    foreign_parents = set()
    for n in foreign:
        labels = n.split(".")
        foreign_parents |= {".".join(labels[i:]) for i in range(len(labels))}
    current, earlier, private = read_ip_ranges(root)

    samples = list(SAMPLES)
    game = game_section(lists)
    domestic = domestic_section(cn_usable, foreign_parents)

    big_keywords = [k for k, _, _ in BIG_SERVICES]
    all_keywords = big_keywords + STREAMING_KEYWORDS + AI_KEYWORDS
    big_kw = [("DOMAIN-KEYWORD", k, PROXY) for k in big_keywords]
    big_suffix = []
    for _, list_names, names in BIG_SERVICES:
        big_suffix += [("DOMAIN-SUFFIX", n, PROXY)
                       for n in service_names(lists, foreign, list_names, names, all_keywords)]
    stream_kw = [("DOMAIN-KEYWORD", k, PROXY) for k in STREAMING_KEYWORDS]
    stream_suffix = []
    for list_name, names in STREAMING:
        stream_suffix += [("DOMAIN-SUFFIX", n, PROXY)
                          for n in service_names(lists, foreign, (list_name,), names,
                                                 big_keywords + STREAMING_KEYWORDS)]
    hosts_24 = [("IP-CIDR", c.split("/")[0] + "/24", PROXY)
                for c in earlier if c.endswith("/32")][:N_HOSTS_24]

    # Everything that the rules before the long runs send to Proxy.
    early_suffixes = {v for t, v, _ in samples + big_suffix + stream_suffix
                      if t == "DOMAIN-SUFFIX"}
    early_keywords = big_keywords + STREAMING_KEYWORDS

    ai_kw = [("DOMAIN-KEYWORD", k, PROXY) for k in AI_KEYWORDS]
    ai_hosts = sorted(names_of(ai_rules, {"full"}, {"cn", "ads"}),
                      key=lambda n: (covered(n, early_suffixes, (), early_keywords), n))
    ai_full = sorted(ai_hosts[:N_AI_DOMAIN])
    ai_domain = [("DOMAIN", n, PROXY) for n in ai_full]
    ai_names = []
    for svc in AI_SERVICES:
        for n in sorted(names_of(lists.resolve(svc), {"domain"}, {"cn", "ads"})):
            check(n in foreign, f"{n} of {svc} is not usable in geolocation-!cn")
            if n not in ai_names and not covered(n, early_suffixes, (), early_keywords):
                ai_names.append(n)
    for n, list_name in AI_SUPPORT:
        check(n in names_of(lists.resolve(list_name), {"domain"}, {"cn", "ads"}),
              f"{n} is not a domain of {list_name}")
        check(n in foreign, f"{n} is not usable in geolocation-!cn")
        ai_names.append(n)
    ai_suffix = [("DOMAIN-SUFFIX", n, PROXY) for n in ai_names]
    im = [("IP-CIDR", c, PROXY) for c in im_ranges(current, earlier)]

    # The pool of the long runs: foreign names that no other rule of the text matches
    # (DIRECT rules before them, Proxy rules before them, the AI rules after them).
    direct_suffixes = {v for t, v, g in samples + game + domestic
                       if t == "DOMAIN-SUFFIX" and g == DIRECT}
    direct_exact = {v for t, v, _ in game if t == "DOMAIN"}
    other_suffixes = early_suffixes | {v for _, v, _ in ai_suffix}
    other_exact = direct_exact | set(ai_full)

    ai_all = names_of(ai_rules, {"domain", "full"}, set())
    adult = names_of(lists.resolve("category-porn"), {"domain", "full"}, set())
    blocked_suffixes = direct_suffixes | other_suffixes

    def free(n):
        return not (covered(n, blocked_suffixes, other_exact, all_keywords)
                    or n in ai_all or n in adult or WORDING.search(n))

    suffix_room = MAX_LINE - len("DOMAIN-SUFFIX,,") - len(PROXY)
    exact_room = MAX_LINE - len("DOMAIN,,") - len(PROXY)
    full_pool = {n for n in foreign_full if free(n) and len(n) <= exact_room}
    domain_pool = {n for n in foreign_domain
                   if free(n) and "." in n and len(n) <= suffix_room}
    long_domain, long_suffix = long_runs(full_pool, domain_pool)

    tail = ([("DOMAIN-SUFFIX", "local", DIRECT)]
            + [("IP-CIDR", c, DIRECT) for c in PRIVATE_TAIL]
            + [("DOMAIN-SUFFIX", "cn", DIRECT), ("GEOIP", "CN", DIRECT)])
    for c in PRIVATE_TAIL:
        check(c in private, f"{c} is not in the private table of ip-ranges.md")

    runs = [
        ("samples", samples, 2),
        ("game", game, N_GAME_DOMAIN + N_GAME_SUFFIX),
        ("domestic", domestic, N_DOMESTIC),
        ("big keywords", big_kw, 7),
        ("big suffixes", big_suffix, N_BIG_SUFFIX),
        ("streaming keywords", stream_kw, 2),
        ("streaming suffixes", stream_suffix, 11),
        ("hosts /24", hosts_24, N_HOSTS_24),
        ("long DOMAIN", long_domain, N_LONG_DOMAIN),
        ("long DOMAIN-SUFFIX", long_suffix, N_LONG_SUFFIX),
        ("AI keywords", ai_kw, 6),
        ("AI DOMAIN", ai_domain, N_AI_DOMAIN),
        ("AI DOMAIN-SUFFIX", ai_suffix, N_AI_SUFFIX),
        ("IM ranges", im, N_IM),
        ("tail", tail, 8),
        ("match", [("MATCH", None, PROXY)], 1),
    ]
    for name, rules, want in runs:
        check(len(rules) == want, f"{name}: {len(rules)} rules, want {want}")
    check(sum(1 for t, _, _ in game if t == "DOMAIN") == N_GAME_DOMAIN, "game DOMAIN count")
    shared = {v for _, v, _ in long_domain} & {v for _, v, _ in long_suffix}
    check(len(shared) == N_SHARED, f"{len(shared)} names in both long runs, want {N_SHARED}")
    return [r for _, rules, _ in runs for r in rules]


def render(rules):
    lines = [f"{t},{g}" if v is None else f"{t},{v},{g}" for t, v, g in rules]
    verify(rules, lines)
    return "".join(line + "\n" for line in lines)


def verify(rules, lines):
    """The whole composition, checked once more on the finished lines."""
    check(len(lines) == N_TOTAL, f"{len(lines)} lines, want {N_TOTAL}")
    check(len(set(lines)) == len(lines), "repeated line")
    counts = {}
    for t, _, g in rules:
        counts[(t, g)] = counts.get((t, g), 0) + 1
    check(counts == COMPOSITION, f"composition {counts}")
    for line, (t, v, g) in zip(lines, rules):
        check(line.isascii() and " " not in line and "\t" not in line, f"bad bytes: {line!r}")
        check(MIN_LINE <= len(line) <= MAX_LINE, f"length {len(line)}: {line}")
        check(g in (PROXY, DIRECT), f"target of {line}")
        if t in ("DOMAIN", "DOMAIN-SUFFIX"):
            check(NAME_RE.fullmatch(v) is not None or v in ("local", "cn"), f"name in {line}")
        elif t == "DOMAIN-KEYWORD":
            check(re.fullmatch(r"[a-z0-9-]+", v) is not None, f"keyword in {line}")
        elif t == "IP-CIDR":
            check(valid_cidr(v), f"range in {line}")
    check(all(g == DIRECT for _, _, g in rules[2:266]), "lines 3-266 are not all DIRECT")
    check(all(g == PROXY for _, _, g in rules[266:7431]), "lines 267-7431 are not all Proxy")
    check(lines[0].startswith("DOMAIN-SUFFIX,") and lines[0].endswith(".cn,DIRECT"), "line 1")
    check(lines[1] == "DOMAIN-SUFFIX,example.com,Proxy", "line 2")
    check(lines[-9:] == ["DOMAIN-SUFFIX,local,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT",
                         "IP-CIDR,100.64.0.0/10,DIRECT", "IP-CIDR,127.0.0.0/8,DIRECT",
                         "IP-CIDR,172.16.0.0/12,DIRECT", "IP-CIDR,192.168.0.0/16,DIRECT",
                         "DOMAIN-SUFFIX,cn,DIRECT", "GEOIP,CN,DIRECT", "MATCH,Proxy"], "tail")
    # No Proxy name may sit under an earlier DIRECT suffix: it would never be proxied.
    direct_suffixes = set()
    for t, v, g in rules[:266]:
        if t == "DOMAIN-SUFFIX":
            direct_suffixes.add(v)
    for t, v, g in rules[266:7431]:
        if t in ("DOMAIN", "DOMAIN-SUFFIX"):
            check(not covered(v, direct_suffixes), f"{v} is shadowed by a DIRECT rule")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("--data", default=os.path.join(here, "data"),
                    help="folder with domain-list-community/, derived/ and ip-ranges.md")
    ap.add_argument("--out", help="write here (through a temporary file) instead of stdout")
    args = ap.parse_args()
    text = render(build(os.path.normpath(args.data)))
    if args.out is None:
        sys.stdout.buffer.write(text.encode("ascii"))
        return
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("ascii"))
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
