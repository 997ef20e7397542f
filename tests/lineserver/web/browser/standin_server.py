#!/usr/bin/env python3
"""A stand-in for the line server's HTTP side, for trying the page alone:
serves the page's files from the source tree with the server's strict
Content-Security-Policy, canned JSON in the API's schema, and a live stream
that a test feeds through POST /test/<event> (line, call, device; down
drops every stream and answers nothing until up). Test tree only: the real server is the program."""

import argparse
import csv
import io
import json
import os
import queue
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "form-action 'self'; base-uri 'none'; frame-ancestors 'none'")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml"}
SESSION = "standin-session"


def iso(minute, second=0):
    return f"2027-01-02T09:{minute:02d}:{second:02d}+01:00"


def make_line(n, state="idle", name="", call=None, serial="SIM00001"):
    return {"line": n, "label": f"{n:02d}", "name": name, "serial": serial, "device_line": n,
            "source": "device", "state": state, "since": iso(0), "call": call}


def make_call(i, line, number, name, ending, direction="incoming", rings=2, talk=0, tones=""):
    return {"id": f"00000000-0000-4000-8000-{i:012d}", "line": line, "label": f"{line:02d}",
            "serial": "SIM00001", "device_line": line, "direction": direction, "number": number,
            "name": name, "blacklisted": False, "waiting": False, "rings": rings, "tones": tones,
            "start": iso(i % 60, i % 60), "answer": iso(i % 60, 5) if ending == "answered" else None,
            "end": iso(i % 60, 30), "talk_seconds": talk, "ending": ending}


