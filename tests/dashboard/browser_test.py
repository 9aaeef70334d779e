#!/usr/bin/env python3
"""The dashboard's page in headless Chromium against a line in memory: the
tiles as the line has them, a hostile execute text shown as text, a failure
turning its tile red live (no reload), a silent station shown as not seen
and counting on, the search by serial number, and no policy violation.
Exit 77 (skipped) when the browser is not installed.
   browser_test.py LINE_HARNESS"""

import sys

import browser

HOSTILE = "<script>window.pwned=1</script>"


def main(harness_program):
    why = browser.missing()
    if why:
        print(f"SKIPPED: {why}")
        return 77
    line = browser.Harness(harness_program)
    driver = browser.open_browser()
    try:
        line.send(*browser.demo_production_line(),
                  browser.tile("line1-st9", "ttyACM0", "ok", execute=HOSTILE, serial=1, age_ms=0))
        driver.get(line.url)
        browser.wait_for("the live stream", lambda: driver.find_element("id", "live").text == "live")
        # Read in one script: the page draws its tiles anew as the line
        # changes (a silent station's seconds count on), and an element
        # found before a redraw is gone after it. The tiles read are the
        # ones the script drew from the stream, not the server's first
        # markup (the stream may open before its first line is drawn).
        # Each new reading of nine tiles without the hostile text is
        # printed with the tiles' markup: what the page held if the text
        # never comes.
        printed = []

        def tiles():
            shot = driver.execute_script(
                "const t = [...document.querySelectorAll('#tiles .tile')];"
                "return {draws: Number(document.body.dataset.updates || 0),"
                "        states: t.map(e => e.className),"
                "        execs: [...document.querySelectorAll('#tiles .exec')].map(e => e.innerText),"
                "        html: document.getElementById('tiles').outerHTML}")
            if shot["draws"] < 1 or len(shot["states"]) != 9:
                return None
            if HOSTILE not in shot["execs"]:
                if printed[-1:] != [shot]:
                    print("nine tiles without the hostile text:", shot, flush=True)
                    printed[:] = [shot]
                return None
            return shot
        shot = browser.wait_for("the line's nine tiles with the hostile text", tiles)
        states = shot["states"]
        assert states.count("tile failed") == 2 and states.count("tile notseen") == 1, shot

        # The hostile text is text: shown as sent (above), and never run.
        assert driver.execute_script("return window.pwned === undefined")
        assert not driver.find_elements("css selector", "#tiles script")

        # A failure reaches the page live: the same document, no reload.
        driver.execute_script("window.sameDocument = 42")
        line.send(browser.tile("line1-st2", "ttyUSB1", "failed",
                               cause="the device refused the erase", execute="APP-2.1",
                               serial=10433))
        red = browser.wait_for(
            "the tile to turn red",
            lambda: [t.text for t in driver.find_elements("css selector", "#tiles .tile.failed")
                     if "line1-st2 ttyUSB1" in t.text])
        assert "the device refused the erase" in red[0], red[0]
        assert driver.execute_script("return window.sameDocument") == 42

        # A station silent for 9 s becomes "not seen" by itself and counts on.
        line.send(browser.tile("line1-st3", "ttyUSB0", "waiting", age_ms=9_000))
        browser.wait_for(
            "not seen for 11 s",
            lambda: "not seen for 11 s" in driver.find_element("id", "tiles").text, timeout=6)
        assert driver.execute_script("return window.sameDocument") == 42

        # The totals and the chart as the line has them.
        assert driver.find_element("id", "t-ok").text == "412"
        assert driver.find_element("id", "t-yield").text == "95.9 %"
        assert len(driver.find_elements("css selector", "#chart rect.failed")) == 24

        # The search by serial number.
        box = driver.find_element("name", "serial")
        box.send_keys("10427")
        box.submit()
        browser.wait_for("the unit's history",
                         lambda: driver.find_elements("css selector", "#unit table tr.failed"))
        assert "the device stopped answering" in driver.find_element("id", "unit").text

        problems = [e["message"] for e in driver.get_log("browser")
                    if e["level"] in ("SEVERE", "WARNING")]
        assert not problems, problems
    finally:
        driver.quit()
        line.close()
    print("dashboard_browser_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
