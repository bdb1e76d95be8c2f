#!/usr/bin/python3
"""Ostrel on a real desktop: Xvfb, openbox, a session bus, a GTK entry holding a customer's
message, kovit grabbing the hotkeys, and a fake model server. Keys and selections are XTest
(xdotool); what the popup shows is read from Ostrel's verbose log (it logs each text after it was
painted) and from a screenshot read back by Tesseract.

usage: desktop_e2e.py BUILD_DIR [--screenshot FILE] [--bench N]

Prints "E2E PASS" and exits 0, or the logs and "E2E FAIL: why" and exits 1. With --bench N it
also presses the hotkey N times and prints the median time from the key press to the translation
painted, and Ostrel's idle resident memory with the tray.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FAKE_SERVER = os.path.join(SOURCE, "companion", "testing", "fake_model_server.py")
ENTRY_APP = os.path.join(SOURCE, "ime", "fcitx5", "e2e", "entry_app.py")

MESSAGE = "Где мой заказ?"
READING = "我的订单在哪里？"
REPLY_ONE = "Спасибо, отправим завтра."
CHINESE = "您的订单明天发货"
CHINESE_IN_RUSSIAN = "Ваш заказ отправим завтра"
PICTURE_LINES = ("您好，请问这个产品还有货吗？", "Здравствуйте, когда будет доставка?")
# The same message from a customer who writes Traditional characters.
TRADITIONAL_LINES = ("您好，請問這個產品還有貨嗎？", PICTURE_LINES[1])
# The share of the picture's characters a recognised text must get right.
MIN_ACCURACY = 0.95


class Failure(Exception):
    pass


# How long the desktop's own parts (the bus, openbox, the tray) may take to come up: on a loaded
# two-core machine openbox has needed more than 5 s. Waiting longer costs nothing when they are
# quick, and none of them is what the run measures.
START_WAIT = 30


def wait_for(what, check, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout} s")
        time.sleep(0.01)


class Desktop:
    def __init__(self, build):
        self.build = build
        self.tmp = tempfile.mkdtemp(prefix="ostrel-e2e.")
        self.procs = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.path("home"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        for folder in ("home", "config/ostrel", "data", "cache", "runtime", "out"):
            os.makedirs(self.path(folder), mode=0o700, exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def start(self, name, argv, **kwargs):
        log = open(self.path("out", name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=kwargs.pop("env", self.env), stdout=log,
                                stderr=subprocess.STDOUT, **kwargs)
        self.procs.append((name, proc))
        return proc

    def log(self, name):
        try:
            with open(self.path("out", name + ".log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def run(self, argv, timeout=10, **kwargs):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout,
                              **kwargs)

    def start_x(self):
        read, write = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp"], pass_fds=(write,))
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        bus = self.path("runtime", "bus")
        self.start("dbus", ["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus])
        wait_for("the session bus", lambda: os.path.exists(bus), START_WAIT)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        self.start("openbox", ["openbox", "--sm-disable"])
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, START_WAIT)
        # A panel with a system tray (XEmbed), for Ostrel's icon.
        self.start("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                              "request", "--height", "24", "--SetDockType", "true"])
        wait_for("the system tray", lambda: self.run(
            ["xdotool", "search", "--class", "trayer"]).returncode == 0, START_WAIT)

    def start_model_server(self):
        port_file = self.path("model-port")
        self.start("model", [sys.executable, FAKE_SERVER, port_file])
        port = wait_for("the model server", lambda: os.path.exists(port_file) and
                        open(port_file).read().strip(), 5)
        return int(port)

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def stop_one(self, name):
        for started, proc in self.procs:
            if started == name and proc.poll() is None:
                proc.terminate()
                proc.wait(3)

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def clipboard(self, text=None):
        if text is None:
            return self.run(["xclip", "-o", "-selection", "clipboard"]).stdout
        # xclip stays in the background serving the clipboard until another program owns it.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=self.env, input=text,
                       text=True, timeout=5, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return None


class OstrelRun:
    def __init__(self, desktop, model_port):
        self.d = desktop
        self.config = {"backend": "openai", "url": f"http://127.0.0.1:{model_port}/v1",
                       "model": "fixture-fast", "langs": ["ru", "en", "zh"]}
        self.configure({})
        self.binary = os.path.join(self.d.build, "bin", "ostrel")
        self.proc = self.d.start("ostrel", [self.binary, "--verbose"])
        wait_for("kovit's hotkeys", lambda: 'hotkey "translate" registered' in self.log(), 10)

    def configure(self, change):
        """ostrel.json as it started, with `change`; written whole, as editors save."""
        path = self.d.path("config", "ostrel", "ostrel.json")
        with open(path + ".new", "w") as f:
            json.dump({**self.config, **change}, f)
        os.replace(path + ".new", path)

    def log(self):
        return self.d.log("ostrel")

    def shown(self, text, after=0):
        """The time Ostrel logged `text` painted in the popup, after log offset `after`."""
        return f'popup shows "{text}"' in self.log()[after:]

    def bridge(self):
        with open(self.d.path("data", "TavrinIME", "bridge.json")) as f:
            return json.load(f)


def check_popup_screenshot(d, out_file):
    """The popup on the screen, read back: Tesseract must find the model's Chinese in it."""
    shot = d.path("out", "screen.png")
    d.run(["import", "-window", "root", shot])
    x, y = pointer(d)
    crop = d.path("out", "popup.png")
    d.run(["convert", shot, "-crop", f"560x260+{max(0, x - 40)}+{max(0, y - 20)}", "+repage",
           crop])
    big = d.path("out", "popup-2x.png")
    d.run(["convert", crop, "-resize", "200%", big])
    text = d.run(["tesseract", big, "-", "-l", "chi_sim+eng"], timeout=60).stdout
    if "订单" not in text.replace(" ", ""):
        raise Failure("the screenshot does not show the translation; Tesseract read: " +
                      text.strip())
    if out_file:
        shutil.copyfile(crop, out_file)


