#!/usr/bin/python3
"""Figures of the browser build in headless Chromium (the browser of the page tests).

    web.py URL SITE_DIR

tools/web.sh bench builds the page, serves it and runs this. Prints one table (figure, target,
met or missed) and RESULT lines like the rest of the suite. Nothing here passes or fails.

- first frame: from the start of navigation to the program's first presented frame, with the
  browser's cache off (every file fetched), median of five loads;
- instructions per second and frames per second: the benchmarks' mixed loop (bench/programs.h),
  loaded into the code editor, run at full speed (F8 F8 F5) for five seconds;
- size: what the browser fetched for the page, and the same files compressed with gzip -9 as a
  static host that compresses sends them.
"""
import gzip
import os
import re
import statistics
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

URL, SITE = sys.argv[1:3]
HERE = os.path.dirname(os.path.abspath(__file__))
PAGE_FILES = ["index.html", "orlet.js", "orlet.wasm", "orlet.data"]
RUN_SECONDS = 5.0
LOADS = 5


def mixed_program():
    """The mixed loop's text from bench/programs.h, so both suites run the same program."""
    with open(os.path.join(HERE, "programs.h")) as f:
        source = f.read()
    body = re.search(r"mixedProgram\(\) \{\s*return (.*?);\n\}", source, re.S).group(1)
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body)).encode().decode("unicode_escape")


def browser():
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--force-device-scale-factor=1",
                     "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1280,900"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 748, "deviceScaleFactor": 1,
                            "mobile": False})
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    return driver


def load(driver):
    driver.get(URL)
    end = time.monotonic() + 30
    while driver.execute_script(
            "return typeof Module !== 'object' || Module.orletFirstFrameAt === undefined"):
        if time.monotonic() > end:
            raise RuntimeError("the page drew no frame within 30 s")
        time.sleep(0.01)
    return driver.execute_script("return Module.orletFirstFrameAt")


def main():
    driver = browser()
    try:
        first = [load(driver) for _ in range(LOADS)]
        fetched = driver.execute_script(
            "return performance.getEntriesByType('navigation').concat("
            "performance.getEntriesByType('resource'))"
            ".reduce((sum, e) => sum + e.transferSize, 0)")
        driver.execute_script("localStorage.clear()")
        driver.execute_script(
            "Module.orletLoadBytes(new TextEncoder().encode(arguments[0]), 'mixed.qsm')",
            mixed_program())
        ActionChains(driver).send_keys(Keys.F8, Keys.F8, Keys.F5).perform()
        time.sleep(0.5)
        probe = "return [Module._orletCycles(), Module._orletFrames(), performance.now()]"
        c0, f0, t0 = driver.execute_script(probe)
        time.sleep(RUN_SECONDS)
        c1, f1, t1 = driver.execute_script(probe)
        seconds = (t1 - t0) / 1000
        ips = ((c1 - c0) % 2**32) / seconds
        fps = (f1 - f0) / seconds
        version = driver.capabilities.get("browserVersion", "?")
    finally:
        driver.quit()
    raw = sum(os.path.getsize(os.path.join(SITE, name)) for name in PAGE_FILES)
    compressed = 0
    for name in PAGE_FILES:
        with open(os.path.join(SITE, name), "rb") as f:
            compressed += len(gzip.compress(f.read(), compresslevel=9))

    figures = [
        ("web.first_ms", statistics.median(first), "first frame after load (median of 5)",
         "ms", None),
        ("web.ips", ips / 1e6, "instructions at full speed, mixed loop", "M instr/s",
         (">=", 20)),
        ("web.fps", fps, "frames at full speed", "frames/s", (">=", 55)),
        ("web.fetched", fetched / 1e6, "page as fetched (no compression by the server)", "MB",
         None),
        ("web.gzip", compressed / 1e6, "page compressed (gzip -9)", "MB", ("<=", 3)),
    ]
    print(f"Chromium {version}, headless, WebGL on SwiftShader; first frames "
          + ", ".join(f"{v:.0f}" for v in first) + " ms")
    for name, value, _, _, _ in figures:
        print(f"RESULT {name} {value:.3f}")
    print()
    print(f"{'figure':50} {'value':>10} {'unit':10} {'target':>8}")
    for _, value, what, unit, target in figures:
        verdict, bound = "", ""
        if target:
            op, limit = target
            bound = f"{op} {limit}"
            verdict = "met" if (value >= limit if op == ">=" else value <= limit) else "missed"
        print(f"{what:50} {value:10.2f} {unit:10} {bound:>8} {verdict}")


if __name__ == "__main__":
    main()