class World:
    def __init__(self, canned, password):
        self.lock = threading.Lock()
        self.password = password
        self.down = False
        self.lines = [make_line(1, name="RECEPTION", serial="WEB-1")] + [make_line(n, serial="WEB-1") for n in (2, 3, 4)]
        self.devices = [{"serial": "WEB-1", "firmware": "2.05", "model": "4 lines", "lines": [1, 2, 3, 4],
                         "port": "/dev/pts/9", "state": "present", "since": iso(0)}]
        self.calls = [make_call(i, 1 + i % 4, f"09123456{i:02d}", f"Caller {i}",
                                ["answered", "missed"][i % 2], talk=(60 + i) if i % 2 == 0 else 0)
                      for i in range(1, 40)] if canned else []
        self.streams = []
        self.names = {}
        self.lists = {"blacklist": set(), "whitelist": set()}

    def broadcast(self, kind, data):
        with self.lock:
            for q in self.streams:
                q.put((kind, data))

    def query_calls(self, params):
        # Newest first; calls of the same second in the order they came.
        calls = [c for _, c in sorted(enumerate(self.calls), key=lambda ic: (ic[1]["start"], ic[0]), reverse=True)]
        if "line" in params:
            calls = [c for c in calls if str(c["line"]) == params["line"]]
        if "direction" in params:
            calls = [c for c in calls if c["direction"] == params["direction"]]
        if "answered" in params:
            calls = [c for c in calls if (c["ending"] == "answered") == (params["answered"] == "true")]
        if "q" in params:
            q = params["q"].lower()
            calls = [c for c in calls if q in c["number"].lower() or q in c["name"].lower()]
        return calls


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    world = None
    page_dir = None

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json", extra=()):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("X-Content-Type-Options", "nosniff")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, value, extra=()):
        self.send_body(status, json.dumps(value), extra=extra)

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"null")

    def names_json(self):
        return {"names": [{"type": "NMBRDEP", "from": "*", "to": name, "if": number, "number": number, "name": ""}
                          for number, name in self.world.names.items()]}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if self.world.down:
            # As a stopped server: the connection ends with no answer.
            self.close_connection = True
            return
        params = dict(urllib.parse.parse_qsl(url.query))
        w = self.world
        path = "/index.html" if url.path == "/" else url.path
        name = path.lstrip("/")
        if "/" not in name and os.path.splitext(name)[1] in TYPES and os.path.exists(os.path.join(self.page_dir, name)):
            with open(os.path.join(self.page_dir, name), "rb") as f:
                return self.send_body(200, f.read(), TYPES[os.path.splitext(name)[1]])
        if url.path == "/api/lines":
            return self.send_json(200, {"lines": w.lines})
        if url.path == "/api/devices":
            return self.send_json(200, {"devices": w.devices, "clients": {"ncid": 1, "relay": 0}})
        if url.path == "/api/calls":
            calls = w.query_calls(params)
            start = int(params.get("before", "0"))
            limit = int(params.get("limit", "25"))
            page = calls[start:start + limit]
            more = start + limit < len(calls)
            return self.send_json(200, {"calls": page, "next": str(start + limit) if more else None})
        if url.path == "/api/calls.csv":
            out = io.StringIO()
            writer = csv.writer(out)
            for c in w.query_calls(params):
                writer.writerow([c["start"], c["label"], c["number"], c["name"], c["ending"]])
            return self.send_body(200, out.getvalue(), "text/csv; charset=utf-8")
        if url.path == "/api/names":
            return self.send_json(200, self.names_json())
        if url.path == "/api/events":
            return self.stream()
        self.send_json(404, {"error": "not found"})

    def stream(self):
        w = self.world
        q = queue.Queue()
        with w.lock:
            w.streams.append(q)
            snapshot = {"lines": w.lines, "devices": w.devices}
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        try:
            self.wfile.write(f"event: snapshot\ndata: {json.dumps(snapshot)}\n\n".encode())
            self.wfile.flush()
            while True:
                kind, data = q.get()
                if kind == "close":
                    break
                self.wfile.write(f"event: {kind}\ndata: {json.dumps(data)}\n\n".encode())
                self.wfile.flush()
        except OSError:
            pass
        finally:
            with w.lock:
                w.streams.remove(q)
            self.close_connection = True

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        w = self.world
        body = self.read_json()
        if url.path.startswith("/test/"):
            kind = url.path[len("/test/"):]
            if kind == "name-of":
                return self.send_json(200, [w.names.get(body["number"], ""), body["number"] in w.lists["blacklist"]])
            if kind in ("down", "up"):
                w.down = kind == "down"
                if w.down:
                    w.broadcast("close", None)
                return self.send_json(200, {})
            if kind == "line":
                with w.lock:
                    w.lines = [body if l["line"] == body["line"] else l for l in w.lines]
            elif kind == "call":
                with w.lock:
                    w.calls.append(body["call"])
            elif kind == "device":
                with w.lock:
                    w.devices = [body if d["serial"] == body["serial"] else d for d in w.devices]
            w.broadcast(kind, body)
            return self.send_json(200, {})
        if url.path == "/api/login":
            if body and body.get("password") == w.password:
                return self.send_json(200, {}, [("Set-Cookie", f"session={SESSION}; HttpOnly; SameSite=Strict; Path=/")])
            return self.send_json(401, {"error": "wrong password"})
        if SESSION not in (self.headers.get("Cookie") or ""):
            return self.send_json(401, {"error": "login needed"})
        if url.path == "/api/names":
            w.names[body["number"]] = body["alias"]
            return self.send_json(201, self.names_json())
        if url.path in ("/api/blacklist", "/api/whitelist"):
            entries = w.lists[url.path[5:]]
            if body["entry"] in entries:
                return self.send_json(409, {"error": "there already"})
            entries.add(body["entry"])
            return self.send_json(201, {"entries": [{"entry": e} for e in sorted(entries)]})
        self.send_json(404, {"error": "not found"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--password", default="secret")
    parser.add_argument("--canned", action="store_true", help="start with a history of made-up calls")
    args = parser.parse_args()
    Handler.world = World(args.canned, args.password)
    Handler.page_dir = args.page
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