def render_picture(d, lines, font):
    picture = d.path("out", f"customer-{font}.png")
    d.run(["convert", "-size", "700x130", "xc:white", "-font", font, "-pointsize", "30",
           "-fill", "black", "-annotate", "+16+48", lines[0], "-annotate", "+16+102", lines[1],
           picture])
    return picture


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (ca != cb))
    return row[len(b)]


def check_recognised(recognised):
    """Both picture lines, in Simplified characters, with at most 5 % of the characters wrong
    (spaces aside: the lines' joining decides those)."""
    want = "".join(PICTURE_LINES).replace(" ", "")
    got = recognised.replace(" ", "")
    accuracy = 1 - edit_distance(want, got) / len(want)
    print(f"recognised: {recognised} (character accuracy {accuracy:.3f})")
    if accuracy < MIN_ACCURACY:
        raise Failure(f"recognised {recognised!r} for {PICTURE_LINES!r}: accuracy {accuracy:.3f}")


def translated_in_popup(ostrel, mark):
    """The text sent to the model, once the popup shows the fake model's translation of it."""
    sent = wait_for("the picture's text sent for translation", lambda: re.search(
        r'stream "([^"]*)" → ', ostrel.log()[mark:]), 20).group(1)
    wait_for("the fake model's translation in the popup",
             lambda: f'popup shows "[ru] {sent}' in ostrel.log()[mark:], 5)
    return sent


def drag_over_picture(d, ostrel, action):
    mark = len(ostrel.log())
    if d.run([ostrel.binary, action]).returncode != 0:
        raise Failure(f"ostrel {action} did not reach the running Ostrel")
    wait_for("the overlay", lambda: "desktop: area overlay shown" in ostrel.log()[mark:], 3)
    # From just below the picture window's title bar, as a user picks a message's text.
    for step in (["mousemove", "42", "224"], ["mousedown", "1"], ["mousemove", "400", "300"],
                 ["mousemove", "745", "340"], ["mouseup", "1"]):
        d.run(["xdotool", *step])
        time.sleep(0.05)
    return mark


