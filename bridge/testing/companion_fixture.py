#!/usr/bin/python3
"""A stand-in for the companion application, for tests: a real HTTP server on 127.0.0.1.

It writes bridge.json ({"port", "token", "pid"}) into the support folder named on the command
line, prints "ready <port>" and then obeys one JSON command per line on standard input, answering
each with one JSON line on standard output. It exits when standard input closes.

Every request must carry the header "X-IME-Token" with the token, or it is answered 401 with
{"error": ...}. A request takes the next scripted answer for its path, or the path's default.
The format of answers and commands is described in companion_fixture.h.

Only the standard library is used, so /usr/bin/python3 of a bare Debian runs it.
"""

import argparse
import base64
import hmac
import http.server
import json
import os
import socket
import socketserver
import struct
import sys
import threading
import time

DEFAULTS = {
    "/ime/langs": {"json": {"langs": [
        {"code": "ru", "tag": "Ру", "name": "俄语"},
        {"code": "en", "tag": "En", "name": "English"},
        {"code": "zh", "tag": "中", "name": "中文"},
    ]}},
    "/ime/terms": {"json": {"terms": ["星河科技"],
                            "phrases": [{"key": "xx", "text": "谢谢您的耐心等待"}]}},
    "/ime/commit": {"json": {"ok": True}},
    "/ime/reply": {"json": {"meaning": "对方问什么时候发货", "lang": "ru", "replies": [
        {"ru": "Отправим завтра.", "zh": "明天发货。"},
        {"ru": "Уточню и сразу напишу.", "zh": "我确认后马上回复您。"},
    ]}},
    # "/ime/stream" without a script: a made-up translation of "draft" (see translation()).
}

HANG_LIMIT = 120.0   # seconds a "hang" step waits for the client to go away
GATE_LIMIT = 60.0    # seconds a "gate" step waits to be opened


class State:
    def __init__(self, token):
        self.token = token
        self.lock = threading.Lock()
        self.scripts = {}      # path -> list of answers still to play
        self.defaults = dict(DEFAULTS)
        self.gates = {}        # name -> threading.Event
        self.requests = []
        self.open_connections = 0
        self.served = 0

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())

    def next_answer(self, path):
        with self.lock:
            queue = self.scripts.get(path)
            if queue:
                return queue.pop(0)
            return self.defaults.get(path)


