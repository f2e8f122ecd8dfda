#!/usr/bin/env python3
"""Ombrel side by side with curl on one loopback server, interleaved.

Starts a throwaway nginx on 127.0.0.1 (its config, files and logs in a
temporary folder, on a free port) and the chunked server beside this
script, makes the test files, and runs each row (bench/README.md) as
PAIRS pairs of one Ombrel run and one curl run, the first of each pair
alternating, in each mode: "cold", every run after an untimed pause of
PAUSE seconds (long enough for a machine to hand freed memory back to its
host), and "back-to-back", one run after the other. Each row prints the
median ratio Ombrel / curl of wall and processor seconds with its minimum
and maximum, both sides' medians, and the peak resident size of each from
/usr/bin/time. No run may take longer than RUN_TIMEOUT seconds. The
temporary folder is removed at the end, also after a failure.

  bench/compare.py [--build DIR] [--pairs N] [--rows NAME,...] [--bodies file|discard]
                   [--modes cold,back] [--pause SECONDS] [--run-timeout SECONDS]

Rows (names for --rows): file200, tls200, h2tls200, cl1g, chunked8k,
chunked100, headers, headers1000, headers6000, h2headers, h2tlsheaders,
tlsrequests, tlsrequests12, window30, window200, put300, put300trace. tls200 fetches over
HTTPS from the same nginx's TLS port, its certificate made here and trusted by
both sides (SSL_CERT_FILE for Ombrel, --cacert for curl); h2tls200 the same
file from a TLS port of nginx's that speaks HTTP/2 (curl --http2);
h2headers fetches the 200 header fields over HTTP/2 from a plain port by prior
knowledge, h2tlsheaders from the TLS one, both sides checked to have spoken
HTTP/2. The header rows run the
header-lines program and the tlsrequests rows the tls-requests program, which
time the HTTP client against a libcurl loop inside one process (small HTTPS
GETs, a new connection each, from TLS ports of their own that speak TLS 1.3
or 1.2 and keep sessions). The put rows PUT a 300 MB file from the window
(put300trace with the Last request window open) and with curl -T to the
chunked server's sink, which compares every byte with the file. The window
rows keep a history as the program does (in the window's folder): each run
must leave one entry, with the body or, over 10 MiB, its first 64 KiB.
"""
import argparse
import datetime
import os
import platform
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MB = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
ROWS = ["file200", "tls200", "h2tls200", "cl1g", "chunked8k", "chunked100", "headers",
        "headers1000", "headers6000", "h2headers", "h2tlsheaders", "tlsrequests", "tlsrequests12", "window30",
        "window200", "put300", "put300trace"]