def screen_area(d, ostrel, lines, font, screenshot):
    picture = render_picture(d, lines, font)
    d.start("image", ["/usr/bin/python3", os.path.join(HERE, "image_app.py"), picture])
    wait_for("the picture's window", lambda: "mapped" in d.log("image"), 10)
    time.sleep(0.3)
    mark = drag_over_picture(d, ostrel, "--translate-screen-area")
    check_recognised(translated_in_popup(ostrel, mark))
    if screenshot:
        time.sleep(0.3)
        shot = d.path("out", "area-screen.png")
        d.run(["import", "-window", "root", shot])
        d.run(["convert", shot, "-crop", "760x520+20+190", "+repage",
               screenshot.replace("popup.png", "screen-area.png")])
    d.key("Escape")
    # The same rectangle copied: the text on the clipboard, its length in a notice.
    mark = drag_over_picture(d, ostrel, "--recognize-screen-area")
    copied = wait_for("the notice of the copied text", lambda: re.search(
        r'popup shows "已复制识别到的 (\d+) 个字"', ostrel.log()[mark:]), 20)
    text = d.clipboard()
    check_recognised(text)
    if int(copied.group(1)) != len(text):
        raise Failure(f"the notice counts {copied.group(1)} characters of {len(text)} copied")
    d.key("Escape")
    d.stop_one("image")


def clipboard_image(d, ostrel):
    picture = render_picture(d, PICTURE_LINES, "Noto-Sans-CJK-SC")
    d.start("xclip", ["xclip", "-selection", "clipboard", "-t", "image/png", "-i", picture])
    time.sleep(0.3)
    mark = len(ostrel.log())
    if d.run([ostrel.binary, "--translate-clipboard-image"]).returncode != 0:
        raise Failure("ostrel --translate-clipboard-image did not reach the running Ostrel")
    check_recognised(translated_in_popup(ostrel, mark))
    d.key("Escape")
    d.stop_one("xclip")
    mark = len(ostrel.log())
    d.clipboard("no picture here")
    if d.run([ostrel.binary, "--translate-clipboard-image"]).returncode != 0:
        raise Failure("ostrel --translate-clipboard-image did not reach the running Ostrel")
    wait_for("the notice that there is no picture",
             lambda: 'popup shows "剪贴板里没有图片"' in ostrel.log()[mark:], 3)


def pointer(d):
    out = d.run(["xdotool", "getmouselocation", "--shell"]).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"])


def start_entry(d, text):
    out = d.path("out", "entry")
    os.makedirs(out, exist_ok=True)
    # GTK comes from Debian's python3-gi, for the system interpreter.
    d.start("entry", ["/usr/bin/python3", ENTRY_APP, out, text])
    wait_for("the GTK entry", lambda: " ready" in d.log("entry"), 10)
    window = wait_for("the entry's window", lambda: d.run(
        ["xdotool", "search", "--name", "tavrin-e2e-entry"]).stdout.split(), 5)[0]
    d.run(["xdotool", "windowactivate", "--sync", window])
    d.run(["xdotool", "mousemove", "200", "60"])
    return out


def entry_text(out):
    with open(os.path.join(out, "text"), encoding="utf-8") as f:
        return f.read()


def path_latency(ostrel, path, body, count=30):
    """Median milliseconds of `path` on the running Ostrel, to its first line."""
    bridge = ostrel.bridge()
    times = []
    for _ in range(count):
        request = urllib.request.Request(
            f"http://127.0.0.1:{bridge['port']}{path}", data=json.dumps(body).encode(),
            method="POST",
            headers={"Content-Type": "application/json", "X-IME-Token": bridge["token"]})
        start = time.monotonic()
        with urllib.request.urlopen(request, timeout=5) as answer:
            answer.readline()
            times.append((time.monotonic() - start) * 1000)
            answer.read()
    return statistics.median(times)


def paths_latency(ostrel):
    return (path_latency(ostrel, "/ime/langs", {}),
            path_latency(ostrel, "/ime/stream", {"draft": "你好", "target": "ru"}))


