#!/usr/bin/python3
"""The browser build in headless Chromium, driven as a student drives it and judged from the
canvas's pixels, the message line, the files kept in the browser's storage and the files the page
hands out as downloads.

    page_test.py URL SITE_DIR REPO_DIR

URL serves the built page (tools/web.sh test starts a server and passes it). The picture is shown
at exactly 1280 x 720 (the viewport is set so), so canvas pixels are the program's own pixels.
Every test starts from a freshly loaded page with the browser's storage cleared, and fails on any
error the page writes to the browser's console.
"""
import base64
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

URL, SITE, REPO = sys.argv[1:4]
del sys.argv[1:4]

WIDTH, HEIGHT = 1280, 720
BACKGROUND = (32, 32, 32)
WHITE = (255, 255, 255)
SEGMENT_RED = (255, 0, 0)
SWITCH_ON_GREEN = (0, 255, 0)
FRAMEBUFFER_AT = (544, 50)
DISPLAY_A = (516, 240, 51, 120)
DISPLAY_B = (571, 240, 51, 120)
TILES = (0, 0, WIDTH, 36)
MEMORY_VIEW = (738, 80, 540, 635)
CODE_EDITOR = (46, 80, 460, 630)
LINE_NUMBERS = (4, 80, 36, 630)  # the gutter left of the code editor
LINE_NUMBER_GREY = (150, 150, 150)
MEMORY_IMAGE_SIZE = 0x1FFFE0
LIST_BACKGROUND = (18, 22, 34)
LIST_TEXT = (230, 230, 230)


def browser(*extra):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--force-device-scale-factor=1",
                     "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1280,900",
                     *extra):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": WIDTH, "height": HEIGHT + 28, "deviceScaleFactor": 1,
                            "mobile": False})
    return driver


