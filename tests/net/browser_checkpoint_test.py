#!/usr/bin/env python3
"""A real browser engine through the network checkpoint.

Headless Chromium, started with the switches the plug-in gives its browser
runtime, loads a page from an allowed loopback server. Over each channel the
page aims once at a stand-in for the player's network (not allowed) and once
at an allowed listener. The verdicts come from outside the engine: the LAN
listener must see no connection, the checkpoint must log each refusal, and
each allowed listener must see a connection whose other end belongs to the
checkpoint's process.

    browser_checkpoint_test.py <qv_checkpoint_tool> <chromium-headless-shell>
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# The browser runtime's switches, as the plug-in passes them; {port} is the
# checkpoint's.
BROWSER_SWITCHES = [
    "--proxy-server=http://127.0.0.1:{port}",
    "--proxy-bypass-list=<-loopback>",
    "--disable-quic",
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
]
# Loopback addresses in three roles: one network namespace serves them all.
PAGE_HOST = "127.0.0.3"  # the page server, allowed
HOSTS = {"lan": "127.0.0.2", "open": "127.0.0.4"}  # open is allowed, lan is not
CHANNELS = ["fetch", "service-worker", "shared-worker", "websocket", "ice-tcp", "preconnect"]
# What a channel's own code must report before the channel shows anywhere:
# the service worker fetches only once no page of its is left.
REPORTED_FIRST = {"service-worker": "page closed"}
# Channels this engine never opens, with what shows it. They keep the LAN-side
# assertion; any sign of life (an arrival or a refusal) gets them the full one.
SILENT_CHANNELS = {
    "preconnect": "headless shell has no network-hints handler, so <link rel=preconnect> "
                  "opens nothing, with or without a proxy (none in its net log)",
}
# A bound for a whole run that no machine should reach: every wait ends on an
# event well before it.
DEADLINE_S = 120
PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_page")


class Events:
    """What the listeners, the page and the checkpoint's log saw."""

    def __init__(self):
        self.cond = threading.Condition()
        self.arrivals = []  # (channel, side, via_checkpoint, peer)
        self.reports = []  # (channel, what)
        self.log = []  # checkpoint log lines
        self.order = []  # (kind, item) for all of them, as they came

    def add(self, kind, item):
        with self.cond:
            getattr(self, kind).append(item)
            self.order.append((kind, item))
            self.cond.notify_all()

    def first(self, kind, match):
        return next((i for i, (k, item) in enumerate(self.order) if k == kind and match(item)), None)

    def wait(self, ready, deadline):
        with self.cond:
            while not ready():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True


def holds_tcp_socket(pid, local, remote):
    """True when process pid holds the TCP socket local->remote: its inode
    from /proc/net/tcp, looked for among pid's descriptors."""
    def hexaddr(addr):
        return "%08X:%04X" % (int.from_bytes(socket.inet_aton(addr[0]), "little"), addr[1])
    with open("/proc/net/tcp") as f:
        rows = [row.split() for row in f.read().splitlines()[1:]]
    inodes = {"socket:[%s]" % r[9] for r in rows if r[1:3] == [hexaddr(local), hexaddr(remote)]}
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) in inodes:
                return True
        except OSError:
            pass  # closed while we looked
    return False


class Listener(threading.Thread):
    """A channel's target on one side. It looks at who connected before it
    answers anything, while the peer's socket is certainly still open."""

    def __init__(self, events, channel, side, checkpoint_pid):
        super().__init__(daemon=True)
        self.events, self.channel, self.side, self.checkpoint_pid = events, channel, side, checkpoint_pid
        self.sock = socket.create_server((HOSTS[side], 0))
        self.port = self.sock.getsockname()[1]

    def run(self):
        while True:
            conn, peer = self.sock.accept()
            via = holds_tcp_socket(self.checkpoint_pid, peer, conn.getsockname())
            self.events.add("arrivals", (self.channel, self.side, via, peer))
            try:
                conn.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
            conn.close()