def run(build, screenshot, bench):
    d = Desktop(build)
    try:
        d.start_x()
        port = d.start_model_server()
        # Another program holds Ctrl+Alt+O (the translator window's default) before Ostrel starts.
        holder = d.start("holder", [os.path.join(build, "bin", "kovit"), "held:31:6144"],
                         stdin=subprocess.PIPE)
        wait_for("the other program's grab", lambda: "registered:held" in d.log("holder"), 5)
        ostrel = OstrelRun(d, port)
        if "no system tray here" in ostrel.log():
            raise Failure("Ostrel found no system tray")
        wait_for("the taken hotkey named", lambda: "快捷键 Ctrl+Alt+O（翻译窗口）注册失败" in
                 ostrel.log(), 3)
        entry = start_entry(d, MESSAGE)

        # 1. The hotkey: the selected Russian, read into Chinese, painted within a second.
        d.key("ctrl+a")
        mark = len(ostrel.log())
        started = time.monotonic()
        d.key("ctrl+alt+e")
        wait_for("the popup with the translation", lambda: ostrel.shown(READING, mark), 3)
        elapsed = time.monotonic() - started
        print(f"hotkey → translation painted: {elapsed * 1000:.0f} ms")
        if elapsed > 1.0:
            raise Failure(f"the translation took {elapsed:.2f} s to show")
        check_popup_screenshot(d, screenshot)
        busy = paths_latency(ostrel)
        d.key("Escape")

        # 2. The same from the command line, through the session bus.
        mark = len(ostrel.log())
        done = d.run([ostrel.binary, "--translate-selection"])
        if done.returncode != 0:
            raise Failure("ostrel --translate-selection: " + done.stderr)
        wait_for("the popup from --translate-selection", lambda: ostrel.shown(READING, mark), 3)
        d.key("Escape")
        idle = paths_latency(ostrel)
        for i, path in enumerate(("/ime/langs", "/ime/stream")):
            print(f'"{path}" median: {idle[i]:.1f} ms idle, {busy[i]:.1f} ms with the popup open')

        # 3. A reply, chosen with its digit, pasted into the entry; the clipboard as it was.
        d.clipboard("what the user had copied")
        d.run(["xdotool", "search", "--name", "tavrin-e2e-entry", "windowactivate", "--sync"])
        d.key("ctrl+a")
        mark = len(ostrel.log())
        d.key("ctrl+alt+q")
        wait_for("the replies", lambda: ostrel.shown("对方问：" + MESSAGE, mark), 5)
        d.key("1")
        wait_for("the reply in the entry", lambda: entry_text(entry) == REPLY_ONE, 5)
        wait_for("the clipboard given back",
                 lambda: d.clipboard() == "what the user had copied", 3)

        # 4. Selected Chinese replaced by its Russian; the clipboard as it was.
        d.clipboard(CHINESE)
        d.key("ctrl+a")
        d.key("ctrl+v")
        wait_for("the Chinese in the entry", lambda: entry_text(entry) == CHINESE, 3)
        d.clipboard("copied before the replace")
        d.key("ctrl+a")
        d.key("ctrl+alt+s")
        wait_for("the Russian in place of the Chinese",
                 lambda: entry_text(entry) == CHINESE_IN_RUSSIAN, 5)
        wait_for("the clipboard given back",
                 lambda: d.clipboard() == "copied before the replace", 3)

        # 5. kovit killed: back with its hotkeys within 2 s, and the hotkey works again.
        registered = ostrel.log().count('hotkey "translate" registered')
        if d.run(["pkill", "-KILL", "-P", str(ostrel.proc.pid), "-x", "kovit"]).returncode:
            raise Failure("no kovit to kill")
        killed = time.monotonic()
        wait_for("kovit back with its hotkeys", lambda: ostrel.log().count(
            'hotkey "translate" registered') > registered, 2)
        print(f"kovit back in {(time.monotonic() - killed) * 1000:.0f} ms")
        d.clipboard(MESSAGE)
        d.key("ctrl+a")
        d.key("ctrl+v")
        d.key("ctrl+a")
        mark = len(ostrel.log())
        d.key("ctrl+alt+e")
        wait_for("the popup after kovit's restart", lambda: ostrel.shown(READING, mark), 3)
        d.key("Escape")

        # 6. Traditional Chinese from a Taiwanese customer: read in Simplified through nomet,
        # and written for the customer in the user's language.
        d.clipboard("請問這個產品還有貨嗎")
        d.key("ctrl+a")
        d.key("ctrl+v")
        d.key("ctrl+a")
        mark = len(ostrel.log())
        d.key("ctrl+alt+e")
        wait_for("the Traditional text translated in Simplified",
                 lambda: ostrel.shown("[ru] 请问这个产品还有货吗", mark), 3)
        d.key("Escape")

        # 7. The model server down, then hanging: its error in the popup, never a hang.
        for change, error, within in (({"url": "http://127.0.0.1:9/v1"}, "连不上翻译服务", 3),
                                      ({"model": "fixture-hang", "timeout_s": 2}, "超时", 5),
                                      ({"backend": "none"}, "Ostrel 未配置翻译服务", 3)):
            mark = len(ostrel.log())
            ostrel.configure(change)
            wait_for("the configuration reloaded",
                     lambda: "configuration reloaded" in ostrel.log()[mark:], 3)
            d.clipboard(f"Где мой заказ? {within}")  # not in the translation memory
            d.key("ctrl+a")
            d.key("ctrl+v")
            d.key("ctrl+a")
            started = time.monotonic()
            d.key("ctrl+alt+e")
            wait_for(f"the error {error!r} in the popup",
                     lambda: re.search(f'popup shows "[^"]*{error}', ostrel.log()[mark:]),
                     within)
            print(f"{error}: in the popup after {time.monotonic() - started:.2f} s")
            d.key("Escape")
        ostrel.configure({})

        # 8. A screenshot's text: a rectangle drawn over a picture of a Chinese and a Russian
        # line, recognised and translated; the same in Traditional characters; the same picture
        # copied to the clipboard.
        screen_area(d, ostrel, PICTURE_LINES, "Noto-Sans-CJK-SC", screenshot)
        screen_area(d, ostrel, TRADITIONAL_LINES, "Noto-Sans-CJK-TC", None)
        clipboard_image(d, ostrel)

        # 9. The windows: a second start shows the translator window and ends; --settings opens
        # the dialog; the translator window translates what is typed into it.
        again = d.run([ostrel.binary], timeout=10)
        if again.returncode != 0:
            raise Failure("a second ostrel did not hand over: " + again.stderr)
        window = wait_for("the translator window", lambda: d.run(
            ["xdotool", "search", "--name", "Ostrel 翻译"]).stdout.split(), 3)[0]
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.clipboard(MESSAGE)
        mark = len(ostrel.log())
        d.key("ctrl+v")
        wait_for("the translator window's translation",
                 lambda: f'stream "{MESSAGE}" → zh' in ostrel.log()[mark:], 3)
        time.sleep(0.3)
        shot = d.path("out", "translator.png")
        d.run(["import", "-window", window, shot])
        if screenshot:
            shutil.copyfile(shot, screenshot.replace(".png", "-translator.png"))
        if d.run([ostrel.binary, "--settings"]).returncode != 0:
            raise Failure("ostrel --settings did not reach the running Ostrel")
        wait_for("the settings dialog", lambda: d.run(
            ["xdotool", "search", "--name", "Ostrel 设置"]).returncode == 0, 3)

        if bench:
            benchmark(d, ostrel, bench, entry)

        # Quitting Ostrel ends kovit too.
        kovit = d.run(["pgrep", "-P", str(ostrel.proc.pid), "-x", "kovit"]).stdout.split()
        if len(kovit) != 1:
            raise Failure(f"Ostrel runs {len(kovit)} kovit processes")
        ostrel.proc.send_signal(signal.SIGTERM)
        ostrel.proc.wait(5)
        wait_for("kovit gone with Ostrel", lambda: not os.path.exists(f"/proc/{kovit[0]}"), 3)
        print("E2E PASS")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        for name in ("ostrel", "entry", "model"):
            print(f"---- last lines of {name}.log ----")
            print("\n".join(d.log(name).splitlines()[-30:]))
        d.run(["import", "-window", "root", d.path("out", "failure.png")])
        print(f"E2E FAIL: {failure} (screen in {d.path('out', 'failure.png')})")
        return 1
    finally:
        d.stop()


