"""What the browser test plays calls on: the line server program with the
device simulator (the real thing), or the stand-in server, which takes the
same steps as line events it makes itself (for working on the page alone).
Both give the same steps: a call's frames, unplugging the device, a
restart of the server."""

import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, limit=10.0):
    """Polls `condition` until it gives a true value, which it returns;
    fails with `what` (a text, or a function that tells what is seen at
    the end) once `limit` seconds have passed."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")
        time.sleep(0.02)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _die_with_parent():
    # A test that is killed (CTest's timeout) takes its children with it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Program:
    """A child process with its standard input on a pipe and its output in a
    file."""

    def __init__(self, argv, output):
        self.output = output
        with open(output, "wb") as out:
            self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_parent)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def text(self):
        return read(self.output)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdin:
            self.process.stdin.close()


class RealServer:
    """The line server on one simulated four-line device, its history and
    names' files in `work`, the page on a fixed loopback port (a restart
    must come back at the same address) and NCID on one of the system's
    choice."""

    real = True

    def __init__(self, lineserver, devsim, work, password):
        self.lineserver, self.devsim_path, self.work = lineserver, devsim, work
        self.password = password
        self.http_port = free_port()
        self.base_url = f"http://127.0.0.1:{self.http_port}"
        self.server = None
        self.ncid_port = None
        self.extra = []  # more options for the next start
        for name in ("alias", "blacklist", "whitelist"):
            open(self.path(name), "a").close()

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self):
        self.devsim = Program([self.devsim_path, "-d", f"lines=4,serial=WEB-1,firmware=2.05,link={self.path('dev1')}",
                               "--log", self.path("devsim.log")], self.path("devsim.out"))
        wait_for(lambda: os.path.exists(self.path("dev1")), "the simulated device")
        if self.password:
            subprocess.run([self.lineserver, "set-password", "--history", self.path("calls.db")],
                           input=(self.password + "\n").encode(), check=True, capture_output=True)
        self.start_server()

    def start_server(self):
        log = self.path("lineserver.log")
        if os.path.exists(log):
            os.rename(log, log + f".{time.monotonic_ns()}")
        self.server = Program([self.lineserver, "--listen", "127.0.0.1:0", "--no-relay", "--http",
                               f"127.0.0.1:{self.http_port}", "--log", log, "--history", self.path("calls.db"),
                               "--alias", self.path("alias"), "--blacklist", self.path("blacklist"),
                               "--whitelist", self.path("whitelist"), "--device", self.path("dev1")] + self.extra,
                              self.path("lineserver.out"))

        def up():
            text = read(log)
            ncid = re.search(r"[0-9] listening on 127\.0\.0\.1:([0-9]+)", text)
            return ncid and "found device 1" in text and self.http_answers() and int(ncid.group(1))

        self.ncid_port = wait_for(up, "the line server to listen and find its device\n" + read(log))

    def http_answers(self):
        try:
            urllib.request.urlopen(self.base_url + "/", timeout=2).read()
            return True
        except OSError:
            return False

    def stop(self):
        if self.server:
            self.server.stop()
        self.devsim.stop()

    def restart_down(self):
        self.server.stop()

    def restart_up(self):
        self.start_server()

    def frame(self, *commands):
        for command in commands:
            self.devsim.send(command)

    def incoming(self, line, number):
        self.frame(f"1.{line} callerid {number}", f"1.{line} ring")

    def ring(self, line):
        self.frame(f"1.{line} ring")

    def answer(self, line):
        self.frame(f"1.{line} offhook")

    def hangup(self, line):
        self.frame(f"1.{line} onhook")

    def ringstop(self, line):
        self.frame(f"1.{line} ringstop")

    def dial(self, line, digits):
        self.frame(f"1.{line} offhook", f"1.{line} digits {digits} gap=20")

    def unplug(self):
        self.frame("unplug 1")

    def plug(self):
        self.frame("plug 1")

    def log(self):
        return read(self.path("lineserver.log"))


class StandIn:
    """The stand-in server (standin_server.py) fed the line events that a
    line server would send for the same steps."""

    real = False

    def __init__(self, page_dir, work, password):
        self.page_dir, self.work = page_dir, work
        self.port = free_port()
        self.base_url = f"http://127.0.0.1:{self.port}"
        self.password = password
        self.lines = {}
        self.next_id = 1000

    def start(self):
        self.server = Program(["python3", os.path.join(HERE, "standin_server.py"), "--page", self.page_dir, "--port",
                               str(self.port), "--password", self.password],
                              os.path.join(self.work, "standin.out"))
        wait_for(lambda: "listening" in self.server.text(), "the stand-in")

    def stop(self):
        self.server.stop()

    def restart_down(self):
        self.post("/test/down", {})

    def restart_up(self):
        self.post("/test/up", {})

    def post(self, path, body):
        request = urllib.request.Request(self.base_url + path, json.dumps(body).encode(),
                                         {"Content-Type": "application/json"})
        return json.loads(urllib.request.urlopen(request, timeout=5).read() or b"null")

    def now(self):
        return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime())

    def send_line(self, n, state, call):
        line = {"line": n, "label": f"{n:02d}", "name": "RECEPTION" if n == 1 else "", "serial": "WEB-1",
                "device_line": n, "source": "device", "state": state, "since": self.now(), "call": call}
        self.lines[n] = line
        self.post("/test/line", line)

    def new_call(self, n, number, direction):
        self.next_id += 1
        name, blacklisted = self.post("/test/name-of", {"number": number})
        return {"id": f"00000000-0000-4000-8000-{self.next_id:012d}", "line": n, "label": f"{n:02d}",
                "serial": "WEB-1", "device_line": n, "direction": direction, "number": number, "name": name,
                "blacklisted": blacklisted, "waiting": False, "rings": 0, "tones": "", "start": self.now(),
                "answer": None, "end": None, "talk_seconds": 0, "ending": "in_progress"}

    def incoming(self, line, number):
        call = self.new_call(line, number, "incoming")
        call["rings"] = 1
        self.send_line(line, "ringing", call)

    def ring(self, line):
        call = self.lines[line]["call"]
        call["rings"] += 1
        self.send_line(line, "ringing", call)

    def answer(self, line):
        call = self.lines.get(line, {}).get("call") or self.new_call(line, "", "outgoing")
        call["answer"] = self.now()
        self.send_line(line, "offhook" if call["direction"] == "incoming" else "dialling", call)

    def finish(self, line, ending):
        call = self.lines[line]["call"]
        call.update(end=self.now(), ending=ending)
        self.post("/test/call", {"event_type": "ended" if ending != "missed" else "missed", "call": call})
        self.send_line(line, "idle", None)

    def hangup(self, line):
        call = self.lines[line]["call"]
        self.finish(line, "answered" if call["direction"] == "incoming" else "outgoing")

    def ringstop(self, line):
        self.finish(line, "missed")

    def dial(self, line, digits):
        call = self.new_call(line, digits, "outgoing")
        self.send_line(line, "dialling", call)

    def unplug(self):
        for n in list(self.lines) or [1, 2, 3, 4]:
            self.send_line(n, "lost", None)
        self.post("/test/device", {"serial": "WEB-1", "firmware": "2.05", "model": "4 lines", "lines": [1, 2, 3, 4],
                                   "port": "", "state": "lost", "since": self.now()})

    def plug(self):
        for n in [1, 2, 3, 4]:
            self.send_line(n, "idle", None)
        self.post("/test/device", {"serial": "WEB-1", "firmware": "2.05", "model": "4 lines", "lines": [1, 2, 3, 4],
                                   "port": "/dev/pts/9", "state": "present", "since": self.now()})
