#!/usr/bin/env python3
"""The README's pictures of the page: the line server on a simulated
four-line device with a few named callers, some calls played into the
history, then the board with a call on each kind of line state, and the
history.

  screenshots.py build/native/bin/lineserver build/native/bin/devsim docs/
"""

import os
import shutil
import sys
import tempfile

import backends
from backends import wait_for
from page_test import start_browser
from selenium.webdriver.common.by import By

NAMES = {"0912345678": "Dr. Anna Weber", "0287654321": "Müller & Söhne", "0223456789": "Café Sonne"}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out = sys.argv[3]
    work = tempfile.mkdtemp(prefix="web-page-shots.")
    backend = backends.RealServer(sys.argv[1], sys.argv[2], work, password=None)
    with open(backend.path("alias"), "w", encoding="utf-8") as f:
        f.write('alias LINE 01 = "RECEPTION"\n')
        for number, name in NAMES.items():
            f.write(f'alias NAME * = "{name}" if {number}\n')
    backend.start()
    browser = start_browser(os.path.join(work, "downloads"))
    browser.set_window_size(1100, 420)

    def state(line, want):
        wait_for(lambda: browser.find_element(By.ID, f"line-{line}").get_attribute("data-state") == want,
                 f"line {line} {want}")

    try:
        browser.get(backend.base_url + "/")
        state(1, "idle")
        # The history: an answered call, a missed one, an outgoing one.
        backend.incoming(1, "0912345678")
        backend.ring(1)
        backend.answer(1)
        state(1, "offhook")
        backend.hangup(1)
        backend.incoming(2, "0287654321")
        state(2, "ringing")
        backend.ringstop(2)
        backend.dial(3, "0223456789")
        state(3, "dialling")
        backend.hangup(3)
        state(3, "idle")
        # The board: talking on 1, ringing on 2, dialling on 3.
        backend.incoming(1, "0223456789")
        backend.answer(1)
        backend.incoming(2, "0912345678")
        backend.ring(2)
        backend.ring(2)
        backend.frame("1.3 offhook", "1.3 digits 0301234 gap=20")
        state(1, "offhook")
        wait_for(lambda: "3 rings" in browser.find_element(By.ID, "line-2").text, "three rings")
        wait_for(lambda: "0301234" in browser.find_element(By.ID, "line-3").text, "the digits")
        wait_for(lambda: "Talking 0:02" in browser.find_element(By.ID, "line-1").text, "some talk time", limit=5)
        browser.save_screenshot(os.path.join(out, "web-board.png"))
        browser.set_window_size(1280, 520)
        browser.execute_script("location.hash = 'history'")
        wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#calls tr.call")) >= 3, "the history")
        browser.save_screenshot(os.path.join(out, "web-history.png"))
    finally:
        browser.quit()
        backend.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