def translation(body):
    try:
        request = json.loads(body)
    except ValueError:
        request = {}
    if not isinstance(request, dict):
        request = {}
    draft = request.get("draft", "")
    target = request.get("target", "ru")
    draft = draft if isinstance(draft, str) else ""
    target = target if isinstance(target, str) else "ru"
    half = draft[: len(draft) // 2]
    lines = [
        {target: "[%s] %s" % (target, half)},
        {target: "[%s] %s" % (target, draft), "zh": draft, "done": True},
    ]
    return {"parts": [{"send": json.dumps(line, ensure_ascii=False) + "\n"} for line in lines]}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CompanionFixture/1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.server.state.lock:
            self.server.state.open_connections += 1

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        with self.server.state.lock:
            self.server.state.open_connections -= 1
            self.server.state.served += 1

    def log_message(self, format, *args):
        pass  # quiet: thousands of requests in the soak test

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except OSError:
            # The client went away (cancelled stream): nothing to report.
            self.close_connection = True

    def __getattr__(self, name):
        # Every method is served the same way; the input method only ever POSTs.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def serve(self):
        self.close_connection = True
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        given = self.headers.get("X-IME-Token")
        token_ok = given is not None and hmac.compare_digest(
            given.encode("utf-8", "surrogateescape"), state.token.encode("utf-8"))
        with state.lock:
            state.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "bodyB64": base64.b64encode(body).decode("ascii"),
                "tokenOk": token_ok,
                "received": time.monotonic_ns(),
            })
        if not token_ok:
            answer = {"status": 401, "body": json.dumps({"error": "invalid token"}) + "\n"}
        else:
            answer = state.next_answer(self.path)
            if answer is None and self.path == "/ime/stream":
                answer = translation(body)
            if answer is None:
                answer = {"status": 404, "body": json.dumps({"error": "no such path"}) + "\n"}
        self.play(answer)

    def write(self, data):
        self.wfile.write(data)

    def play(self, answer):
        status = int(answer.get("status", 200))
        if "json" in answer:
            parts = [{"send": json.dumps(answer["json"], ensure_ascii=False)}]
            framing = answer.get("framing", "length")
        elif "body" in answer:
            parts = [{"send": answer["body"]}]
            framing = answer.get("framing", "length")
        else:
            parts = answer.get("parts", [])
            framing = answer.get("framing", "chunked")
        payloads = [payload(step) for step in parts]

        head = "HTTP/1.1 %d %s\r\n" % (status, answer.get("reason", "Status"))
        head += "Content-Type: %s\r\n" % answer.get("contentType", "application/json")
        head += "Connection: close\r\n"
        if framing == "length":
            head += "Content-Length: %d\r\n" % sum(len(p) for p in payloads if p is not None)
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        self.write((head + "\r\n").encode("ascii"))

        for step, data in zip(parts, payloads):
            if data is not None and data:
                if framing == "chunked":
                    data = b"%x\r\n" % len(data) + data + b"\r\n"
                self.write(data)
            elif "stamps" in step:
                self.stamps(step, framing)
            elif "fill" in step:
                self.fill(int(step["fill"]), framing)
            elif "sleep" in step:
                time.sleep(float(step["sleep"]))
            elif "gate" in step:
                self.server.state.gate(step["gate"]).wait(GATE_LIMIT)
            elif "drop" in step:
                self.drop(step["drop"])
                return
            elif "hang" in step:
                self.hang()
                return
        if framing == "chunked":
            self.write(b"0\r\n\r\n")
        self.wfile.flush()

    def stamps(self, step, framing):
        # Lines stamped with the moment they are handed to the kernel, on CLOCK_MONOTONIC, the
        # clock of the client's std::chrono::steady_clock.
        every = float(step.get("every", 0.0))
        for i in range(int(step["stamps"])):
            if every > 0:
                time.sleep(every)
            line = ('{"seq":%d,"sentNs":%d}\n' % (i, time.monotonic_ns())).encode("ascii")
            if framing == "chunked":
                line = b"%x\r\n" % len(line) + line + b"\r\n"
            self.write(line)

    def fill(self, count, framing):
        # Bulk without a line feed, in writes of at most 1 MiB.
        piece = b"x" * (1 << 20)
        while count > 0:
            data = piece[:count]
            count -= len(data)
            if framing == "chunked":
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            self.write(data)

    def drop(self, how):
        # The body is left incomplete: "reset" aborts the connection (RST), anything else closes
        # it (FIN) in the middle of a chunked or length-framed body.
        if how == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.rfile.close()  # the file object holds the socket open; the last close sends RST
            self.connection.close()
        else:
            self.connection.shutdown(socket.SHUT_RDWR)

    def hang(self):
        # Send nothing more; wait for the client to give up (or for the limit).
        self.connection.settimeout(HANG_LIMIT)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass


def payload(step):
    if "send" in step:
        return step["send"].encode("utf-8")
    if "sendB64" in step:
        return base64.b64decode(step["sendB64"])
    return None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 1024


def write_bridge_file(folder, port, token):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "bridge.json")
    temporary = path + ".tmp%d" % os.getpid()
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump({"port": port, "token": token, "pid": os.getpid()}, out)
    # The input method ignores a bridge file others could write, whatever the umask made it.
    os.chmod(temporary, 0o600)
    os.replace(temporary, path)


def reply(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def obey(state, command):
    op = command.get("op")
    if op == "script":
        with state.lock:
            state.scripts.setdefault(command["path"], []).extend(command["answers"])
        return {"ok": True}
    if op == "default":
        with state.lock:
            state.defaults[command["path"]] = command["answer"]
        return {"ok": True}
    if op == "open":
        state.gate(command["gate"]).set()
        return {"ok": True}
    if op == "requests":
        with state.lock:
            return {"ok": True, "requests": list(state.requests)}
    if op == "connections":
        with state.lock:
            return {"ok": True, "open": state.open_connections, "served": state.served}
    return {"ok": False, "error": "unknown op"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--support", required=True, help="folder that receives bridge.json")
    parser.add_argument("--token", required=True)
    parser.add_argument("--no-bridge-file", action="store_true")
    args = parser.parse_args()

    state = State(args.token)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = state
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                     daemon=True).start()
    if not args.no_bridge_file:
        write_bridge_file(args.support, port, args.token)
    sys.stdout.write("ready %d\n" % port)
    sys.stdout.flush()

    while True:
        line = sys.stdin.readline()
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        try:
            reply(obey(state, json.loads(line)))
        except (ValueError, KeyError, TypeError) as error:
            reply({"ok": False, "error": str(error)})
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