MODES = {"cold": "cold", "back": "back-to-back"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, what, proc):
    for _ in range(200):
        if proc.poll() is not None:
            sys.exit(f"compare: {what} ended at start (exit {proc.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"compare: {what} does not answer on port {port}")


def write_repeated(path, size, block):
    """SIZE bytes of BLOCK repeated, the last one cut."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def write_binary(path, size):
    """SIZE bytes of a random 16 MB block repeated."""
    write_repeated(path, size, os.urandom(16 * MB))


def write_text(path, size):
    """SIZE bytes of 80-byte HTML-like lines ending in CR LF."""
    line = b'<tr><td class="n">0123456789</td><td>abcdefghijklmnopqrstuvwxyz</td></tr>\r\n'
    line = line[:78].ljust(78, b" ") + b"\r\n"
    write_repeated(path, size, line * (MB // len(line) + 1))


NGINX_CONF = """daemon off;
master_process off;
{user}
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {d}/tmp;
    proxy_temp_path {d}/tmp;
    fastcgi_temp_path {d}/tmp;
    uwsgi_temp_path {d}/tmp;
    scgi_temp_path {d}/tmp;
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{port};
        root {d}/www;
        location = /headers {{
{headers}
            return 200 "ok\\n";
        }}
        location = /headers1000 {{
{headers1000}
            return 200 "ok\\n";
        }}
        location = /headers6000 {{
{headers6000}
            return 200 "ok\\n";
        }}
    }}
    server {{
        listen 127.0.0.1:{tlsport} ssl;
        ssl_certificate {d}/tls.crt;
        ssl_certificate_key {d}/tls.key;
        root {d}/www;
    }}
    # The same files and the 200 header fields over HTTP/2: in the clear by
    # prior knowledge, and over TLS.
    server {{
        listen 127.0.0.1:{h2cport} http2;
        root {d}/www;
        location = /headers {{
{headers}
            return 200 "ok\\n";
        }}
    }}
    server {{
        listen 127.0.0.1:{h2port} ssl http2;
        ssl_certificate {d}/tls.crt;
        ssl_certificate_key {d}/tls.key;
        root {d}/www;
        location = /headers {{
{headers}
            return 200 "ok\\n";
        }}
    }}
    # The small requests' servers: TLS 1.3 as most servers speak it, and TLS
    # 1.2; both keep sessions, so that libcurl, which offers no TLS 1.2
    # ticket, resumes by session identifier.
    server {{
        listen 127.0.0.1:{tls13port} ssl;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache builtin:1000;
        ssl_certificate {d}/tls.crt;
        ssl_certificate_key {d}/tls.key;
        location = /small {{
            return 200 "ok\\n";
        }}
    }}
    server {{
        listen 127.0.0.1:{tls12port} ssl;
        ssl_protocols TLSv1.2;
        ssl_session_cache builtin:1000;
        ssl_certificate {d}/tls.crt;
        ssl_certificate_key {d}/tls.key;
        location = /small {{
            return 200 "ok\\n";
        }}
    }}
}}
"""


def make_certificate(d):
    """A self-signed certificate for 127.0.0.1, which both clients trust."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", f"{d}/tls.key", "-out",
                    f"{d}/tls.crt", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return f"{d}/tls.crt"


def start_nginx(d, port, tlsport, tls13port, tls12port, h2port, h2cport):
    os.makedirs(f"{d}/tmp", exist_ok=True)
    # 200 (and 1000, 6000) header lines of 47 (and 49) bytes each, besides nginx's own.
    headers = "\n".join(
        f'            add_header X-Bench-Line-{i:03d} "value-0123456789-abcdef-{i:03d}" always;'
        for i in range(200))
    headers1000 = "\n".join(
        f'            add_header X-Bench-Line-{i:04d} "value-0123456789-abcdef-{i:04d}" always;'
        for i in range(1000))
    headers6000 = "\n".join(
        f'            add_header X-Bench-Line-{i:04d} "value-0123456789-abcdef-{i:04d}" always;'
        for i in range(6000))
    user = "user root;" if os.getuid() == 0 else ""
    with open(f"{d}/nginx.conf", "w") as f:
        f.write(NGINX_CONF.format(d=d, port=port, tlsport=tlsport, tls13port=tls13port,
                                  tls12port=tls12port, h2port=h2port, h2cport=h2cport, user=user, headers=headers,
                                  headers1000=headers1000, headers6000=headers6000))
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", d, "-c", f"{d}/nginx.conf", "-e",
                             f"{d}/error.log"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for_port(port, "nginx", proc)
    wait_for_port(tlsport, "nginx's TLS port", proc)
    wait_for_port(tls13port, "nginx's TLS 1.3 port", proc)
    wait_for_port(tls12port, "nginx's TLS 1.2 port", proc)
    wait_for_port(h2port, "nginx's HTTP/2 port", proc)
    wait_for_port(h2cport, "nginx's HTTP/2 port in the clear", proc)
    return proc


def start_chunked_server():
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "chunked-server.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    wait_for_port(port, "the chunked server", proc)
    return proc, port


