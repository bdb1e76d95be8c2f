#!/usr/bin/env python3
"""A model server for Ostrel's tests: OpenAI-compatible chat completions (streamed or whole) and a
LibreTranslate /translate, on 127.0.0.1, deterministic. The model name picks the behaviour:

  fixture          the translation streamed a piece at a time, 20 ms apart
  fixture-fast     the same without pauses
  fixture-paced    the same, 150 ms apart (slow enough to watch it grow)
  fixture-slow     a long translation, one piece every 100 ms (for aborts)
  fixture-error    HTTP 500 with an error object
  fixture-hang     headers, then nothing until the client goes away
  fixture-garbage  an event stream of data that is not JSON
  fixture-think    a reasoning block before the translation
  fixture-badreply a reply that is not the JSON asked for

GET /_log answers what every request saw: path, model, target, text, whether the client went away
and when (CLOCK_MONOTONIC nanoseconds), and the Authorization header's presence.
Usage: fake_model_server.py PORT_FILE  (the chosen port is written there once listening)
"""
import json
import re
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TRANSLATIONS = {
    "你好": {"ru": "Привет", "en": "Hello"},
    "你好世界": {"ru": "Привет, мир", "en": "Hello, world"},
    "星河科技": {"ru": "Синхэ Текнолоджи", "en": "Xinghe Technology"},
}

LOG = []
LOG_LOCK = threading.Lock()


def now_ns():
    return time.monotonic_ns()


def translate(text, code):
    known = TRANSLATIONS.get(text)
    if known and code in known:
        return known[code]
    return "[%s] %s" % (code, text)


def pieces(text):
    words = text.split(" ")
    return [w + (" " if i + 1 < len(words) else "") for i, w in enumerate(words)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            if not readable:
                return False
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def wait(self, seconds, entry):
        """Sleeps, watching the client; True when it went away."""
        end = time.monotonic() + seconds
        while True:
            if self.client_gone():
                entry["aborted_ns"] = now_ns()
                return True
            left = end - time.monotonic()
            if left <= 0:
                return False
            time.sleep(min(left, 0.005))

    def send_raw(self, data, entry):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            entry.setdefault("aborted_ns", now_ns())
            return False

    def do_GET(self):
        if self.path == "/_log":
            with LOG_LOCK:
                body = json.dumps(LOG).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        entry = {"path": self.path, "received_ns": now_ns(),
                 "auth": self.headers.get("Authorization") is not None}
        with LOG_LOCK:
            LOG.append(entry)
        try:
            request = json.loads(raw)
        except ValueError:
            self.send_error(400)
            return
        if self.path == "/translate":
            self.libretranslate(request, entry)
        elif self.path == "/v1/chat/completions":
            self.chat(request, entry)
        else:
            self.send_error(404)
        entry["ended_ns"] = now_ns()

    def libretranslate(self, request, entry):
        entry["text"] = request.get("q", "")
        entry["target"] = request.get("target", "")
        body = json.dumps({"translatedText": translate(entry["text"], entry["target"])}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.send_raw(body, entry)

    def chat(self, request, entry):
        model = request.get("model", "")
        messages = request.get("messages", [])
        system = messages[0]["content"] if messages else ""
        text = messages[-1]["content"] if messages else ""
        match = re.search(r"language code ([a-z-]+)", system)
        code = match.group(1) if match else "?"
        entry.update({"model": model, "target": code, "text": text})
        if model == "fixture-error":
            body = json.dumps({"error": {"message": "model exploded"}}).encode()
            self.send_response(500)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            self.send_raw(body, entry)
            return
        if not request.get("stream"):
            self.whole_answer(model, text, entry)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        entry["first_byte_ns"] = now_ns()
        if model == "fixture-hang":
            while not self.wait(0.05, entry):
                pass
            return
        if model == "fixture-garbage":
            self.send_raw(b"data: {this is not json\n\ndata: neither\n\n", entry)
            return
        translation = translate(text, code)
        delay = {"fixture": 0.02, "fixture-paced": 0.15, "fixture-slow": 0.1}.get(model, 0.0)
        parts = pieces(translation)
        if model == "fixture-slow":
            parts = ["слово "] * 300
        if model == "fixture-think":
            parts = ["<think>", "thinking about it", "</think>"] + parts
        for part in parts:
            chunk = {"choices": [{"index": 0, "delta": {"content": part}, "finish_reason": None}]}
            if not self.send_raw(b"data: " + json.dumps(chunk).encode() + b"\n\n", entry):
                return
            if delay and self.wait(delay, entry):
                return
        end = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
        self.send_raw(b"data: " + json.dumps(end).encode() + b"\n\ndata: [DONE]\n\n", entry)
        entry["completed"] = True

    def whole_answer(self, model, text, entry):
        if model == "fixture-badreply":
            content = "Sure! Here are some replies: thanks, bye."
        else:
            content = json.dumps({
                "meaning": "对方问：" + text[:20],
                "lang": "en",
                "replies": [
                    {"en": "Thank you, we will ship tomorrow.", "zh": "谢谢，我们明天发货。"},
                    {"en": "Could you send your order number?", "zh": "能发一下订单号吗？"},
                    {"en": "We are sorry for the delay.", "zh": "抱歉耽误了。"},
                ],
            }, ensure_ascii=False)
        body = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant",
                                                                "content": content}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_raw(body, entry)
        entry["completed"] = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
