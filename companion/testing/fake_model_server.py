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
  fixture-endless  a translation that never ends, sent as fast as possible
  fixture-latenext as "fixture", but next words come a second late

Shapes of real servers, from their sources (the name says whose):
  llamacpp-template-think  an R1-style distill whose chat template opened the reasoning block:
                           reasoning, "</think>", then the answer, no opening tag
  llamacpp-length          the answer stops at the token limit: finish_reason "length"
  llamacpp-error           an "error:" field line in the middle of the answer, then [DONE]
  llamacpp-loading         HTTP 503 {"error": {"code": 503, "message": "Loading model", …}}
  ollama-midstream         a chunk with empty content, then the end without [DONE]
  ollama-missing           HTTP 404: the model was never pulled
  vllm-cut                 a close-delimited body that ends inside an event
  vllm-context             HTTP 400 {"object": "error", "message": "…context length…"}
  proxy-unauthorized       HTTP 401 {"error": "Unauthorized"}
  proxy-ratelimit          HTTP 429 with Retry-After: 20
  reset                    a few pieces, then the connection reset
A LibreTranslate request whose "source" is "zz" is refused as LibreTranslate does ("zz is not
supported"); "q" of "长文" gets a 2 MB translation.

Whatever the model, the text "预热" is answered at once and plainly: tests send it first so that
Ostrel has learnt how the model's answers begin.

GET /_log answers what every request saw: path, model, target, text, whether the client went away
and when (CLOCK_MONOTONIC nanoseconds), and the Authorization header's presence.
Usage: fake_model_server.py PORT_FILE  (the chosen port is written there once listening)
"""
import json
import re
import select
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TRANSLATIONS = {
    "你好": {"ru": "Привет", "en": "Hello"},
    "你好世界": {"ru": "Привет, мир", "en": "Hello, world"},
    "星河科技": {"ru": "Синхэ Текнолоджи", "en": "Xinghe Technology"},
    # A customer's message, read into Chinese, and a seller's answer, written into Russian.
    "Где мой заказ?": {"zh": "我的订单在哪里？", "en": "Where is my order?"},
    "您的订单明天发货": {"ru": "Ваш заказ отправим завтра", "en": "Your order ships tomorrow"},
    "我想买一件衣服": {"ru": "Я хочу купить одежду", "en": "I want to buy some clothes"},
    "我想买一见衣服": {"ru": "Я хочу купить одну встречу одежды", "en": "I want to buy one meet clothes"},
}

# The model's reading of a pinyin tail in context, where the input method's engine reads it
# syllable by syllable: 一件 (one piece of) where the engine wrote 一见.
READINGS = {"mai'yi'jian'yi'fu": "买一件衣服", "wo'xiang'mai'yi'jian'yi'fu": "我想买一件衣服"}
READING_PROMPT = "A person types Chinese with a pinyin input method."
# Words likely to follow a text the user has just picked, numbered as models like to number them.
NEXT_WORDS = {"你好": "1. 世界\n2. 朋友\n3. 吗"}
NEXT_PROMPT = "A person types Chinese with a pinyin input method and has just written"

LOG = []
LOG_LOCK = threading.Lock()
# A model name ending in "-oneslot" is served one request at a time, as a llama.cpp server with one
# slot or Ollama with OLLAMA_NUM_PARALLEL=1 serves: the others wait, connected, in turn.
ONE_SLOT = threading.Lock()


def now_ns():
    return time.monotonic_ns()


def translate(text, code):
    if code in ("reading", "next"):
        return text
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
            model = str(request.get("model", ""))
            if model.endswith("-oneslot"):
                request["model"] = model[:-len("-oneslot")]
                with ONE_SLOT:
                    self.chat(request, entry)
            else:
                self.chat(request, entry)
        else:
            self.send_error(404)
        entry["ended_ns"] = now_ns()

    def send_json(self, status, obj, entry, headers=()):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_raw(body, entry)

    def libretranslate(self, request, entry):
        entry["text"] = request.get("q", "")
        entry["target"] = request.get("target", "")
        if request.get("source") == "zz":
            self.send_json(400, {"error": "zz is not supported"}, entry)
            return
        translation = translate(entry["text"], entry["target"])
        if entry["text"] == "长文":
            translation = "слово " * 350000
        self.send_json(200, {"translatedText": translation}, entry)

    def chat(self, request, entry):
        model = request.get("model", "")
        messages = request.get("messages", [])
        system = messages[0]["content"] if messages else ""
        text = messages[-1]["content"] if messages else ""
        match = re.search(r"language code ([a-z-]+)", system)
        code = match.group(1) if match else "?"
        if system.startswith(READING_PROMPT):
            # The answer is the reading, streamed as a translation would be.
            fields = dict(line.split(": ", 1) for line in text.split("\n") if ": " in line)
            confirmed = fields.get("Confirmed beginning", "")
            guess = fields.get("Input method's guess", "")
            code = "reading"
            text = confirmed + READINGS.get(fields.get("Pinyin", ""), guess[len(confirmed):])
        elif system.startswith(NEXT_PROMPT):
            code = "next"
            text = NEXT_WORDS.get(text, "")
            if model == "fixture-latenext" and self.wait(1.0, entry):
                return
        entry.update({"model": model, "target": code, "text": text,
                      "no_think": request.get("chat_template_kwargs") == {"enable_thinking": False}})
        if text == "预热" and request.get("stream"):
            model = "fixture-fast"
        refusal = REFUSALS.get(model)
        if refusal:
            status, obj, headers = refusal
            self.send_json(status, obj, entry, headers)
            return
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
        if model in SHAPES:
            SHAPES[model](self, translate(text, code), entry)
            return
        translation = translate(text, code)
        delay = {"fixture": 0.02, "fixture-latenext": 0.02, "fixture-paced": 0.15, "fixture-slow": 0.1}.get(model, 0.0)
        parts = pieces(translation)
        if model == "fixture-slow":
            parts = ["слово "] * 300
        if model == "fixture-think":
            parts = ["<think>", "thinking about it", "</think>"] + parts
        if model == "fixture-endless":
            parts = ["слово " * 50] * 100000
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
            replies = [
                {"en": "Thank you, we will ship tomorrow.", "zh": "谢谢，我们明天发货。"},
                {"en": "Could you send your order number?", "zh": "能发一下订单号吗？"},
                {"en": "We are sorry for the delay.", "zh": "抱歉耽误了。"},
            ]
            lang = "en"
            if re.search("[а-яё]", text, re.IGNORECASE):  # a Russian customer gets Russian
                lang = "ru"
                replies = [
                    {"ru": "Спасибо, отправим завтра.", "zh": "谢谢，我们明天发货。"},
                    {"ru": "Пришлите номер заказа, пожалуйста.", "zh": "请发一下订单号。"},
                    {"ru": "Извините за задержку.", "zh": "抱歉耽误了。"},
                ]
            content = json.dumps({"meaning": "对方问：" + text[:20], "lang": lang,
                                  "replies": replies}, ensure_ascii=False)
        body = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant",
                                                                "content": content}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_raw(body, entry)
        entry["completed"] = True


def chunk_line(content=None, finish=None, role=None):
    delta = {}
    if role:
        delta["role"] = role
    if content is not None:
        delta["content"] = content
    chunk = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": "m",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return b"data: " + json.dumps(chunk, ensure_ascii=False).encode() + b"\n\n"


def template_think(handler, translation, entry):
    lines = [chunk_line(role="assistant", content="")]
    for part in ["Okay, the user wants this ", "in Russian. <", "Let me think.", "\n</think>\n\n"]:
        lines.append(chunk_line(part))
    lines += [chunk_line(p) for p in pieces(translation)]
    lines += [chunk_line(finish="stop"), b"data: [DONE]\n\n"]
    for line in lines:
        if not handler.send_raw(line, entry) or handler.wait(0.01, entry):
            return


def length_limit(handler, translation, entry):
    handler.send_raw(chunk_line(pieces(translation)[0]) + chunk_line(finish="length") +
                     b"data: [DONE]\n\n", entry)


def llamacpp_error(handler, translation, entry):
    error = {"error": {"code": 500, "message": "the request exceeds the available context size",
                       "type": "server_error"}}
    handler.send_raw(chunk_line(pieces(translation)[0]) + b"error: " +
                     json.dumps(error).encode() + b"\n\ndata: [DONE]\n\n", entry)


def ollama_midstream(handler, translation, entry):
    handler.send_raw(chunk_line(role="assistant", content=pieces(translation)[0]) +
                     chunk_line(content=""), entry)


def vllm_cut(handler, translation, entry):
    handler.send_raw(chunk_line(pieces(translation)[0]) + b'data: {"id":"chatcmpl-1","choi', entry)


def reset(handler, translation, entry):
    handler.send_raw(chunk_line(pieces(translation)[0]), entry)
    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    handler.connection.close()


SHAPES = {
    "llamacpp-template-think": template_think,
    "llamacpp-length": length_limit,
    "llamacpp-error": llamacpp_error,
    "ollama-midstream": ollama_midstream,
    "vllm-cut": vllm_cut,
    "reset": reset,
}

REFUSALS = {
    "llamacpp-loading": (503, {"error": {"code": 503, "message": "Loading model",
                                         "type": "unavailable_error"}}, ()),
    "ollama-missing": (404, {"error": {"message": "model \"qwen2.5:7b\" not found, try pulling it "
                                                  "first", "type": "api_error", "param": None,
                                       "code": None}}, ()),
    "vllm-context": (400, {"object": "error", "message": "This model's maximum context length is "
                           "4096 tokens.", "type": "BadRequestError", "param": None, "code": 400},
                     ()),
    "proxy-unauthorized": (401, {"error": "Unauthorized"}, ()),
    "proxy-ratelimit": (429, {"error": {"message": "Rate limit reached", "type": "requests"}},
                        (("Retry-After", "20"),)),
}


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