class Run:
    """One program run under /usr/bin/time: wall seconds measured here,
    processor seconds from the kernel's account of the child, peak
    resident size as /usr/bin/time reports it, and what the program wrote
    to stderr."""

    timeout = 120.0

    def __init__(self, argv, tmp):
        report = os.path.join(tmp, "time.out")
        out_path, err_path = os.path.join(tmp, "run.out"), os.path.join(tmp, "run.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            start = time.perf_counter()
            proc = subprocess.Popen([TIME, "-f", "%M", "-o", report] + argv, stdout=out,
                                    stderr=err, start_new_session=True)
            # A run that hangs is ended, its whole group with it.
            killer = threading.Timer(Run.timeout, os.killpg, (proc.pid, 9))
            killer.start()
            # wait4 rather than wait: the child's processor time comes with it.
            _, status, usage = os.wait4(proc.pid, 0)
            self.wall = time.perf_counter() - start
            killer.cancel()
        if self.wall >= Run.timeout:
            sys.exit(f"compare: {' '.join(argv)} took more than {Run.timeout:.0f} s")
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.cpu = usage.ru_utime + usage.ru_stime
        with open(out_path, "rb") as f:
            self.stdout = f.read().decode("latin-1").strip()
        with open(err_path, "rb") as f:
            self.stderr = f.read().decode("latin-1").strip()
        with open(report) as f:
            lines = [l for l in f.read().split("\n") if l.strip()]
        self.rss_mb = int(lines[-1]) / 1024
        if proc.returncode != 0:
            sys.exit(f"compare: {' '.join(argv)} failed ({proc.returncode}): {self.stderr}")


def field(text, before):
    """The number just before the word BEFORE in TEXT."""
    words = text.replace(",", " ").split()
    for i, w in enumerate(words[1:], 1):
        if w == before:
            return float(words[i - 1])
    raise ValueError(f"no '{before}' in: {text}")


def summary(values):
    return statistics.median(values), min(values), max(values)


def ratio_text(values):
    med, lo, hi = summary(values)
    return f"{med:.2f}x (min {lo:.2f}, max {hi:.2f})"


class Row:
    def __init__(self, name, title, target, ours, theirs, check, body_bytes=0,
                 mem_limit=None, own_figures=False, growth_limit=None):
        self.name, self.title, self.target = name, title, target
        self.ours, self.theirs, self.check = ours, theirs, check
        self.body_bytes, self.mem_limit = body_bytes, mem_limit
        # The window reports Go to Done itself: that span is set beside
        # curl's whole run.
        self.own_figures = own_figures
        # The most the request may add to the window's peak, which the
        # window reports as "N MB for the request".
        self.growth_limit = growth_limit


def run_row(row, pairs, tmp, mode, pause):
    print(f"\n{row.title}, {MODES[mode]}", flush=True)
    # Warm the page cache, the binaries and the server once, untimed.
    row.check(Run(row.ours, tmp), "ombrel")
    row.check(Run(row.theirs, tmp), "curl")
    walls, cpus, ours_w, theirs_w, ours_rss, theirs_rss = [], [], [], [], [], []
    growths = []
    for p in range(pairs):
        order = [("ombrel", row.ours), ("curl", row.theirs)]
        if p % 2:
            order.reverse()
        got = {}
        for who, argv in order:
            if mode == "cold":
                time.sleep(pause)
            got[who] = Run(argv, tmp)
            row.check(got[who], who)
        o, c = got["ombrel"], got["curl"]
        o_wall = field(o.stderr, "s") if row.own_figures else o.wall
        o_cpu = field(o.stderr.split("wall,")[1], "s") if row.own_figures else o.cpu
        walls.append(o_wall / c.wall)
        cpus.append(o_cpu / max(c.cpu, 1e-3))
        ours_w.append(o_wall)
        theirs_w.append(c.wall)
        ours_rss.append(o.rss_mb)
        theirs_rss.append(c.rss_mb)
        growth = ""
        if row.growth_limit is not None:
            growths.append(float(o.stderr.split(" MB for the request")[0].split()[-1]))
            growth = f" ({growths[-1]:.0f} MB for the request)"
        print(f"  pair {p + 1}: ombrel {o_wall:.3f} s wall {o_cpu:.3f} s CPU {o.rss_mb:.0f} MB"
              f"{growth}; curl {c.wall:.3f} s wall {c.cpu:.3f} s CPU {c.rss_mb:.0f} MB;"
              f" ratio {walls[-1]:.2f}x wall {cpus[-1]:.2f}x CPU", flush=True)
    result = {
        "title": row.title, "mode": MODES[mode], "target": row.target, "pairs": pairs,
        "wall": ratio_text(walls), "cpu": ratio_text(cpus),
        "ours": statistics.median(ours_w), "theirs": statistics.median(theirs_w),
        "ours_rss": max(ours_rss), "theirs_rss": max(theirs_rss), "limit": "",
    }
    print(f"  wall ratio {result['wall']}; CPU ratio {result['cpu']}")
    print(f"  median wall: ombrel {result['ours']:.3f} s, curl {result['theirs']:.3f} s;"
          f" peak RSS: ombrel {result['ours_rss']:.0f} MB, curl {result['theirs_rss']:.0f} MB")
    if row.mem_limit is not None:
        ok = result["ours_rss"] <= row.mem_limit
        result["limit"] = f"{row.mem_limit:.0f} MB: {'within' if ok else 'over'}"
        print(f"  peak RSS limit {result['limit']}")
    if row.growth_limit is not None:
        ok = max(growths) <= row.growth_limit
        result["growth"] = (f"the request added {statistics.median(growths):.0f} MB (min "
                            f"{min(growths):.0f}, max {max(growths):.0f}; limit "
                            f"{row.growth_limit:.0f} MB: {'within' if ok else 'over'})")
        print(f"  peak RSS: {result['growth']}")
    return result


def run_headers(build, pairs, url, lines, target, mode, pause, http2=False):
    title = f"{lines} header lines, in one process, per request, against a libcurl loop"
    if http2:
        over = "and TLS" if url.startswith("https:") else "by prior knowledge"
        title = (f"{lines} header fields over HTTP/2 {over}, a new connection each, in one "
                 "process, per request, against a libcurl loop")
        # An http:// URL is spoken to in HTTP/2 from the first byte.
        os.environ["OMBREL_PRIOR_KNOWLEDGE"] = "0" if url.startswith("https:") else "1"
    try:
        result = run_in_process(build, "header-lines", url, 20, title, target, mode, pause,
                                pairs)
    finally:
        os.environ.pop("OMBREL_PRIOR_KNOWLEDGE", None)
    if http2 and "protocol: HTTP/2 by the client, HTTP/2 by libcurl" not in result["stderr"]:
        sys.exit("compare: header-lines did not speak HTTP/2 on both sides")
    return result


def run_tls_requests(build, pairs, version, url, target, mode, pause):
    title = (f"small HTTPS GETs over TLS {version}, a new connection each, in one process, per "
             "request, against a libcurl loop")
    result = run_in_process(build, "tls-requests", url, 100, title, target, mode, pause, pairs)
    if f"\nTLSv{version}: " not in "\n" + result["stderr"]:
        sys.exit(f"compare: tls-requests did not speak TLS {version}")
    if " 0 of the client's" in result["stderr"]:
        sys.exit("compare: the client resumed no TLS session")
    return result


def run_in_process(build, name, url, requests, title, target, mode, pause, pairs):
    """Runs a bench program that times the client against a libcurl loop
    itself; its last line starts "ratio median R (min A, max B)"."""
    print(f"\n{title}, {MODES[mode]}", flush=True)
    prog = os.path.join(build, "bench", name)
    pause_ms = str(int(pause * 1000)) if mode == "cold" else "0"
    # Each pause is untimed; the rest is bounded as a single run is.
    limit = Run.timeout + 2 * pairs * (pause if mode == "cold" else 0)
    try:
        proc = subprocess.run([prog, url, str(requests), str(pairs), pause_ms],
                              stderr=subprocess.PIPE, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        sys.exit(f"compare: {name} took more than {limit:.0f} s")
    print("  " + proc.stderr.strip().replace("\n", "\n  "))
    if proc.returncode != 0:
        sys.exit(f"compare: {name} failed")
    last = [l for l in proc.stderr.split("\n") if l.startswith("ratio median")][0]
    med = field(last, "(min")
    lo = float(last.split("min ")[1].split(",")[0])
    hi = float(last.split("max ")[1].split(")")[0])
    ours = float(last.split("ombrel ")[1].split(" ms")[0]) / 1e3
    theirs = float(last.split("libcurl ")[1].split(" ms")[0]) / 1e3
    return {"title": title, "mode": MODES[mode], "target": target, "pairs": pairs,
            "wall": f"{med:.2f}x (min {lo:.2f}, max {hi:.2f})", "cpu": "",
            "ours": ours, "theirs": theirs, "ours_rss": None, "theirs_rss": None, "limit": "",
            "per_request": True, "stderr": proc.stderr}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--rows", default=",".join(ROWS))
    ap.add_argument("--bodies", choices=["file", "discard"], default="file",
                    help="the 1 GB and chunked rows: both sides write the body to a file "
                         "(the default), or both discard it")
    ap.add_argument("--modes", default="cold,back",
                    help="cold (a pause before every run), back (back-to-back), or both")
    ap.add_argument("--pause", type=float, default=2.5,
                    help="seconds of the untimed pause before each cold run")
    ap.add_argument("--run-timeout", type=float, default=120.0,
                    help="the longest a single run may take, in seconds")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    Run.timeout = args.run_timeout
    wanted = args.rows.split(",")
    for name in wanted:
        if name not in ROWS:
            sys.exit(f"compare: no row {name}; rows: {', '.join(ROWS)}")
    modes = args.modes.split(",")
    for mode in modes:
        if mode not in MODES:
            sys.exit(f"compare: no mode {mode}; modes: {', '.join(MODES)}")
    load_before = os.getloadavg()
    fetch = os.path.join(build, "bench", "ombrel-fetch")
    window = os.path.join(build, "bench", "window-go")
    window_put = os.path.join(build, "bench", "window-put")
    for tool in [TIME, "/usr/sbin/nginx", shutil.which("curl") or "curl", fetch]:
        if not os.access(tool, os.X_OK):
            sys.exit(f"compare: {tool} is missing (scripts/install-deps, then build)")

    tmp = tempfile.mkdtemp(prefix="ombrel-bench-")
    need = 3 * 1024 * MB + 300 * MB
    if shutil.disk_usage(tmp).free < need:
        shutil.rmtree(tmp)
        sys.exit(f"compare: fewer than {need // MB} MB free for {tmp}")
    procs = []
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        files = {"file200": ("big200.bin", 200 * MB, write_binary),
                 "tls200": ("big200.bin", 200 * MB, write_binary),
                 "h2tls200": ("big200.bin", 200 * MB, write_binary),
                 "cl1g": ("big1g.bin", 1024 * MB, write_binary),
                 "window30": ("doc30.html", 30 * MB, write_text),
                 "window200": ("doc200.html", 200 * MB, write_text),
                 "put300": ("put300.bin", 300 * MB, write_binary),
                 "put300trace": ("put300.bin", 300 * MB, write_binary)}
        for name, (fname, size, make) in files.items():
            if name in wanted:
                make(os.path.join(www, fname), size)
        port, tlsport, tls13port, tls12port = free_port(), free_port(), free_port(), free_port()
        h2port, h2cport = free_port(), free_port()
        ca = make_certificate(tmp)
        # Ombrel trusts it as every OpenSSL program does; curl is told below.
        os.environ["SSL_CERT_FILE"] = ca
        procs.append(start_nginx(tmp, port, tlsport, tls13port, tls12port, h2port,
                                 h2cport))
        chunked, cport = start_chunked_server()
        procs.append(chunked)
        base = f"http://127.0.0.1:{port}"
        cbase = f"http://127.0.0.1:{cport}"
        curl = shutil.which("curl")

        def size_check(expected, written=None):
            """Checks each run's byte count: of the file it wrote where WRITTEN
            names one for that side (the file is removed), else as reported."""
            def check(run, who):
                path = (written or {}).get(who)
                if path:
                    got = os.path.getsize(path)
                    os.remove(path)
                elif who == "ombrel":
                    got = int(field(run.stderr, "bytes"))
                else:
                    got = int(run.stdout.split()[-1])
                if got != expected:
                    sys.exit(f"compare: {who} got {got} bytes, expected {expected}: "
                             f"{run.stderr}")
            return check

        def history_check(size, check):
            """CHECK, and the window's history kept the request: its one
            entry with the body whole up to the limit, else its first 64 KiB."""
            kept = size if size <= 10 * MB else 64 * 1024
            def both(run, who):
                check(run, who)
                said = f"history: 1 entries, the last with {kept} of {size} body bytes"
                if who == "ombrel" and said not in run.stderr:
                    sys.exit(f"compare: the window did not keep its request: {run.stderr}")
            return both

        def file_check(expected_path, out):
            def check(run, who):
                path = out[who]
                if os.path.getsize(path) != os.path.getsize(expected_path):
                    sys.exit(f"compare: {who} wrote {os.path.getsize(path)} bytes")
                if not check.compared.get(who):
                    if subprocess.run(["cmp", "-s", expected_path, path]).returncode != 0:
                        sys.exit(f"compare: {who} wrote other bytes than were served")
                    check.compared[who] = True
                os.remove(path)
            check.compared = {}
            return check

        def curl_argv(url, out="/dev/null"):
            return [curl, "-s", "-S", "--cacert", ca, "-o", out, "-w", "%{size_download}", url]

        rows = []
        out = {"ombrel": os.path.join(tmp, "ombrel.out"), "curl": os.path.join(tmp, "curl.out")}
        rows.append(Row("file200", "200 MB by Content-Length, to a file", "<= 1.1x",
                        [fetch, f"{base}/big200.bin", out["ombrel"]],
                        curl_argv(f"{base}/big200.bin", out["curl"]),
                        file_check(os.path.join(www, "big200.bin"), out)))
        tls_url = f"https://127.0.0.1:{tlsport}/big200.bin"
        rows.append(Row("tls200", "200 MB over TLS by Content-Length, to a file", "<= 1.2x",
                        [fetch, tls_url, out["ombrel"]], curl_argv(tls_url, out["curl"]),
                        file_check(os.path.join(www, "big200.bin"), out)))
        # HTTP/2 over TLS: the same file from nginx's HTTP/2 port; each run
        # must have spoken HTTP/2, and its file must be the file served.
        h2_url = f"https://127.0.0.1:{h2port}/big200.bin"
        h2_file = file_check(os.path.join(www, "big200.bin"), out)

        def h2_check(run, who):
            spoke = "protocol HTTP/2" in run.stderr if who == "ombrel" else run.stdout == "2"
            if not spoke:
                sys.exit(f"compare: {who} did not speak HTTP/2: {run.stderr} {run.stdout}")
            h2_file(run, who)

        rows.append(Row("h2tls200", "200 MB over HTTP/2 and TLS by Content-Length, to a file",
                        "<= 1.2x; peak <= body + 32 MB", [fetch, h2_url, out["ombrel"]],
                        [curl, "-s", "-S", "--http2", "--cacert", ca, "-o", out["curl"], "-w",
                         "%{http_version}", h2_url], h2_check, mem_limit=200 + 32))
        # Both sides write the body to a file, or with --bodies discard neither.
        def fetch_row(name, title, target, url, size, **extra):
            if args.bodies == "file":
                return Row(name, title + ", both to a file", target, [fetch, url, out["ombrel"]],
                           curl_argv(url, out["curl"]), size_check(size, out), **extra)
            return Row(name, title, target, [fetch, url], curl_argv(url), size_check(size),
                       **extra)

        rows.append(fetch_row("cl1g", "1 GB by Content-Length", "<= 1.25x; peak <= body + 32 MB",
                              f"{base}/big1g.bin", 1024 * MB, mem_limit=1024 + 32))
        rows.append(fetch_row("chunked8k", "64 MB chunked, 8 KB chunks", "<= 1.2x",
                              f"{cbase}/chunked/{64 * MB}/8192", 64 * MB))
        rows.append(fetch_row("chunked100", "20 MB chunked, 100-byte chunks", "<= 2x",
                              f"{cbase}/chunked/{20 * MB}/100", 20 * MB))
        # The 200 MB row's budget holds with the history kept and the body
        # shown as it comes, as the program runs by default.
        for mb, limit in ((30, "1.5x"), (200, "0.6x")):
            # The window keeps the body, so curl keeps it too: in a file. The
            # pane's line index takes 4 bytes per 80-byte line.
            index_mb = mb / 20
            url = f"{base}/doc{mb}.html"
            rows.append(Row(f"window{mb}", f"window: Go to Done, {mb} MB (curl to a file)",
                            f"<= {limit}; body held once (peak <= body + line index + 64 MB)",
                            [window, url], curl_argv(url, out["curl"]),
                            history_check(mb * MB, size_check(mb * MB, {"curl": out["curl"]})),
                            mem_limit=mb + index_mb + 64, own_figures=True))

        # A 300 MB file PUT from the window, its Last request window closed
        # (as the program starts) or open and following the send; curl -T
        # reads the same file as it sends it. The sink compares every byte
        # with the file and answers with its verdict.
        put_file = os.path.join(www, "put300.bin")
        put_url = f"{cbase}/sink?compare={put_file}"

        def put_check(run, who):
            said = run.stderr if who == "ombrel" else run.stdout
            if f"{300 * MB} bytes, same" not in said:
                sys.exit(f"compare: {who} did not PUT the file's bytes: {said}")

        for name, extra, title in (("put300", [], "window: PUT of a 300 MB file"),
                                   ("put300trace", ["--last-request"],
                                    "window with Last request open: PUT of a 300 MB file")):
            rows.append(Row(name, f"{title} (curl -T)",
                            "peak beyond the window before Go <= 32 MB",
                            [window_put, put_url, put_file] + extra,
                            [curl, "-s", "-S", "-T", put_file, "-w", " %{http_code}", put_url],
                            put_check, own_figures=True, growth_limit=32))

        by_name = {row.name: row for row in rows}
        results = []
        for name in ROWS:
            if name not in wanted:
                continue
            for mode in modes:
                if name == "headers":
                    results.append(run_headers(build, args.pairs, f"{base}/headers", 200,
                                               "<= 1.2x", mode, args.pause))
                elif name == "headers1000":
                    results.append(run_headers(build, args.pairs, f"{base}/headers1000", 1000,
                                               "<= 1.5x", mode, args.pause))
                elif name in ("h2headers", "h2tlsheaders"):
                    url = (f"http://127.0.0.1:{h2cport}/headers" if name == "h2headers" else
                           f"https://127.0.0.1:{h2port}/headers")
                    results.append(run_headers(build, args.pairs, url, 200, "<= 1.5x", mode,
                                               args.pause, http2=True))
                elif name == "headers6000":
                    results.append(run_headers(build, args.pairs, f"{base}/headers6000", 6000,
                                               "<= 1.5x", mode, args.pause))
                elif name in ("tlsrequests", "tlsrequests12"):
                    version = "1.3" if name == "tlsrequests" else "1.2"
                    tls_port = tls13port if name == "tlsrequests" else tls12port
                    results.append(run_tls_requests(build, args.pairs, version,
                                                    f"https://127.0.0.1:{tls_port}/small",
                                                    "<= 1.0x", mode, args.pause))
                else:
                    results.append(run_row(by_name[name], args.pairs, tmp, mode, args.pause))

        print_table(results, load_before, os.getloadavg())
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    curl = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split()
    nginx = subprocess.run(["/usr/sbin/nginx", "-v"], capture_output=True, text=True).stderr
    return (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, {model}, "
            f"nproc {os.cpu_count()}, {platform.release()}, curl {curl[1]}, "
            f"{nginx.strip().split(': ')[-1]}")


def print_table(results, load_before, load_after):
    loads = lambda l: " ".join(f"{v:.1f}" for v in l)
    print(f"\n{machine()}; load average (1, 5, 15 min) {loads(load_before)} at the start, "
          f"{loads(load_after)} at the end\n")
    print("| Work | Mode | Pairs | Wall ratio, median (min, max) | CPU ratio | Ombrel wall s "
          "| curl wall s | Peak RSS Ombrel / curl | Target |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in results:
        rss = (f"{r['ours_rss']:.0f} / {r['theirs_rss']:.0f} MB" if r["ours_rss"] is not None
               else "")
        if r["limit"]:
            rss += f" (limit {r['limit']})"
        if r.get("growth"):
            rss += f", {r['growth']}"
        # The in-process rows' figures are per request, in milliseconds.
        if r.get("per_request"):
            fmt = lambda v: f"{v * 1e3:.3f} ms"
        else:
            fmt = lambda v: f"{v:.3f}"
        print(f"| {r['title']} | {r['mode']} | {r['pairs']} | {r['wall']} | {r['cpu']} | "
              f"{fmt(r['ours'])} | {fmt(r['theirs'])} | {rss} | {r['target']} |")


if __name__ == "__main__":
    main()
