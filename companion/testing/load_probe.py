#!/usr/bin/env python3
"""Ostrel under a hostile local load: how long a fresh request waits for its first byte while
other local processes hold connections open, trickle requests a byte at a time and keep streams
open against a model server that takes its time.

Starts its own slow OpenAI-compatible model server (one piece a second), writes an ostrel.json
pointing at it in a temporary HOME, starts the given `ostrel`, then holds at once:
  --idle      connections that send nothing (reopened when the server closes them),
  --trickle   connections that send one byte of a request every 4 s (reopened likewise),
  --streams   "/ime/stream" requests with the token, each left open;
and times --tries fresh "/ime/langs" and fresh "/ime/stream" requests (connect to first response
byte). Then it closes everything and counts the upstream requests the model server saw start after
the client they were for had gone. Last, a flood of requests without a token for 5 s, and the
bytes of log it left.

Usage: load_probe.py PATH/TO/ostrel [--idle 100] [--trickle 32] [--streams 64] [--tries 100]
Python's standard library only.
"""
import argparse
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

UPSTREAM = []  # (monotonic time received, client tag)
UPSTREAM_LOCK = threading.Lock()
GONE = {}  # client tag -> monotonic time the client closed its connection
GONE_LOCK = threading.Lock()
STOP = threading.Event()
# An upstream request this long after its client closed counts as started for nobody: the server
# gets that long to see the close.
GRACE_S = 0.25