def wait_for(what, check, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {seconds:.0f} s waiting for {what}")
        time.sleep(0.05)


def clear_storage(driver):
    """Empties the page's storage of every kind, on a page of its site where no program runs
    (which could write again), and opens the page."""
    driver.get(URL + "orlet.js")  # shown as text: the program does not run
    origin = driver.execute_script("return location.origin")
    driver.execute_cdp_cmd("Storage.clearDataForOrigin",
                           {"origin": origin, "storageTypes": "all"})
    driver.execute_script("sessionStorage.clear()")
    driver.get(URL)


def console_errors(driver):
    # clear_storage's look at orlet.js makes the browser ask for a favicon the site lacks.
    return [e["message"] for e in driver.get_log("browser")
            if e["level"] == "SEVERE" and "/favicon.ico" not in e["message"]]


def message_line(driver):
    return driver.execute_script(
        "return typeof Module === 'object' && Module.orletStarted ? "
        "UTF8ToString(Module._orletMessageLine()) : ''")


def stored_files(driver):
    """The files the page keeps in the browser's IndexedDB: {name: bytes}, read from the
    database itself."""
    found = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const open = indexedDB.open('/files');
        open.onerror = () => done({});
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains('FILE_DATA')) { db.close(); done({}); return; }
          const files = {};
          const cursor = db.transaction('FILE_DATA').objectStore('FILE_DATA').openCursor();
          cursor.onsuccess = () => {
            const at = cursor.result;
            if (!at) { db.close(); done(files); return; }
            if (at.value.contents) {
              let text = '';
              for (const b of at.value.contents) text += String.fromCharCode(b);
              files[at.key] = btoa(text);
            }
            at.continue();
          };
        };
    """)
    return {path[len("/files/"):]: base64.b64decode(data) for path, data in found.items()}


def count(image, box, colour):
    x0, y0, w, h = box
    pixels = image.crop((x0, y0, x0 + w, y0 + h)).getdata()
    return sum(1 for p in pixels if p == colour)


def glyph_ink(image, box):
    """Pixels of glyphs in any of the code editor's word colours (white among them): brighter
    than every background of the panes, and redder than the cyan caret."""
    x0, y0, w, h = box
    pixels = image.crop((x0, y0, x0 + w, y0 + h)).getdata()
    return sum(1 for p in pixels if p[0] > 90 and p[0] + p[1] + p[2] > 350)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp(prefix="orlet-web-")
        cls.driver = browser()
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def setUp(self):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        clear_storage(self.driver)
        self.open_page(reload=False)

    def tearDown(self):
        errors = console_errors(self.driver)
        self.assertEqual(errors, [], "errors in the browser's console")

    def open_page(self, reload=True):
        if reload:
            self.driver.refresh()
        wait_for("the first frame", lambda: self.driver.execute_script(
            "return typeof Module === 'object' && Module.orletFirstFrameAt !== undefined"))
        self.canvas = self.driver.find_element("id", "canvas")
        self.assertEqual((self.canvas.size["width"], self.canvas.size["height"]), (WIDTH, HEIGHT))

    def picture(self):
        image = Image.open(io.BytesIO(self.canvas.screenshot_as_png)).convert("RGB")
        self.assertEqual(image.size, (WIDTH, HEIGHT))
        return image

    def frames(self):
        return self.driver.execute_script("return Module._orletFrames()")

    def settle(self, frames=3):
        """Waits until the page has drawn a few more frames, so earlier input shows."""
        start = self.frames()
        wait_for(f"{frames} frames", lambda: self.frames() >= start + frames)

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()
        self.settle()

    def chord(self, *modifiers_and_key):
        *modifiers, key = modifiers_and_key
        chain = ActionChains(self.driver)
        for m in modifiers:
            chain.key_down(m)
        chain.send_keys(key)
        for m in reversed(modifiers):
            chain.key_up(m)
        chain.perform()
        self.settle()

    def type_lines(self, lines):
        for line in lines:
            self.keys(line, Keys.ENTER)

    def click(self, x, y):
        # Selenium's offsets count from the element's centre.
        ActionChains(self.driver).move_to_element_with_offset(
            self.canvas, x - WIDTH // 2, y - HEIGHT // 2).click().perform()
        self.settle()

    def downloaded(self, suffix):
        def done():
            names = [n for n in os.listdir(self.downloads)
                     if n.endswith(suffix) and n.startswith("orlet")]
            partial = [n for n in os.listdir(self.downloads) if n.endswith(".crdownload")]
            return names if names and not partial else None
        names = wait_for(f"a download ending {suffix}", done)
        self.assertEqual(len(names), 1, names)
        with open(os.path.join(self.downloads, names[0]), "rb") as f:
            return names[0], f.read()

    def message(self):
        return message_line(self.driver)

    def stored(self):
        return stored_files(self.driver)

    def saved_source(self):
        """Ctrl+S, and the file it kept in the browser's storage."""
        self.chord(Keys.CONTROL, "s")
        name = wait_for("the save's message", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}(?:-[0-9]+)?\.qsm)(?: \(.+ belongs to another program\))?",
            self.message()))[1]
        return wait_for(f"{name} in the browser's storage", lambda: self.stored().get(name))

    def no_downloads(self):
        self.settle(10)
        self.assertEqual(os.listdir(self.downloads), [], "the page handed out a download")

    # --- the tests -----------------------------------------------------------------------

    def test_first_frame_shows_tiles_status_and_memory_view(self):
        image = self.picture()
        self.assertGreater(count(image, TILES, WHITE), 2000, "tile row not drawn")
        # 70 dump lines of "0000000   00 00 ..." in 8-pixel glyphs.
        self.assertGreater(count(image, MEMORY_VIEW, WHITE), 40000, "memory view not drawn")
        self.assertEqual(count(image, DISPLAY_A, SEGMENT_RED), 0)
        fb_x, fb_y = FRAMEBUFFER_AT
        self.assertEqual(image.getpixel((fb_x + 80, fb_y + 80)), (0, 0, 0))
        # Switches 0 and 1 of each bank start on.
        self.assertEqual(image.getpixel((546, 512)), SWITCH_ON_GREEN)
        self.assertEqual(image.getpixel((567, 512)), SWITCH_ON_GREEN)
        # The code editor's rows are numbered in grey left of it, 1 to 48.
        self.assertGreater(count(image, LINE_NUMBERS, LINE_NUMBER_GREY), 48 * 8,
                           "no line numbers")

    def test_typed_program_runs_at_full_speed_on_display_and_framebuffer(self):
        # 131,000 instructions of waiting before the two pixels: a moment at full speed, a dozen
        # minutes at frame speed.
        self.type_lines([
            "MOV 0X3F R4",
            "MOV R4 [0XDF12]",
            "MOV 0 R1",
            "MOV 0 R2",
            "WAIT: ADD R1 1",
            "JNE WAIT",
            "ADD R2 1",
            "JNE WAIT",
            "MOV 0XE0 R4",
            "MOV R4 [0XEF00]",
            "MOV 0X1C R4",
            "MOV R4 [0X152FF]",
            "HLT",
        ])
        self.driver.execute_script("window.cyclesBefore = Module._orletCycles()")
        self.keys(Keys.F8, Keys.F8, Keys.F5)  # SEC -> FRM -> full speed, assemble and run
        fb_x, fb_y = FRAMEBUFFER_AT
        image = wait_for("both framebuffer pixels", lambda: (
            lambda i: i if i.getpixel((fb_x, fb_y)) == (252, 0, 0) and
            i.getpixel((fb_x + 159, fb_y + 159)) == (0, 252, 0) else None)(self.picture()),
            seconds=15)
        # Display A shows 0: six of its seven bars lit; display B stays dark.
        self.assertGreater(count(image, DISPLAY_A, SEGMENT_RED), 600)
        self.assertEqual(count(image, DISPLAY_B, SEGMENT_RED), 0)
        self.assertEqual(image.getpixel((fb_x + 80, fb_y + 80)), (0, 0, 0))
        cycles = self.driver.execute_script("return Module._orletCycles()")
        self.assertGreater(cycles, 256 * 256 * 2)

    def test_clicked_switch_is_read_by_the_program(self):
        self.type_lines(["LOOP: MOV [0XDF21] R1", "MOV R1 [0XDF13]", "JMP LOOP"])
        self.keys(Keys.F8, Keys.F8, Keys.F5)
        # Switches 0 and 1 (on at start) light bars a and b of display B.
        two_bars = wait_for("display B showing switches 0 and 1",
                            lambda: count(self.picture(), DISPLAY_B, SEGMENT_RED))
        self.click(588, 512)  # switch 2, the third cell of bank A's top row
        image = self.picture()
        self.assertEqual(image.getpixel((588, 512)), SWITCH_ON_GREEN)
        three_bars = count(image, DISPLAY_B, SEGMENT_RED)
        self.assertGreater(three_bars, two_bars, "bar c did not light after the click")
        self.click(588, 512)
        self.assertEqual(count(self.picture(), DISPLAY_B, SEGMENT_RED), two_bars)
        # A key at full speed, where the machine takes most of each frame, is handled as at any
        # speed: Escape pauses it, and its count of instructions stands still.
        cycles = lambda: self.driver.execute_script("return Module._orletCycles()")
        running = cycles()
        self.settle()
        self.assertNotEqual(cycles(), running)
        self.keys(Keys.ESCAPE)
        paused = cycles()
        self.settle()
        self.assertEqual(cycles(), paused)

    def test_clicks_place_the_caret_and_a_double_click_selects_a_word(self):
        self.type_lines(["INC R1", "HLT"])
        self.click(48 + 13 * 20, 87)  # past the end of code row 0: the caret goes to its end
        self.keys("x")
        ActionChains(self.driver).move_to_element_with_offset(
            self.canvas, 56 - WIDTH // 2, 100 - HEIGHT // 2).double_click().perform()
        self.settle()
        self.keys("nop")  # typed over HLT, which the double click selected
        self.assertEqual(self.saved_source(), b"INC R1X\nNOP\n\n\n")

    def test_ctrl_f_finds_in_the_code_editor_and_the_words_are_coloured(self):
        self.type_lines(["INC R1", "HLT"])
        # INC's and HLT's light blue, the mnemonics' colour, shows in the code editor.
        self.assertGreater(count(self.picture(), CODE_EDITOR, (110, 190, 255)), 40)
        self.chord(Keys.CONTROL, "f")  # the page's own, not the browser's find
        self.keys("hlt", Keys.ENTER, Keys.ESCAPE)
        self.keys("nop")  # typed over the match
        self.assertEqual(self.saved_source(), b"INC R1\nNOP\n\n\n")

    def test_saves_stay_in_the_browser_until_a_download_is_asked_for(self):
        self.type_lines(["MOV 7 R1", "HLT"])
        self.assertEqual(self.saved_source(), b"MOV 7 R1\nHLT\n\n\n")
        self.keys(Keys.F5)
        self.chord(Keys.CONTROL, Keys.SHIFT, "s")
        source, image = wait_for("both files' names", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}\.qsm) and (orlet[0-9]{10}\.mem)", self.message())).groups()
        files = wait_for("the memory image in storage",
                         lambda: (lambda f: f if image in f else None)(self.stored()))
        self.assertEqual(files[source], b"MOV 7 R1\nHLT\n\n\n")
        self.assertEqual(len(files[image]), MEMORY_IMAGE_SIZE)
        self.assertNotEqual(files[image][:16], bytes(16), "the assembled slots are not in the image")
        self.no_downloads()
        # The files are there after a reload: Ctrl+L finds the saved source by its name.
        self.open_page(reload=True)
        self.type_lines([source[:-4].upper()])
        self.keys(Keys.UP)
        self.chord(Keys.CONTROL, "l")
        self.assertRegex(self.message(), rf"Loaded {source}: 4 lines")
        # Ctrl+J hands that file to the browser, unchanged, under its name.
        self.chord(Keys.CONTROL, "j")
        self.assertEqual(self.message(), f"{source} handed to the browser to download")
        self.assertEqual(self.downloaded(".qsm"), (source, b"MOV 7 R1\nHLT\n\n\n"))

    def test_download_control_saves_an_unsaved_text_first(self):
        self.type_lines(["JMP 0"])
        self.driver.find_element("id", "download").click()
        self.settle()
        name = wait_for("the download's message", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}\.qsm) and handed it to the browser to download",
            self.message()))[1]
        self.assertEqual(self.downloaded(".qsm"), (name, b"JMP 0\n\n\n"))
        self.assertEqual(wait_for("the file in storage", lambda: self.stored().get(name)),
                         b"JMP 0\n\n\n")
        # The keys go to the simulator again.
        self.keys("X")
        self.assertEqual(self.saved_source(), b"JMP 0\nX\n\n")

    def test_a_failed_storage_write_is_told(self):
        origin = self.driver.execute_script("return location.origin")
        self.driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                    {"origin": origin, "quotaSize": 1})
        try:
            self.type_lines(["HLT"])
            self.chord(Keys.CONTROL, "s")
            wait_for("the failure in the message line", lambda: re.fullmatch(
                r"orlet[0-9]{10}\.qsm could not be kept in this browser's storage "
                r"\(QuotaExceededError\); "
                r"Ctrl\+J downloads the text", self.message()))
        finally:
            self.driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin", {"origin": origin})
        # The tab's own text with the browser's local storage full.
        self.driver.execute_script("""
            let n = 0;
            for (const size of [1 << 20, 1 << 10, 16, 1]) {
              const chunk = 'x'.repeat(size);
              try { for (;;) localStorage.setItem('f' + n++, chunk); } catch (e) {}
            }
        """)
        try:
            self.type_lines(["MORE"])
            wait_for("the warning", lambda: re.fullmatch(
                r"This tab's text could not be kept in the browser's storage "
                r"\(QuotaExceededError\): a closed tab would lose it; Ctrl\+S saves it, "
                r"Ctrl\+J downloads it", self.message()))
        finally:
            self.driver.execute_script("localStorage.clear()")

    def test_the_autosave_stays_in_storage(self):
        self.type_lines(["UNSAVED: JMP UNSAVED"])
        # The autosave is rewritten every 10 s while the text is unsaved.
        autosave = wait_for("the autosave in storage",
                            lambda: self.stored().get("orlet-autosave.qsm"), seconds=40)
        self.assertEqual(autosave, b"UNSAVED: JMP UNSAVED\n\n\n")
        self.no_downloads()
        # A page opened afterwards offers it, as a start after a crash does on the desktop.
        self.driver.execute_script("window.open(arguments[0])", URL)
        self.driver.close()
        self.driver.switch_to.window(self.driver.window_handles[-1])
        self.open_page(reload=False)
        wait_for("the offer of the autosave", lambda: "ORLET-AUTOSAVE" in self.message())
        # And the closed tab's text is back in the new tab.
        self.assertEqual(self.saved_source(), b"UNSAVED: JMP UNSAVED\n\n\n")

    def test_ctrl_l_loads_a_bundled_example(self):
        self.type_lines(["EXAMPLES/DRAW"])
        self.keys(Keys.UP)
        before = glyph_ink(self.picture(), CODE_EDITOR)
        self.chord(Keys.CONTROL, "l")
        self.assertGreater(glyph_ink(self.picture(), CODE_EDITOR), before + 5000)
        with open(os.path.join(REPO, "examples", "draw.qsm"), "rb") as f:
            example = f.read().upper()
        # The typed name is no unsaved work: Ctrl+L saved nothing first, so the one download
        # is Ctrl+S's, and it holds the example.
        self.assertTrue(self.saved_source().startswith(example))
        # And it runs: the pattern fills the framebuffer.
        self.keys(Keys.F8, Keys.F8, Keys.F5)
        fb_x, fb_y = FRAMEBUFFER_AT
        wait_for("the pattern in the framebuffer's last row", lambda:
                 self.picture().getpixel((fb_x + 100, fb_y + 159)) != (0, 0, 0), seconds=15)

    def test_open_control_and_drop_load_a_file_into_the_editor(self):
        # A typed program, run: Open saves it first and takes its history along.
        self.type_lines(["MOV 0X3F R1", "MOV R1 [0XDF12]", "HLT"])
        self.keys(Keys.F8, Keys.F8, Keys.F5)
        wait_for("display A lit", lambda: count(self.picture(), DISPLAY_A, SEGMENT_RED) > 0)
        fixture = os.path.join(self.downloads, "..", "orlet-web-fixture.qsm")
        with open(fixture, "wb") as f:
            f.write(b"mov 1 r2\r\nhlt\r\n")
        self.driver.find_element("id", "file").send_keys(os.path.abspath(fixture))
        message = wait_for("the load's message", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}\.qsm) first\. Loaded orlet-web-fixture\.qsm: 2 lines",
            self.message()))
        self.assertEqual(self.stored()[message[1]], b"MOV 0X3F R1\nMOV R1 [0XDF12]\nHLT\n\n\n")
        self.keys(Keys.F6)
        self.assertEqual(self.message(), "No earlier instruction in the history")
        # Upper-cased, carriage returns as spaces, as Ctrl+L loads a file.
        self.assertEqual(self.saved_source(), b"MOV 1 R2 \nHLT \n\n")
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.driver.execute_script("""
            const data = new DataTransfer();
            data.items.add(new File(['jmp 0\\n'], 'dropped.qsm'));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true}));
        """)
        wait_for("the dropped file in the editor", lambda: "loaded" in
                 self.driver.find_element("id", "status").text)
        self.settle()
        self.assertEqual(self.message(), "Loaded dropped.qsm: 1 line")
        self.assertEqual(self.saved_source(), b"JMP 0\n\n")

    def test_file_list_opens_examples_and_files_saved_under_a_name(self):
        self.type_lines(["MOV 3 R1"])
        self.assertEqual(self.driver.title, "Orlet simulator *")
        # Ctrl+K: the name typed into the prompt in the message line, Enter saves sum.qsm.
        self.chord(Keys.CONTROL, "k")
        self.keys("sum", Keys.ENTER)
        wait_for("the title naming sum.qsm",
                 lambda: self.driver.title == "Orlet simulator - SUM.QSM")
        # Ctrl+O: the list over the whole picture, the examples among its entries; typed letters
        # narrow it to the drawing example, which Enter opens.
        self.chord(Keys.CONTROL, "o")
        image = self.picture()
        self.assertEqual(image.getpixel((640, 700)), LIST_BACKGROUND)
        self.assertEqual(image.getpixel((30, 300)), LIST_BACKGROUND, "the editor is not covered")
        rows = [count(image, (12, 80 + 16 * row, 300, 12), LIST_TEXT) for row in range(6)]
        self.assertTrue(all(n > 20 for n in rows[:5]), f"sum.qsm and four examples: {rows}")
        self.keys("draw")
        image = self.picture()
        self.assertGreater(count(image, (12, 80, 300, 12), LIST_TEXT), 20)
        self.assertEqual(count(image, (12, 96, 300, 12), LIST_TEXT), 0,
                         "the filter let more through")
        self.keys(Keys.ENTER)
        self.assertEqual(self.driver.title, "Orlet simulator - EXAMPLES/DRAW.QSM")
        self.assertNotEqual(self.picture().getpixel((30, 300)), LIST_BACKGROUND)
        # And back to the file saved under its name; nothing was unsaved on the way, so the
        # page's storage holds sum.qsm and nothing else the loads saved first.
        self.chord(Keys.CONTROL, "o")
        self.keys("sum", Keys.ENTER)
        self.assertEqual(self.driver.title, "Orlet simulator - SUM.QSM")
        self.assertEqual(wait_for("sum.qsm in the browser's storage",
                                  lambda: self.stored().get("sum.qsm")), b"MOV 3 R1\n\n\n")
        self.assertEqual([n for n in self.stored() if n.endswith(".qsm") and
                          not n.startswith("orlet-autosave")], ["sum.qsm"])
        self.assertTrue(self.saved_source().startswith(b"MOV 3 R1\n"))

    def test_editor_text_survives_a_reload(self):
        self.type_lines(["KEPT: JMP KEPT"])
        # The page keeps the text within half a second of frames, and when it is left.
        self.settle(35)
        # Two empty lines under the typed one (the fresh editor's second line, and the one the
        # Return made), and the same after each reload.
        for _ in range(2):
            self.open_page(reload=True)
            self.assertEqual(self.saved_source(), b"KEPT: JMP KEPT\n\n\n")


    def new_tab(self):
        self.driver.switch_to.new_window("tab")
        self.driver.get(URL)
        self.open_page(reload=False)
        return self.driver.current_window_handle

    def test_each_tab_keeps_its_own_text(self):
        first = self.driver.current_window_handle
        self.type_lines(["FIRST: JMP FIRST"])
        self.settle(35)
        # A new tab starts from the text stored last.
        second = self.new_tab()
        self.assertEqual(self.saved_source(), b"FIRST: JMP FIRST\n\n\n")
        self.type_lines(["SECOND"])
        self.settle(35)
        # Each reload brings back the tab's own text, whichever tab wrote last.
        self.driver.switch_to.window(first)
        self.open_page(reload=True)
        self.assertEqual(self.saved_source(), b"FIRST: JMP FIRST\n\n\n")
        self.driver.switch_to.window(second)
        self.open_page(reload=True)
        self.assertEqual(self.saved_source(), b"SECOND\nFIRST: JMP FIRST\n\n")
        # A file saved in one tab is in the other's folder at once, for Ctrl+L there.
        self.chord(Keys.CONTROL, "a")
        self.keys(Keys.DELETE)
        self.type_lines(["SAVED IN THE SECOND TAB"])
        self.chord(Keys.CONTROL, "s")
        name = wait_for("the save", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}(?:-[0-9]+)?\.qsm).*", self.message()))[1]
        wait_for("the file in storage", lambda: name in self.stored())
        self.driver.switch_to.window(first)
        self.chord(Keys.CONTROL, "a")
        self.keys(Keys.DELETE)
        self.keys(name[:-4].upper())
        self.chord(Keys.CONTROL, "l")
        self.assertRegex(self.message(), rf"Loaded {re.escape(name)}: 3 lines$")
        self.assertTrue(self.saved_source().startswith(b"SAVED IN THE SECOND TAB\n\n\n"))
        self.driver.switch_to.window(second)
        self.driver.close()
        self.driver.switch_to.window(first)

    def test_texts_of_closed_tabs_are_kept_as_files(self):
        first = self.driver.current_window_handle
        self.type_lines(["ALPHA: JMP ALPHA"])
        self.settle(35)
        second = self.new_tab()
        self.chord(Keys.CONTROL, "a")
        self.keys(Keys.DELETE)
        self.type_lines(["BETA: JMP BETA"])
        self.settle(35)
        self.driver.switch_to.new_window("tab")
        third = self.driver.current_window_handle
        for tab in (first, second):
            self.driver.switch_to.window(tab)
            self.driver.close()
        # The next page continues the text stored last; the other closed tab's unsaved text
        # becomes a file of the folder, which the message line names.
        self.driver.switch_to.window(third)
        self.driver.get(URL)
        self.open_page(reload=False)
        name = wait_for("the kept text's message", lambda: re.fullmatch(
            r"Unsaved text of a closed tab saved as (orlet[0-9]{10}\.qsm): type its name on a "
            r"line and press Ctrl\+L to load it", self.message()))[1]
        self.assertEqual(wait_for("the file in storage", lambda: self.stored().get(name)),
                         b"ALPHA: JMP ALPHA\n\n\n")
        self.assertEqual(self.saved_source(), b"BETA: JMP BETA\n\n\n")
        # Only once: the next page finds nothing more to keep.
        self.open_page(reload=True)
        self.settle(10)
        self.assertNotIn("closed tab", self.message())

    def link(self):
        """Copy link, and the link the system clipboard then holds."""
        origin = self.driver.execute_script("return location.origin")
        self.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": origin, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.driver.find_element("id", "copy-link").click()
        wait_for("the link's message", lambda: self.message().startswith("Link to this program"))
        return self.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[arguments.length - 1])")

    def open_link(self, link, fresh=True):
        """Opens link as a link from elsewhere opens: a new load of the page (fresh), or in the
        open page's address, where only the fragment changes."""
        if fresh:
            self.driver.get("about:blank")
        self.driver.get(link)
        self.open_page(reload=False)

    def test_a_link_carries_the_program_into_the_editor_as_a_load(self):
        self.type_lines(["LINKED: MOV 1 R1", "JMP LINKED"])
        link = self.link()
        self.assertRegex(link, "^" + re.escape(URL) + r"#src=[A-Za-z0-9_-]+$")
        self.chord(Keys.CONTROL, "a")
        self.keys(Keys.DELETE)
        self.type_lines(["OWN TEXT"])
        self.settle(35)
        # Opened in this tab: the link's program comes in as a load, the tab's own text saved
        # first; the address loses the fragment, so a reload keeps what the tab holds then.
        self.open_link(link)
        message = wait_for("the load's message", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}\.qsm) first\. Loaded the link's program: 2 lines",
            self.message()))
        self.assertEqual(self.driver.execute_script("return location.hash"), "")
        self.assertEqual(self.stored()[message[1]], b"OWN TEXT\n\n")
        self.assertEqual(self.saved_source(), b"LINKED: MOV 1 R1\nJMP LINKED\n\n")
        # Undo goes back to the tab's own text.
        self.chord(Keys.CONTROL, "z")
        self.assertEqual(self.saved_source(), b"OWN TEXT\n\n")
        # Pasted into the address of the open page, it loads the same way.
        self.open_link(link, fresh=False)
        wait_for("the second load", lambda: re.fullmatch(
            r"Loaded the link's program: 2 lines", self.message()))
        # A long program fits a link too: the editor's 1000 lines.
        lines = [f"L{n}: MOV {n} R1" for n in range(999)]
        self.driver.execute_script(
            "Module.orletLoadBytes(new TextEncoder().encode(arguments[0]), 'long.qsm')",
            "\n".join(lines) + "\n")
        self.settle()
        self.open_link(self.link())
        wait_for("the long load", lambda: "Loaded the link's program: 999 lines" in self.message())

    def test_a_broken_link_is_refused_with_a_sentence(self):
        self.type_lines(["MINE"])
        self.settle(35)
        for fragment in ["#src=@@@", "#src=AAAA", "#src=" + "q" * 41]:
            with self.subTest(fragment=fragment):
                self.open_link(URL + fragment)
                self.assertEqual(self.message(), "The program in the address could not be read "
                                 "(the link is cut short or damaged); nothing was loaded. Ask "
                                 "for the link again.")
                self.assertEqual(self.saved_source(), b"MINE\n\n\n")