def benchmark(d, ostrel, count, entry):
    # The settings dialog of the last step has the focus: the keys are for the entry.
    window = d.run(["xdotool", "search", "--name", "tavrin-e2e-entry"]).stdout.split()[0]
    d.run(["xdotool", "windowactivate", "--sync", window])
    d.clipboard(MESSAGE)
    d.key("ctrl+a")
    d.key("ctrl+v")
    wait_for("the message in the entry", lambda: entry_text(entry) == MESSAGE, 3)
    times = []
    for _ in range(count):
        d.key("ctrl+a")
        mark = len(ostrel.log())
        started = time.monotonic()
        d.key("ctrl+alt+e")
        wait_for("the popup", lambda: ostrel.shown(READING, mark), 3)
        times.append((time.monotonic() - started) * 1000)
        d.key("Escape")
        time.sleep(0.1)
    print(f"bench: hotkey → first translated text painted, median {statistics.median(times):.0f} "
          f"ms over {count} (min {min(times):.0f}, max {max(times):.0f})")
    screen_area_benchmark(d, ostrel, count)
    time.sleep(3)
    with open(f"/proc/{ostrel.proc.pid}/status") as f:
        rss = re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)
    print(f"bench: idle RSS with the tray: {int(rss) / 1024:.1f} MB")