class SlowModel(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        match = re.search(rb"load (\d+)", raw)
        with UPSTREAM_LOCK:
            UPSTREAM.append((time.monotonic(), int(match.group(1)) if match else -1))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        piece = b'data: {"choices":[{"delta":{"content":"x"}}]}\n\n'
        try:
            for _ in range(3600):
                self.wfile.write(piece)
                self.wfile.flush()
                for _ in range(20):
                    if STOP.is_set() or self.client_gone():
                        return
                    time.sleep(0.05)
            self.wfile.write(b"data: [DONE]\n\n")
        except OSError:
            pass


def request_bytes(path, token, body):
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" % path
    if token:
        head += "X-IME-Token: %s\r\n" % token
    data = body.encode()
    return (head + "Content-Length: %d\r\n\r\n" % len(data)).encode() + data


def stream_body(tag):
    return json.dumps({"draft": "你好 load %d" % tag, "target": "ru"}, ensure_ascii=False)


class Tags:
    def __init__(self):
        self.next = 0
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            self.next += 1
            return self.next


def client_left(tag):
    with GONE_LOCK:
        GONE[tag] = time.monotonic()


def closed_by_server(socks):
    """Those of `socks` the server closed within 0.2 s; what else came is read and dropped."""
    closed = []
    readable, _, _ = select.select(socks, [], [], 0.2) if socks else ([], [], [])
    for s in readable:
        try:
            if s.recv(65536) == b"":
                closed.append(s)
        except OSError:
            closed.append(s)
    if not socks:
        time.sleep(0.2)
    return closed


def hold_connections(port, count, trickle, reopened):
    """Connections that send nothing, or with `trickle` one byte of it every 4 s; one the server
    closes is opened again at once, as a hostile process would."""
    conns = {}  # socket -> [bytes sent, when the next one is due]
    while not STOP.is_set():
        while len(conns) < count:
            try:
                conns[socket.create_connection(("127.0.0.1", port), timeout=5)] = [0, 0.0]
            except OSError:
                time.sleep(0.05)
                break
        now = time.monotonic()
        for s, state in list(conns.items()):
            if trickle and state[1] <= now:
                try:
                    s.send(trickle[state[0] % len(trickle):state[0] % len(trickle) + 1])
                    state[0] += 1
                    state[1] = now + 4
                except OSError:
                    pass
        for s in closed_by_server(list(conns)):
            s.close()
            del conns[s]
            reopened[0] += 1
    for s in conns:
        s.close()


def open_streams(port, count, token, tags, ended):
    """Streams left open; one the server ends (busy, error) is not opened again."""
    socks = []
    for _ in range(count):
        tag = tags.take()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(request_bytes("/ime/stream", token, stream_body(tag)))
            socks.append((s, tag))
        except OSError:
            ended[0] += 1
    while not STOP.is_set() and socks:
        for s in closed_by_server([s for s, _ in socks]):
            socks = [(sock, tag) for sock, tag in socks if sock is not s]
            s.close()
            ended[0] += 1
    for s, tag in socks:
        client_left(tag)
        s.close()


def first_byte_ms(port, data, tag, timeout):
    """Connect, send, wait for the first byte of the answer; milliseconds, or None on failure."""
    started = time.monotonic()
    s = None
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(data)
        s.settimeout(max(0.01, timeout - (time.monotonic() - started)))
        first = s.recv(1)
        return (time.monotonic() - started) * 1000 if first else None
    except OSError:
        return None
    finally:
        if tag is not None:
            client_left(tag)
        if s is not None:
            s.close()


def measure(name, make_request, tries, parallel, timeout, pause):
    results = []
    lock = threading.Lock()
    left = [tries]

    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            data, tag = make_request()
            ms = first_byte_ms(PORT, data, tag, timeout)
            with lock:
                results.append(ms)
            time.sleep(pause)

    workers = [threading.Thread(target=worker) for _ in range(parallel)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    times = sorted(ms for ms in results if ms is not None)
    failures = len(results) - len(times)

    def pct(p):
        return times[min(len(times) - 1, int(len(times) * p / 100))] if times else float("nan")

    print("%-12s p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  failures %d/%d" % (
        name, pct(50), pct(99), times[-1] if times else float("nan"), failures, len(results)))
    return pct(99), failures


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def wait_for_bridge(path, proc, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        try:
            with open(path) as f:
                bridge = json.load(f)
            return bridge["port"], bridge["token"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.05)
    sys.exit("ostrel wrote no bridge file")


def flood_log_bytes(port, log_path, seconds):
    """Requests without a token, as fast as one client sends them; the log's growth in bytes."""
    before = os.path.getsize(log_path)
    sent = 0
    end = time.monotonic() + seconds
    data = request_bytes("/\x1b[2J\x1b[31mfake" + "A" * 2000, "", "{}")
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.sendall(data)
                while s.recv(4096):
                    pass
            sent += 1
        except OSError:
            pass
    time.sleep(1.2)
    return sent, os.path.getsize(log_path) - before


PORT = 0


def main():
    global PORT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ostrel")
    parser.add_argument("--idle", type=int, default=100)
    parser.add_argument("--trickle", type=int, default=32)
    parser.add_argument("--streams", type=int, default=64)
    parser.add_argument("--tries", type=int, default=100)
    parser.add_argument("--parallel", type=int, default=1, help="tries under way at once")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds a try may take")
    parser.add_argument("--pause", type=float, default=0.05,
                        help="seconds between one try's end and the next (spreads the tries over "
                             "several of the server's request deadlines)")
    args = parser.parse_args()

    model = ThreadingHTTPServer(("127.0.0.1", 0), SlowModel)
    model.daemon_threads = True
    threading.Thread(target=model.serve_forever, daemon=True).start()

    home = tempfile.mkdtemp(prefix="ostrel-load-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
               XDG_DATA_HOME=home + "/data")
    os.makedirs(home + "/config/ostrel")
    with open(home + "/config/ostrel/ostrel.json", "w") as f:
        json.dump({"backend": "openai", "url": "http://127.0.0.1:%d/v1" % model.server_port,
                   "model": "m", "max_parallel": 2}, f)
    log_path = home + "/ostrel.log"
    with open(log_path, "w") as log:
        proc = subprocess.Popen([args.ostrel], env=env, stdout=log, stderr=log)
    try:
        PORT, token = wait_for_bridge(home + "/data/TavrinIME/bridge.json", proc)
        time.sleep(0.5)
        print("ostrel idle VmRSS %.1f MB" % (rss_kb(proc.pid) / 1024))

        tags = Tags()
        idle_reopened, trickle_reopened, streams_ended = [0], [0], [0]
        holders = [
            threading.Thread(target=hold_connections, args=(PORT, args.idle, b"", idle_reopened)),
            threading.Thread(target=hold_connections,
                             args=(PORT, args.trickle, request_bytes("/ime/langs", "", "{}"),
                                   trickle_reopened)),
            threading.Thread(target=open_streams,
                             args=(PORT, args.streams, token, tags, streams_ended)),
        ]
        for h in holders:
            h.start()
        time.sleep(5)  # every holder in place, the tricklers a byte in
        print("load: %d idle, %d trickling, %d streams (%d ended at once)" % (
            args.idle, args.trickle, args.streams, streams_ended[0]))

        langs = request_bytes("/ime/langs", token, "{}")

        def stream_request():
            tag = tags.take()
            return request_bytes("/ime/stream", token, stream_body(tag)), tag

        p99_langs, _ = measure("/ime/langs", lambda: (langs, None), args.tries, args.parallel,
                               args.timeout, args.pause)
        p99_stream, _ = measure("/ime/stream", stream_request, args.tries, args.parallel,
                                args.timeout, args.pause)
        print("under load VmRSS %.1f MB; idle reopened %d, tricklers reopened %d, streams ended %d"
              % (rss_kb(proc.pid) / 1024, idle_reopened[0], trickle_reopened[0], streams_ended[0]))

        STOP.set()
        for h in holders:
            h.join()
        time.sleep(5)  # what the server still starts for clients that left
        with UPSTREAM_LOCK, GONE_LOCK:
            late = [t for at, t in UPSTREAM if t in GONE and at > GONE[t] + GRACE_S]
            print("upstream requests %d, started after their client had gone: %d" % (
                len(UPSTREAM), len(late)))

        STOP.clear()
        sent, grew = flood_log_bytes(PORT, log_path, 5)
        print("5 s of requests without a token: %d sent, log grew by %d bytes" % (sent, grew))
        print("RESULT langs_p99_ms=%.1f stream_p99_ms=%.1f" % (p99_langs, p99_stream))
    finally:
        STOP.set()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        model.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