class Sharpness(unittest.TestCase):
    """The picture at whole multiples of the screen's pixels, nearest-neighbour."""

    def shown(self, width, height, ratio):
        driver = browser()
        try:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height,
                                    "deviceScaleFactor": ratio, "mobile": False})
            clear_storage(driver)
            wait_for("the first frame", lambda: driver.execute_script(
                "return typeof Module === 'object' && Module.orletFirstFrameAt !== undefined"))
            canvas = driver.find_element("id", "canvas")
            ActionChains(driver).send_keys("MOV 0X1234 R1", Keys.ENTER).perform()
            start = driver.execute_script("return Module._orletFrames()")
            wait_for("frames", lambda: driver.execute_script(
                "return Module._orletFrames()") > start + 3)
            size = (canvas.size["width"], canvas.size["height"])
            shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
            image = Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")
            left = round(canvas.location["x"] * ratio)
            top = round(canvas.location["y"] * ratio)
            return size, image.crop((left, top, left + round(size[0] * ratio),
                                     top + round(size[1] * ratio)))
        finally:
            driver.quit()

    def test_memory_view_is_sharp_at_1366_by_768_and_at_a_pixel_ratio_of_2(self):
        # 1366 x 768 at one screen pixel a pixel: the picture at exactly its own size.
        size, one = self.shown(1366, 768, 1)
        self.assertEqual(size, (WIDTH, HEIGHT))
        self.assertEqual(one.size, (WIDTH, HEIGHT))
        x0, y0, w, h = MEMORY_VIEW
        view = one.crop((x0, y0, x0 + w, y0 + h))
        # The glyphs' pixels are the font's own: pure white on the background, nothing between.
        colours = set(view.getdata())
        self.assertIn(WHITE, colours)
        self.assertGreater(count(one, MEMORY_VIEW, WHITE), 40000)
        # At a pixel ratio of 2: the same picture, each pixel two by two screen pixels.
        size, two = self.shown(1366, 768, 2)
        self.assertEqual(size, (WIDTH, HEIGHT))
        self.assertEqual(two.size, (2 * WIDTH, 2 * HEIGHT))
        x0, y0, w, h = MEMORY_VIEW
        doubled = view.resize((2 * w, 2 * h), Image.NEAREST)
        self.assertEqual(list(two.crop((2 * x0, 2 * y0, 2 * (x0 + w), 2 * (y0 + h))).getdata()),
                         list(doubled.getdata()), "the memory view is not drawn two by two")


