"""Debian's chromium, headless, driven through chromium-driver by Debian's
python3-selenium, for the dashboard's page: started once for a whole run of
tests and shared by them. Every wait has a deadline; the page is read back
through the DOM the page itself draws."""

import os
import shutil
import sys
import tempfile
import time

# Debian's selenium belongs to Debian's python3; a python3 earlier on PATH
# (pyenv, a venv) may lack it.
DEBIAN_MODULES = "/usr/lib/python3/dist-packages"
if DEBIAN_MODULES not in sys.path:
    sys.path.append(DEBIAN_MODULES)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 30.0

# What the page shows, read in one step: the station, the totals, each tile.
READ_PAGE = """
const text = (id) => document.getElementById(id).textContent;
return {
  version: Number(document.body.dataset.version || 0),
  station: document.body.dataset.station || '',
  stationText: text('station-state'),
  link: text('link-state'),
  totals: {passed: text('total-passed'), failed: text('total-failed'),
           yield: text('total-yield'), rate: text('total-rate'),
           serialsLeft: document.getElementById('serials-left-box').hidden
               ? null : text('total-serials-left')},
  tiles: Array.from(document.querySelectorAll('#tiles .tile')).map((tile) => ({
    port: tile.dataset.port, state: tile.dataset.state,
    text: tile.querySelector('.state-text').textContent,
    detail: tile.querySelector('.detail').textContent,
    prompt: tile.querySelector('.prompt').textContent,
    serial: tile.querySelector('.serial').textContent,
    deviceId: tile.querySelector('.device-id').textContent,
    counts: tile.querySelector('.counts').textContent,
  })),
  attempts: document.querySelectorAll('#attempts tr').length,
};
"""

# Returns once the page has drawn a status other than the one numbered
# arguments[0] (each status sets the body's data-version), or after
# arguments[1] milliseconds.
AWAIT_REDRAW = """
const [seen, ms, done] = arguments;
const body = document.body;
if (Number(body.dataset.version || 0) !== seen) return done();
const observer = new MutationObserver(() => {
  if (Number(body.dataset.version || 0) !== seen) { observer.disconnect(); done(); }
});
observer.observe(body, {attributes: true, attributeFilter: ['data-version']});
setTimeout(() => { observer.disconnect(); done(); }, ms);
"""

# Every address the page asked for, and every address in its markup.
READ_ADDRESSES = """
const asked = performance.getEntriesByType('resource').map((entry) => entry.name);
const named = Array.from(document.querySelectorAll('[src],[href]'))
    .map((element) => element.src || element.href);
return asked.concat(named, [location.href]);
"""


class Browser:
    def __init__(self, width=1600, height=1000):
        self.profile = tempfile.mkdtemp(prefix="flashdesk-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-dev-shm-usage",
                         "--user-data-dir=" + self.profile,
                         "--window-size=%d,%d" % (width, height)):
            options.add_argument(argument)
        # Chromium refuses to run as root inside its sandbox.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(WAIT_S)
        self.driver.set_script_timeout(WAIT_S + 5)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)
        self.wait_for(lambda page: page["version"] > 0, "the page's first status")

    def reload(self):
        self.driver.refresh()
        self.wait_for(lambda page: page["version"] > 0, "the page's first status after a reload")

    def page(self):
        return self.driver.execute_script(READ_PAGE)

    def addresses(self):
        return self.driver.execute_script(READ_ADDRESSES)

    def wait_for(self, condition, what, deadline_s=WAIT_S):
        """Reads the page at each of its redraws until `condition(page)`
        holds; returns that page."""
        deadline = time.monotonic() + deadline_s
        while True:
            page = self.page()
            if condition(page):
                return page
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the page never showed %s; it shows %r" % (what, page))
            self.driver.execute_async_script(AWAIT_REDRAW, page["version"], int(left * 1000))

    def screenshot(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        self.driver.save_screenshot(path)
        return path
