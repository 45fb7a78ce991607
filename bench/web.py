#!/usr/bin/python3
"""Figures of the browser build in headless Chromium (the browser of the page tests).

    web.py URL SITE_DIR

tools/web.sh bench builds the page, serves it and runs this. Prints one table (figure, target,
met or missed) and RESULT lines like the rest of the suite. Nothing here passes or fails.

- first frame: from the start of navigation to the program's first presented frame, with the
  browser's cache off (every file fetched), median of five loads;
- instructions per second and frames per second: the benchmarks' mixed loop (bench/programs.h),
  loaded into the code editor, run at full speed (F8 F8 F5) for five seconds; and where each
  frame's time went: drawing (runFrame), the machine's turns after it, and what the machine ran
  per millisecond of its turns (the page's rate were the machine given whole frames);
- size: what the browser fetched for the page, and the same files compressed with gzip -9 as a
  static host that compresses sends them.

With ORLET_BENCH_DESKTOP naming the desktop's bench_fullspeed (tools/bench.sh web does, on a
private X display, with ORLET_BENCH_DESKTOP_DIR its working directory), the page's five seconds
and the desktop window's five seconds at full speed on the same loop are taken in turn,
ORLET_BENCH_ROUNDS times (default 3), and each pair gives the page's rate as a share of the
window's: the median pair and the spread of the pairs.
"""
import gzip
import os
import re
import statistics
import subprocess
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


def page_run(driver):
    """The mixed loop at full speed in a freshly loaded page: instructions/s, frames/s, and per
    frame the milliseconds of drawing and of the machine's turns, and the instructions per
    millisecond of the turns."""
    load(driver)
    driver.execute_script("localStorage.clear()")
    driver.execute_script(
        "Module.orletLoadBytes(new TextEncoder().encode(arguments[0]), 'mixed.qsm')",
        mixed_program())
    ActionChains(driver).send_keys(Keys.F8, Keys.F8, Keys.F5).perform()
    time.sleep(0.5)
    probe = ("return [Module._orletCycles(), Module._orletFrames(), performance.now(), "
             "Module._orletDrawMs(), Module._orletMachineMs()]")
    c0, f0, t0, d0, m0 = driver.execute_script(probe)
    time.sleep(RUN_SECONDS)
    c1, f1, t1, d1, m1 = driver.execute_script(probe)
    driver.get("about:blank")  # the page's machine stops until the next run
    steps = (c1 - c0) % 2**32
    frames = max(f1 - f0, 1)
    return {"ips": steps / ((t1 - t0) / 1000), "fps": (f1 - f0) / ((t1 - t0) / 1000),
            "draw": (d1 - d0) / frames, "machine": (m1 - m0) / frames,
            "raw": steps / max(m1 - m0, 1e-9) * 1000}


def desktop_run(command, folder):
    """The desktop window's instructions/s at full speed (bench_fullspeed, the same loop)."""
    out = subprocess.run([command, str(RUN_SECONDS)], cwd=folder, capture_output=True,
                         text=True, check=True).stdout
    return float(re.search(r"^RESULT full\.ips (\S+)$", out, re.M).group(1))


def spread(values, scale=1.0, digits=1):
    return "–".join(f"{v * scale:.{digits}f}" for v in (min(values), max(values)))


def main():
    desktop = os.environ.get("ORLET_BENCH_DESKTOP")
    folder = os.environ.get("ORLET_BENCH_DESKTOP_DIR", ".")
    rounds = int(os.environ.get("ORLET_BENCH_ROUNDS", "3")) if desktop else 1
    driver = browser()
    pages, desktops = [], []
    try:
        first = [load(driver) for _ in range(LOADS)]
        fetched = driver.execute_script(
            "return performance.getEntriesByType('navigation').concat("
            "performance.getEntriesByType('resource'))"
            ".reduce((sum, e) => sum + e.transferSize, 0)")
        for _ in range(rounds):
            pages.append(page_run(driver))
            if desktop:
                desktops.append(desktop_run(desktop, folder))
        version = driver.capabilities.get("browserVersion", "?")
    finally:
        driver.quit()
    compressed = 0
    for name in PAGE_FILES:
        with open(os.path.join(SITE, name), "rb") as f:
            compressed += len(gzip.compress(f.read(), compresslevel=9))

    def median(key):
        return statistics.median(p[key] for p in pages)

    figures = [
        ("web.first_ms", statistics.median(first), "first frame after load (median of 5)",
         "ms", None),
        ("web.ips", median("ips") / 1e6, "instructions at full speed, mixed loop", "M instr/s",
         (">=", 20)),
        ("web.fps", median("fps"), "frames at full speed", "frames/s", (">=", 55)),
        ("web.draw_ms", median("draw"), "... drawing, per frame", "ms", None),
        ("web.machine_ms", median("machine"), "... the machine's turns, per frame", "ms", None),
        ("web.raw_ips", median("raw") / 1e6, "... instructions per second of the turns",
         "M instr/s", None),
        ("web.fetched", fetched / 1e6,
         "page as fetched (no compression by the server)", "MB", None),
        ("web.gzip", compressed / 1e6, "page compressed (gzip -9)", "MB", ("<=", 3)),
    ]
    if desktop:
        shares = [p["ips"] / d for p, d in zip(pages, desktops)]
        raw_shares = [p["raw"] / d for p, d in zip(pages, desktops)]
        figures += [
            ("web.desktop_ips", statistics.median(desktops) / 1e6,
             "the desktop window at full speed, same loop, in turn", "M instr/s", None),
            ("web.share", statistics.median(shares), "page / desktop window, pairs in turn",
             "x", (">=", 0.3)),
            ("web.raw_share", statistics.median(raw_shares),
             "... the page's turns alone / desktop window", "x", None),
        ]
    print(f"Chromium {version}, headless, WebGL on SwiftShader; first frames "
          + ", ".join(f"{v:.0f}" for v in first) + " ms")
    for i, p in enumerate(pages):
        line = (f"page run {i + 1}: {p['ips'] / 1e6:.1f} M/s, {p['fps']:.1f} frames/s, "
                f"{p['draw']:.2f} ms drawing and {p['machine']:.2f} ms of turns a frame, "
                f"{p['raw'] / 1e6:.1f} M/s in the turns")
        if desktop:
            line += (f"; desktop {desktops[i] / 1e6:.1f} M/s: "
                     f"{p['ips'] / desktops[i]:.3f} x ({p['raw'] / desktops[i]:.3f} x in the turns)")
        print(line)
    if desktop:
        print(f"spread over {rounds} pairs: page {spread([p['ips'] for p in pages], 1e-6)} M/s, "
              f"desktop {spread(desktops, 1e-6)} M/s, page / desktop {spread(shares, 1, 3)} x, "
              f"frames {spread([p['fps'] for p in pages])}/s")
    for name, value, _, _, _ in figures:
        print(f"RESULT {name} {value:.3f}")
    print()
    print(f"{'figure':55} {'value':>10} {'unit':10} {'target':>8}")
    for _, value, what, unit, target in figures:
        verdict, bound = "", ""
        if target:
            op, limit = target
            bound = f"{op} {limit}"
            verdict = "met" if (value >= limit if op == ">=" else value <= limit) else "missed"
        print(f"{what:55} {value:10.2f} {unit:10} {bound:>8} {verdict}")


if __name__ == "__main__":
    main()