class RealWindow(unittest.TestCase):
    """Chromium in a real window on a private Xvfb display, keys pressed with xdotool: the
    system clipboard (read and written with xclip) and the keys the browser keeps or leaves."""

    @classmethod
    def setUpClass(cls):
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                     "1400x900x24", "-nolisten", "tcp"], pass_fds=[write],
                                    stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise AssertionError("Xvfb did not start")
            number += chunk
        os.close(read)
        cls.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        options = webdriver.ChromeOptions()
        for argument in ("--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                         "--window-position=0,0", "--window-size=1300,860",
                         "--force-device-scale-factor=1", "--disable-background-networking",
                         "--no-first-run"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service("/usr/bin/chromedriver", env=cls.env)
        try:
            cls.driver = webdriver.Chrome(service=service, options=options)
        except Exception:
            cls.xvfb.kill()
            cls.xvfb.wait()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.xvfb.kill()
        cls.xvfb.wait()

    def setUp(self):
        clear_storage(self.driver)
        wait_for("the first frame", lambda: self.driver.execute_script(
            "return typeof Module === 'object' && Module.orletFirstFrameAt !== undefined"))
        window = self.xdotool("search", "--onlyvisible", "--name", "Orlet simulator").split()
        self.assertTrue(window, "no Chromium window on the display")
        self.xdotool("windowfocus", "--sync", window[-1])

    def tearDown(self):
        errors = console_errors(self.driver)
        self.assertEqual(errors, [], "errors in the browser's console")

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def key(self, *keys):
        start = self.driver.execute_script("return Module._orletFrames()")
        self.xdotool("key", "--delay", "40", *keys)
        wait_for("frames", lambda: self.driver.execute_script(
            "return Module._orletFrames()") > start + 3)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def clipboard(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                              capture_output=True).stdout

    def saved_text(self):
        self.key("ctrl+s")
        name = wait_for("the save", lambda: re.fullmatch(
            r"Saved (orlet[0-9]{10}(?:-[0-9]+)?\.qsm).*", message_line(self.driver)))[1]
        return wait_for("the file in storage", lambda: stored_files(self.driver).get(name))

    def test_copy_cut_and_paste_use_the_system_clipboard(self):
        self.type("mov 1 r2")
        self.key("Return")
        self.type("hlt")
        self.assertEqual(self.saved_text(), b"MOV 1 R2\nHLT\n\n")
        # Ctrl+A, Ctrl+C: the selection is on the system clipboard.
        self.key("ctrl+a", "ctrl+c")
        wait_for("the copy on the clipboard", lambda: self.clipboard() == b"MOV 1 R2\nHLT\n")
        # Ctrl+X takes it out of the editor too.
        self.key("ctrl+Home", "shift+Down", "ctrl+x")
        wait_for("the cut on the clipboard", lambda: self.clipboard() == b"MOV 1 R2\n")
        self.assertEqual(self.saved_text(), b"HLT\n\n")
        # Text another program put on the clipboard is pasted, as typed text would come.
        handout = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i"],
                                   stdin=subprocess.PIPE, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            handout.stdin.write(b"jmp 0\r\nadd r1 2\n")
            handout.stdin.close()
            wait_for("the handout on the clipboard",
                     lambda: self.clipboard() == b"jmp 0\r\nadd r1 2\n")
            self.key("ctrl+Home", "ctrl+v")
            self.assertEqual(self.saved_text(), b"JMP 0\nADD R1 2\nHLT\n\n")
            # With nothing selected, Ctrl+C leaves the clipboard as it was.
            self.key("ctrl+c")
            self.assertEqual(self.clipboard(), b"jmp 0\r\nadd r1 2\n")
            # And undone in one step; Ctrl+Shift+V, the browser's other paste, pastes the same.
            self.key("ctrl+z")
            self.assertEqual(self.saved_text(), b"HLT\n\n")
            self.key("ctrl+shift+v")
            self.assertEqual(self.saved_text(), b"JMP 0\nADD R1 2\nHLT\n\n")
        finally:
            handout.kill()
            handout.wait()

    def test_zoom_keys_stay_the_browsers_and_ctrl_f5_stays_the_programs(self):
        ratio = lambda: self.driver.execute_script("return window.devicePixelRatio")
        self.key("ctrl+plus")
        wait_for("the page zoomed in", lambda: ratio() > 1.05)
        self.key("ctrl+0")
        wait_for("the zoom back to 100 %", lambda: ratio() == 1)
        self.key("ctrl+minus")
        wait_for("the page zoomed out", lambda: ratio() < 0.95)
        self.key("ctrl+0")
        wait_for("the zoom back to 100 %", lambda: ratio() == 1)
        # Ctrl+F5 assembles over memory and runs; the page is not reloaded.
        self.driver.execute_script("window.notReloaded = true")
        self.type("hlt")
        self.key("ctrl+F5")
        wait_for("the assembly's news", lambda: message_line(self.driver).startswith(
            ("Assembled", "Halted")))
        self.assertTrue(self.driver.execute_script("return window.notReloaded === true"))


class FailedStart(unittest.TestCase):
    # What the browser lacks, the browser's switches or a script run before the page's own that
    # take it away, and a word of the sentence that says so.
    CASES = [
        ("WebGL", ("--disable-webgl", "--disable-3d-apis"), None, "WebGL"),
        # A WebAssembly without the vector instructions refuses every module that uses them.
        ("vectors", (), """
            const validate = WebAssembly.validate;
            WebAssembly.validate = (bytes) =>
                !new Uint8Array(bytes.buffer || bytes).includes(0x7b) && validate(bytes);
        """, "SIMD"),
    ]

    def test_a_browser_without_what_the_page_needs_gets_a_sentence(self):
        for lacking, switches, script, word in self.CASES:
            with self.subTest(lacking=lacking):
                self.check_failed_start(switches, script, word)

    def check_failed_start(self, switches, script, word):
        driver = browser(*switches)
        try:
            if script is not None:
                driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                       {"source": script})
            driver.get(URL)
            failure = driver.find_element("id", "failure")
            wait_for("the failure sentence", failure.is_displayed)
            self.assertIn(word, failure.text)
            self.assertFalse(driver.find_element("id", "canvas").is_displayed())
            self.assertFalse(driver.find_element("id", "bar").is_displayed())
            # A file dropped on the page is refused with a sentence, and nothing throws.
            driver.execute_script("""
                const data = new DataTransfer();
                data.items.add(new File(['hlt\\n'], 'dropped.qsm'));
                document.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true}));
            """)
            refused = driver.find_element("id", "refused")
            wait_for("the refusal", refused.is_displayed)
            self.assertEqual(refused.text, "Orlet did not start in this browser, so dropped.qsm "
                             "cannot be loaded.")
            errors = console_errors(driver)
            self.assertEqual(errors, [])
        finally:
            driver.quit()


