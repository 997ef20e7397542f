#!/usr/bin/env python3
"""The web page in a real browser (headless chromium) on the line server
with one simulated device: how long a call's frame takes to reach the
board, and the page's first load on loopback with its bytes. Prints the
figures; it is not a test.

  bench/web_page_bench.py build/native/bin/lineserver build/native/bin/devsim [frames]

A frame's time runs from just before the frame is handed to the simulator
to the moment the page drew the line (the card's data-drawn-at, stamped by
the page with the browser's clock, which is this machine's): it holds the
simulator, the serial port, the server, the stream and the drawing.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lineserver", "web",
                                "browser"))

import backends  # noqa: E402
from page_test import start_browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

LOADS = 10


def drawn(browser, line):
    card = browser.find_element(By.ID, f"line-{line}")
    return card.get_attribute("data-state"), float(card.get_attribute("data-drawn-at") or 0), card.text


def first_loads(browser, url):
    """Cold loads (cache off): until the load event, until the board has
    drawn its lines, and the bytes that came over the wire."""
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    loads, boards, sizes = [], [], []
    for _ in range(LOADS):
        browser.get("about:blank")
        browser.get(url)
        backends.wait_for(lambda: browser.execute_script(
            "return document.querySelectorAll('#lines .line').length > 0 && "
            "performance.getEntriesByType('navigation')[0].loadEventEnd > 0"), "the board")
        timing = browser.execute_script("""
          const nav = performance.getEntriesByType('navigation')[0];
          const files = performance.getEntriesByType('resource').filter(r => !r.name.includes('/api/'));
          const first = Math.min(...[...document.querySelectorAll('#lines .line')].map(c => Number(c.dataset.drawnAt)));
          return {load: nav.loadEventEnd, board: first - performance.timeOrigin,
                  bytes: nav.transferSize + files.reduce((s, r) => s + r.transferSize, 0),
                  body: nav.decodedBodySize + files.reduce((s, r) => s + r.decodedBodySize, 0)};""")
        loads.append(timing["load"])
        boards.append(timing["board"])
        sizes.append((timing["bytes"], timing["body"]))
    return loads, boards, sizes[-1]


def frame_to_board(backend, browser, frames):
    """Rings on line 2, one frame at a time: each ring is a new count the
    board must draw."""
    backend.incoming(2, "0912345678")
    backends.wait_for(lambda: drawn(browser, 2)[0] == "ringing", "the first ring")
    times = []
    for ring in range(2, frames + 2):
        sent = time.time() * 1000
        backend.ring(2)
        want = f"{ring} rings"
        state, at, text = backends.wait_for(lambda: (lambda d: d if want in d[2] else None)(drawn(browser, 2)),
                                            f"ring {ring} drawn")
        times.append(at - sent)
    backend.ringstop(2)
    return times


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    work = tempfile.mkdtemp(prefix="web-page-bench.")
    backend = backends.RealServer(sys.argv[1], sys.argv[2], work, password=None)
    backend.start()
    browser = start_browser(os.path.join(work, "downloads"))
    try:
        loads, boards, (wire, body) = first_loads(browser, backend.base_url + "/")
        print(f"first load on loopback (cache off, {LOADS} loads): median {statistics.median(loads):.1f} ms to the "
              f"load event, {statistics.median(boards):.1f} ms to the board drawn (max {max(boards):.1f} ms); "
              f"{wire} bytes over the wire, {body} bytes of page and answers (goal: 200 ms, 150 KB)")
        times = frame_to_board(backend, browser, frames)
        times.sort()
        print(f"call frame to the board ({len(times)} frames): median {statistics.median(times):.1f} ms, "
              f"90% {times[int(len(times) * 0.9) - 1]:.1f} ms, max {times[-1]:.1f} ms (goal: median 100 ms)")
    finally:
        browser.quit()
        backend.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