# Customer screenshots of the size the area benchmark reads, 1200 × 300: three chat messages, and
# four long lines of larger text (twice the characters).
BENCH_PICTURES = {
    "three messages": (24, 70, ("您好，请问这个产品还有货吗？",
                                "Здравствуйте, когда будет доставка?",
                                "Ships on Friday, tracking follows.")),
    "four long lines": (28, 60, ("您好，请问这个产品还有货吗？我们下周要订五百件。",
                                 "Здравствуйте, когда будет доставка? Заказ 1182 оплачен.",
                                 "Ships on Friday, tracking number follows by email.",
                                 "价格是 NT$1,280 含运费，可以吗？")),
}


def screen_area_benchmark(d, ostrel, count):
    overlay = []
    for name, (points, spacing, lines) in BENCH_PICTURES.items():
        picture = d.path("out", "bench-area.png")
        command = ["convert", "-size", "1200x300", "xc:white", "-font", "Noto-Sans-CJK-SC",
                   "-pointsize", str(points), "-fill", "black"]
        for n, line in enumerate(lines):
            command += ["-annotate", f"+20+{50 + spacing * n}", line]
        d.run(command + [picture])
        d.start("bench-image", ["/usr/bin/python3", os.path.join(HERE, "image_app.py"), picture])
        wait_for("the benchmark picture", lambda: "mapped" in d.log("bench-image"), 10)
        time.sleep(0.5)
        recognised = []
        for _ in range(count):
            mark = len(ostrel.log())
            started = time.monotonic()
            d.key("ctrl+alt+w")
            wait_for("the overlay", lambda: "desktop: area overlay shown" in ostrel.log()[mark:],
                     3)
            overlay.append((time.monotonic() - started) * 1000)
            # The picture's window sits at (40, 200) under a title bar of about 21 pixels.
            for step in (["mousemove", "40", "221"], ["mousedown", "1"],
                         ["mousemove", "600", "400"], ["mousemove", "1240", "521"],
                         ["mouseup", "1"]):
                d.run(["xdotool", *step])
            took = wait_for("the area recognised", lambda: re.search(
                r"desktop: 1200x300 area recognised in (\d+) ms", ostrel.log()[mark:]), 10)
            recognised.append(int(took.group(1)))
            wait_for("the translation popup", lambda: "stream " in ostrel.log()[mark:], 5)
            d.key("Escape")
            time.sleep(0.3)
        d.stop_one("bench-image")
        print(f"bench: 1200 × 300 area ({name}) → text, median "
              f"{statistics.median(recognised):.0f} ms over {count} (min {min(recognised):.0f}, "
              f"max {max(recognised):.0f})")
    print(f"bench: hotkey → area overlay shown, median {statistics.median(overlay):.0f} ms over "
          f"{len(overlay)} (min {min(overlay):.0f}, max {max(overlay):.0f})")


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    screenshot = None
    bench = 0
    if "--screenshot" in args:
        screenshot = os.path.abspath(args[args.index("--screenshot") + 1])
    if "--bench" in args:
        bench = int(args[args.index("--bench") + 1])
    sys.exit(run(build, screenshot, bench))


if __name__ == "__main__":
    main()