class SlowStart(unittest.TestCase):
    def test_open_and_drops_wait_for_the_program(self):
        driver = browser()
        try:
            driver.get(URL + "orlet.js")
            # Every answer of the server four seconds late: the page is there well before
            # its program.
            driver.execute_cdp_cmd("Network.enable", {})
            driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 4000, "downloadThroughput": -1,
                "uploadThroughput": -1})
            driver.execute_script("location.href = arguments[0]", URL)
            wait_for("the page's bar", lambda: driver.execute_script(
                "return location.pathname === '/' && !!document.getElementById('status')"))
            self.assertFalse(driver.execute_script("return !!Module.orletStarted"))
            driver.execute_script(DROP, "early.qsm")
            self.assertEqual(driver.find_element("id", "status").text, "Orlet is still "
                             "starting: early.qsm was not loaded; try again once the picture "
                             "shows.")
            wait_for("the first frame", lambda: driver.execute_script(
                "return Module.orletFirstFrameAt !== undefined"), seconds=60)
            driver.execute_script(DROP, "later.qsm")
            wait_for("the dropped file loaded", lambda: message_line(driver) ==
                     "Loaded later.qsm: 1 line")
            self.assertEqual(console_errors(driver), [])
        finally:
            driver.quit()


# A .qsm file of one line dropped onto the page, named by the script's argument.
DROP = """
    const data = new DataTransfer();
    data.items.add(new File(['hlt\\n'], arguments[0]));
    document.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true}));
"""


if __name__ == "__main__":
    unittest.main(verbosity=2)
