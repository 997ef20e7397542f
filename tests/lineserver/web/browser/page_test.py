#!/usr/bin/env python3
"""The page in a real browser (headless chromium through its WebDriver):
calls played on a simulated device show on the board in time, reach the
history, its filters and search narrow it, a name given on the page is on
the next call (and in an NCID client's line), the CSV downloads, a lost
device shows and comes back, the page reconnects after the server restarts,
and a hostile caller name stays text.

The steps build on each other (one server, one browser, one history), so
they run in order and the first failure ends the run.

  page_test.py --lineserver PATH --devsim PATH [--screenshots DIR]
  page_test.py --standin PAGE_DIR            (the page alone, canned server)
"""

import argparse
import csv
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By

import backends
from backends import wait_for

PASSWORD = "board-test-password"
# A caller name that would run script if the page ever parsed it as HTML.
HOSTILE = '<img src=x onerror=pwned=1><script>pwned=2</script>'

ARGS = None


def start_browser(download_dir):
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,900",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = ChromeService(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class NcidClient:
    """An NCID client on the line server's port: collects its lines."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setblocking(False)
        self.buffer = b""

    def text(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.buffer += chunk
        except BlockingIOError:
            pass
        return self.buffer.decode("utf-8", "replace")

    def close(self):
        self.sock.close()


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="web-page-test.")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        if ARGS.standin:
            cls.backend = backends.StandIn(ARGS.standin, cls.work, PASSWORD)
        else:
            cls.backend = backends.RealServer(ARGS.lineserver, ARGS.devsim, cls.work, PASSWORD)
        cls.backend.start()
        cls.browser = start_browser(cls.downloads)
        cls.ncid = NcidClient(cls.backend.ncid_port) if cls.backend.real else None

    @classmethod
    def tearDownClass(cls):
        if cls.ncid:
            cls.ncid.close()
        cls.browser.quit()
        cls.backend.stop()
        if not ARGS.keep:
            shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        if getattr(PageTest, "failed", False):
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            PageTest.failed = True
            print(self.backend_log(), file=sys.stderr)
            for entry in self.browser.get_log("browser"):
                print("browser:", entry["level"], entry["message"], file=sys.stderr)

    def backend_log(self):
        return self.backend.log() if self.backend.real else ""

    # ---- helpers ----------------------------------------------------------

    def until(self, condition, what, limit=10.0):
        def attempt():
            try:
                return condition()
            except (StaleElementReferenceException, WebDriverException):
                return False
        return wait_for(attempt, what, limit)

    def card(self, line):
        return self.browser.find_element(By.ID, f"line-{line}")

    def card_text(self, line, part):
        return self.card(line).find_element(By.CLASS_NAME, part).text

    def wait_state(self, line, state, **parts):
        def shown():
            card = self.card(line)
            if card.get_attribute("data-state") != state:
                return False
            return all(self.card_text(line, f"line-{k}") == v for k, v in parts.items())
        self.until(shown, lambda: f"line {line} {state} {parts}: it shows {self.safe_card(line)!r}")

    def safe_card(self, line):
        try:
            return self.card(line).get_attribute("data-state") + " / " + self.card(line).text
        except WebDriverException:
            return "(no card)"

    def show(self, view):
        self.browser.execute_script("location.hash = arguments[0]", view)
        self.until(lambda: self.browser.find_element(By.ID, f"view-{view}").is_displayed(), f"the {view} view")

    def history_rows(self):
        return self.browser.find_elements(By.CSS_SELECTOR, "#calls tr.call")

    def history_table(self):
        """The history's rows as the page shows them, read at one moment
        (the page redraws the table when calls come and go)."""
        return self.browser.execute_script("""
          return [...document.querySelectorAll('#calls tr.call')].map(tr => {
            const row = {classes: tr.className};
            for (const td of tr.querySelectorAll('td[class]')) row[td.className] = td.textContent;
            return row;
          });""")

    def history_numbers(self):
        return [row["number"] for row in self.history_table()]

    def wait_history(self, predicate, what):
        def seen():
            try:
                return self.history_numbers()
            except WebDriverException as e:
                return f"(unreadable: {e.msg})"
        return self.until(lambda: predicate(self.history_numbers()), lambda: f"the history {what}; it shows {seen()}")

    def set_filter(self, element_id, value):
        self.browser.execute_script(
            "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
            "e.dispatchEvent(new Event('change', {bubbles: true}));", element_id, value)

    def conn(self):
        return self.browser.find_element(By.ID, "conn").text

    def screenshot(self, name):
        if ARGS.screenshots:
            os.makedirs(ARGS.screenshots, exist_ok=True)
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, name))

    # ---- the steps, in order --------------------------------------------

    def test_01_board_shows_every_line_live(self):
        self.browser.get(self.backend.base_url + "/")
        self.until(lambda: self.conn() == "Live", lambda: f"the stream; the page says {self.conn()!r}")
        for line in (1, 2, 3, 4):
            self.wait_state(line, "idle", label=f"{line:02d}")

    def test_02_an_incoming_call_rings_is_answered_and_ends(self):
        b = self.backend
        b.incoming(2, "0912345678")
        self.wait_state(2, "ringing", number="0912345678", detail="1 ring")
        b.ring(2)
        self.wait_state(2, "ringing", detail="2 rings")
        b.answer(2)
        self.wait_state(2, "offhook", number="0912345678")
        # The talk time runs on the page while nothing else happens.
        self.until(lambda: self.card_text(2, "line-detail") not in ("", "Talking 0:00") and
                   self.card_text(2, "line-detail").startswith("Talking 0:0"),
                   lambda: f"a running talk time; it shows {self.safe_card(2)!r}", limit=5)
        self.screenshot("web-board.png")
        b.hangup(2)
        self.wait_state(2, "idle", number="")

    def test_03_dialling_shows_the_digits(self):
        b = self.backend
        b.dial(3, "0223456789")
        self.wait_state(3, "dialling", number="0223456789")
        b.hangup(3)
        self.wait_state(3, "idle")

    def test_04_a_missed_call_stands_out_until_the_history_is_seen(self):
        b = self.backend
        b.incoming(4, "0287654321")
        self.wait_state(4, "ringing", number="0287654321")
        b.ringstop(4)
        self.wait_state(4, "idle")
        badge = self.browser.find_element(By.ID, "missed-badge")
        self.until(lambda: badge.is_displayed() and badge.text == "1 missed", lambda: f"the missed badge; {badge.text!r}")
        self.show("history")
        self.wait_history(lambda n: n == ["0287654321", "0223456789", "0912345678"],
                          "newest first with the three calls")
        rows = self.history_table()
        self.assertIn("new-missed", rows[0]["classes"])
        self.assertNotIn("new-missed", rows[2]["classes"])
        self.assertEqual([r["ending"] for r in rows], ["Missed", "Outgoing", "Answered"])
        self.assertEqual(rows[2]["rings"], "2")
        self.assertEqual(rows[2]["line-cell"], "02")
        self.assertEqual(rows[1]["direction"], "Out")
        self.assertEqual(rows[1]["rings"], "")
        self.until(lambda: not badge.is_displayed(), "the badge to go once the history is seen")
        self.screenshot("web-history.png")
        # Seen: on the next showing, the missed call no longer stands out.
        self.browser.refresh()
        self.wait_history(lambda n: n[:1] == ["0287654321"], "after a reload")
        self.assertNotIn("new-missed", self.history_table()[0]["classes"])

    def test_05_filters_and_search_narrow_the_list(self):
        self.set_filter("f-answered", "false")
        self.wait_history(lambda n: n == ["0287654321"], "with missed calls only")
        self.set_filter("f-answered", "")
        self.set_filter("f-direction", "outgoing")
        self.wait_history(lambda n: n == ["0223456789"], "with outgoing calls only")
        self.set_filter("f-direction", "")
        self.set_filter("f-line", "2")
        self.wait_history(lambda n: n == ["0912345678"], "with line 2 only")
        self.set_filter("f-line", "")
        search = self.browser.find_element(By.ID, "f-q")
        search.send_keys("912345")
        search.submit()
        self.wait_history(lambda n: n == ["0912345678"], "searched for 912345")

    def test_06_the_csv_downloads_with_the_same_filter(self):
        link = self.browser.find_element(By.ID, "csv")
        self.assertIn("q=912345", link.get_attribute("href"))
        link.click()
        path = os.path.join(self.downloads, "calls.csv")
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, "the CSV download")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("0912345678", text)
        self.assertNotIn("0287654321", text)
        self.assertNotIn("0223456789", text)
        search = self.browser.find_element(By.ID, "f-q")
        search.clear()
        search.submit()
        self.wait_history(lambda n: len(n) == 3, "unfiltered again")

    def test_07_a_name_given_on_the_page_is_on_the_next_call(self):
        row = next(r for r in self.history_rows() if r.find_element(By.CLASS_NAME, "number").text == "0912345678")
        row.find_element(By.CSS_SELECTOR, "button[data-action=name]").click()
        name_input = self.browser.find_element(By.ID, "name-input")
        self.until(lambda: name_input.is_displayed(), "the name dialog")
        name_input.clear()
        name_input.send_keys(HOSTILE)
        self.browser.find_element(By.ID, "name-save").click()
        # Changing names needs the password: the server asks, the page logs in.
        password = self.browser.find_element(By.ID, "login-password")
        self.until(lambda: password.is_displayed(), "the login dialog")
        password.send_keys("wrong")
        self.browser.find_element(By.ID, "login-submit").click()
        error = self.browser.find_element(By.ID, "login-error")
        self.until(lambda: error.is_displayed() and "Wrong password" in error.text, "the wrong password refused")
        password.clear()
        password.send_keys(PASSWORD)
        self.browser.find_element(By.ID, "login-submit").click()
        toast = self.browser.find_element(By.ID, "toast")
        self.until(lambda: toast.is_displayed() and "is now named" in toast.text, lambda: f"the name saved; {toast.text!r}")
        self.show("board")
        self.backend.incoming(1, "0912345678")
        self.wait_state(1, "ringing", number="0912345678", caller=HOSTILE)
        if self.ncid:
            self.until(lambda: f"NAME*{HOSTILE}*" in self.ncid.text(), lambda: f"the name in an NCID line:\n{self.ncid.text()}")
        self.backend.ringstop(1)
        self.wait_state(1, "idle")

    def test_08_a_hostile_name_stays_text(self):
        self.show("history")
        self.wait_history(lambda n: n[:1] == ["0912345678"], "with the named call")
        self.assertEqual(self.history_table()[0]["name"], HOSTILE)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#calls img, #lines img, #calls script"), [])
        self.assertIsNone(self.browser.execute_script("return window.pwned"))

    def test_08b_a_number_blocked_on_the_page_is_marked_on_its_next_call(self):
        row = self.until(lambda: next(r for r in self.history_rows()
                                      if r.find_element(By.CLASS_NAME, "number").text == "0287654321"), "the missed call")
        row.find_element(By.CSS_SELECTOR, "button[data-action=blacklist]").click()
        toast = self.browser.find_element(By.ID, "toast")
        self.until(lambda: toast.is_displayed() and "0287654321 is on the blacklist" in toast.text,
                   lambda: f"the number blocked; {toast.text!r}")
        self.show("board")
        self.backend.incoming(4, "0287654321")
        self.wait_state(4, "ringing", number="0287654321")
        self.assertIn("blacklisted", self.card(4).get_attribute("class"))
        self.backend.ringstop(4)
        self.wait_state(4, "idle")
        self.assertNotIn("blacklisted", self.card(4).get_attribute("class"))

    def test_09_a_lost_device_shows_as_lost_and_comes_back(self):
        self.show("devices")
        row = self.until(lambda: self.browser.find_element(By.CSS_SELECTOR, "tr.device[data-serial='WEB-1']"),
                         "the device row")
        self.assertIn("2.05", row.text)
        self.backend.unplug()
        self.until(lambda: "Lost since" in self.browser.find_element(By.CSS_SELECTOR, "tr.device .state").text,
                   "the device lost")
        self.show("board")
        for line in (1, 2, 3, 4):
            self.wait_state(line, "lost")
        self.backend.plug()
        for line in (1, 2, 3, 4):
            self.wait_state(line, "idle")
        self.show("devices")
        self.until(lambda: self.browser.find_element(By.CSS_SELECTOR, "tr.device .state").text == "Present",
                   "the device back")

    def test_10_the_page_reconnects_after_a_server_restart(self):
        self.show("board")
        self.backend.restart_down()
        self.until(lambda: self.conn() == "Reconnecting…", lambda: f"the page to say it reconnects; {self.conn()!r}")
        self.backend.restart_up()
        # A call that starts before the page is back: the page learns of it
        # only from the picture it reads on reconnecting.
        self.backend.incoming(2, "0311112222")
        self.until(lambda: self.conn() == "Live", lambda: f"the page live again; {self.conn()!r}", limit=15)
        self.wait_state(2, "ringing", number="0311112222")
        self.backend.ringstop(2)
        self.wait_state(2, "idle")

    def test_11_a_phone_reads_it_without_scrolling_sideways(self):
        self.browser.set_window_size(390, 844)
        try:
            for view in ("board", "history", "devices"):
                self.show(view)
                if view == "history":
                    self.wait_history(lambda n: len(n) > 0, "on a phone")
                overflow = self.browser.execute_script(
                    "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
                wide = self.browser.execute_script("""
                  return [...document.querySelectorAll('body *')]
                    .filter(e => e.getBoundingClientRect().right > document.documentElement.clientWidth)
                    .map(e => e.tagName + '.' + e.className + ' ' + (e.textContent || '').slice(0, 30));""")
                self.assertLessEqual(overflow, 0, f"the {view} is wider than a phone's screen: {wide}")
        finally:
            self.browser.set_window_size(1280, 900)

    def test_11b_a_private_history_asks_for_the_password_first(self):
        if not self.backend.real:
            self.skipTest("the stand-in keeps nothing private")
        self.backend.restart_down()
        self.backend.extra = ["--http-password-for-reading"]
        self.backend.restart_up()
        self.browser.delete_all_cookies()
        self.browser.get("about:blank")
        self.browser.get(self.backend.base_url + "/#history")
        password = self.browser.find_element(By.ID, "login-password")
        self.until(lambda: password.is_displayed(), "the login dialog")
        self.assertEqual(self.history_numbers(), [])
        password.send_keys(PASSWORD)
        self.browser.find_element(By.ID, "login-submit").click()
        self.until(lambda: self.conn() == "Live", lambda: f"the stream after the login; {self.conn()!r}")
        self.wait_history(lambda n: "0912345678" in n, "read after the login")
        self.backend.incoming(3, "0399998888")
        self.show("board")
        self.wait_state(3, "ringing", number="0399998888")
        self.backend.ringstop(3)
        self.wait_state(3, "idle")

    def test_11c_the_history_pages_back_and_forth(self):
        numbers = [f"04400{n:05d}" for n in range(20)]
        for number in numbers:
            self.backend.incoming(4, number)
            self.backend.ringstop(4)
        self.show("history")
        # Newest first: the last of them heads the first page, 25 to a page.
        first = self.wait_history(lambda n: len(n) == 25 and n[0] == numbers[-1] and n[:20] == numbers[::-1],
                                  "with its first page of the newest 25") and self.history_numbers()
        older = self.browser.find_element(By.ID, "page-older")
        self.until(lambda: older.is_enabled(), "Older")
        older.click()
        self.wait_history(lambda n: 0 < len(n) < 25 and not set(n) & set(first[:20]), "on its second page")
        second = self.history_numbers()
        self.assertEqual(second[-1], "0912345678")  # the first call of all
        self.assertFalse(older.is_enabled())
        self.browser.find_element(By.ID, "page-newer").click()
        self.wait_history(lambda n: n == first, "back on its first page")

    def test_12_the_page_breaks_no_rule_of_its_policy(self):
        # The server's Content-Security-Policy refuses inline script and
        # style: the browser reports each refusal in its console.
        severe = [e["message"] for e in self.browser.get_log("browser")
                  if e["level"] == "SEVERE" and "Content Security Policy" in e["message"]]
        self.assertEqual(severe, [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lineserver")
    parser.add_argument("--devsim")
    parser.add_argument("--standin", metavar="PAGE_DIR")
    parser.add_argument("--screenshots")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    ARGS, rest = parser.parse_known_args()
    if not ARGS.standin and not (ARGS.lineserver and ARGS.devsim):
        parser.error("--lineserver and --devsim, or --standin")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