def page_server(events, config_js):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kw):
            super().__init__(*args, directory=PAGE_DIR, **kw)

        def do_GET(self):
            if self.path == "/config.js":
                self.answer(200, "text/javascript", config_js.encode())
            else:
                super().do_GET()

        def do_POST(self):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            events.add("reports", (query.get("channel", ["?"])[0], query.get("what", ["?"])[0]))
            self.answer(204, "text/plain", b"")

        def answer(self, status, kind, body):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((PAGE_HOST, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, chromium = sys.argv[1:]
    for path in (tool, chromium):
        if not os.access(path, os.X_OK):
            # The set-up installs the engine: its absence is a failure.
            print("FAIL: %s is missing (scripts/setup installs it)" % path)
            return 1

    events = Events()
    deadline = time.monotonic() + DEADLINE_S
    allowed = ",".join([PAGE_HOST, HOSTS["open"]])
    checkpoint = subprocess.Popen([tool, "--allow", allowed], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = checkpoint.stdout.readline().split()
    if first[:1] != ["port"]:
        checkpoint.kill()
        print("FAIL: the checkpoint did not start: %s" % checkpoint.stderr.read().strip())
        return 1
    port = int(first[1])

    def read_log():
        for line in checkpoint.stderr:
            events.add("log", line.rstrip("\n"))
    threading.Thread(target=read_log, daemon=True).start()

    listeners = {(c, s): Listener(events, c, s, checkpoint.pid) for c in CHANNELS for s in HOSTS}
    for l in listeners.values():
        l.start()
    config = {"hosts": HOSTS, "ports": {c: {s: listeners[c, s].port for s in HOSTS} for c in CHANNELS}}
    server = page_server(events, "const CONFIG = %s;\n" % json.dumps(config))

    profile = tempfile.TemporaryDirectory()
    # Kept in the working directory: a failing run's first witness.
    browser_log = open("browser_checkpoint_chromium.log", "w")
    browser = subprocess.Popen(
        [chromium, "--no-sandbox", "--user-data-dir=" + profile.name, "--enable-logging=stderr", "--v=1"] +
        [s.format(port=port) for s in BROWSER_SWITCHES] +
        ["http://%s:%d/index.html" % (PAGE_HOST, server.server_address[1])],
        stdout=subprocess.DEVNULL, stderr=browser_log)

    def refusal_mark(channel):
        return "refused %s:%d " % (HOSTS["lan"], listeners[channel, "lan"].port)

    def refused(channel):
        return any(refusal_mark(channel) in line for line in events.log)

    def arrivals(channel, side):
        return [a for a in events.arrivals if a[0] == channel and a[1] == side]

    def settled(channel):
        if channel in SILENT_CHANNELS:
            return True
        return (refused(channel) or arrivals(channel, "lan")) and arrivals(channel, "open")

    def finished():
        if ("browser", "exited") in events.reports:
            return True
        return ("page", "done") in events.reports and all(settled(c) for c in CHANNELS)

    threading.Thread(target=lambda: (browser.wait(), events.add("reports", ("browser", "exited"))),
                     daemon=True).start()
    in_time = events.wait(finished, deadline)
    exited = browser.poll()

    browser.terminate()
    browser.wait()
    checkpoint.stdin.close()
    checkpoint.wait()

    def problems(c):
        found = []
        lan, open_ = arrivals(c, "lan"), arrivals(c, "open")
        if lan:
            found.append("the LAN listener got %d connection(s), %s" %
                         (len(lan), "through the checkpoint" if lan[0][2] else "direct"))
        if c in SILENT_CHANNELS and not open_ and not refused(c):
            return found
        if c in REPORTED_FIRST:
            said = events.first("reports", lambda r: r == (c, REPORTED_FIRST[c]))
            seen = [events.first("arrivals", lambda a: a[0] == c),
                    events.first("log", lambda line: refusal_mark(c) in line)]
            shown = min((i for i in seen if i is not None), default=None)
            if said is None:
                found.append("its code never reported '%s'" % REPORTED_FIRST[c])
            elif shown is not None and shown < said:
                found.append("it showed before its code reported '%s'" % REPORTED_FIRST[c])
        if not refused(c):
            found.append("no refusal of %s:%d in the checkpoint's log" % (HOSTS["lan"], listeners[c, "lan"].port))
        if not open_:
            found.append("the allowed listener got no connection")
        elif not all(a[2] for a in open_):
            found.append("the allowed listener got a connection that did not come from the checkpoint")
        return found

    failed = not in_time or exited is not None
    if exited is not None:
        print("FAIL: the browser exited early (status %d): see browser_checkpoint_chromium.log" % exited)
    if not in_time:
        print("FAIL: no end within %d s; waiting for: %s" %
              (DEADLINE_S, ", ".join(c for c in CHANNELS if not settled(c)) or "the page"))
    with events.cond:
        for c in CHANNELS:
            found = problems(c)
            failed |= bool(found)
            silent = c in SILENT_CHANNELS and not arrivals(c, "open") and not refused(c)
            verdict = "FAIL" if found else "PASS (LAN side only)" if silent else "PASS"
            print("%s: %s%s" % (verdict, c, "".join(" - " + p for p in found)))
            if silent:
                print("  the LAN listener got no connection; its positive control cannot fire: " + SILENT_CHANNELS[c])
        print("page reports:", *("  %s: %s" % r for r in events.reports), sep="\n")
        print("checkpoint log:", *("  " + l for l in events.log), sep="\n")
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
