#!/usr/bin/python3
"""The browser build in headless Chromium, driven as a student drives it and judged from the
canvas's pixels and the files the page hands out.

    page_test.py URL SITE_DIR REPO_DIR

URL serves the built page (tools/web.sh test starts a server and passes it). The picture is shown
at exactly 1280 x 720 (the viewport is set so), so canvas pixels are the program's own pixels.
Every test starts from a freshly loaded page with the browser's storage cleared, and fails on any
error the page writes to the browser's console.
"""
import io
import os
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
FRAMEBUFFER_AT = (530, 50)
DISPLAY_A = (480, 240, 60, 120)
DISPLAY_B = (545, 240, 60, 120)
TILES = (0, 0, WIDTH, 36)
MEMORY_VIEW = (738, 80, 540, 635)
CODE_EDITOR = (10, 80, 460, 630)
MEMORY_IMAGE_SIZE = 0x1FFFE0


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
        self.driver.get(URL)
        self.driver.execute_script("localStorage.clear()")
        self.open_page()

    def tearDown(self):
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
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

    def saved_source(self):
        self.chord(Keys.CONTROL, "s")
        name, data = self.downloaded(".qsm")
        self.assertRegex(name, r"^orlet[0-9]{10}\.qsm$")
        return data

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
        self.assertEqual(image.getpixel((512, 512)), SWITCH_ON_GREEN)
        self.assertEqual(image.getpixel((537, 512)), SWITCH_ON_GREEN)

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
        self.click(562, 512)  # switch 2, the third cell of bank A's top row
        image = self.picture()
        self.assertEqual(image.getpixel((562, 512)), SWITCH_ON_GREEN)
        three_bars = count(image, DISPLAY_B, SEGMENT_RED)
        self.assertGreater(three_bars, two_bars, "bar c did not light after the click")
        self.click(562, 512)
        self.assertEqual(count(self.picture(), DISPLAY_B, SEGMENT_RED), two_bars)

    def test_clicks_place_the_caret_and_a_double_click_selects_a_word(self):
        self.type_lines(["INC R1", "HLT"])
        self.click(12 + 13 * 20, 87)  # past the end of code row 0: the caret goes to its end
        self.keys("x")
        ActionChains(self.driver).move_to_element_with_offset(
            self.canvas, 20 - WIDTH // 2, 100 - HEIGHT // 2).double_click().perform()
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

    def test_save_downloads_the_editor_text_and_memory_image(self):
        self.type_lines(["MOV 7 R1", "HLT"])
        self.assertEqual(self.saved_source(), b"MOV 7 R1\nHLT\n\n\n")
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.keys(Keys.F5)
        self.chord(Keys.CONTROL, Keys.SHIFT, "s")
        _, source = self.downloaded(".qsm")
        self.assertEqual(source, b"MOV 7 R1\nHLT\n\n\n")
        _, image = self.downloaded(".mem")
        self.assertEqual(len(image), MEMORY_IMAGE_SIZE)
        self.assertNotEqual(image[:16], bytes(16), "the assembled slots are not in the image")

    def test_ctrl_l_loads_a_bundled_example(self):
        self.type_lines(["EXAMPLES/DRAW"])
        self.keys(Keys.UP)
        before = glyph_ink(self.picture(), CODE_EDITOR)
        self.chord(Keys.CONTROL, "l")
        self.assertGreater(glyph_ink(self.picture(), CODE_EDITOR), before + 5000)
        with open(os.path.join(REPO, "examples", "draw.qsm"), "rb") as f:
            example = f.read().upper()
        # Ctrl+L saved the typed line first, as it saves any unsaved text, and the browser may
        # offer that download before or after the one of Ctrl+S: the example is in one of them.
        self.chord(Keys.CONTROL, "s")

        def example_saved():
            for name in os.listdir(self.downloads):
                if name.startswith("orlet") and name.endswith(".qsm"):
                    with open(os.path.join(self.downloads, name), "rb") as f:
                        if f.read().startswith(example):
                            return name
            return None
        name = wait_for("the loaded example saved", example_saved)
        self.assertRegex(name, r"^orlet[0-9]{10}\.qsm$")
        # And it runs: the pattern fills the framebuffer.
        self.keys(Keys.F8, Keys.F8, Keys.F5)
        fb_x, fb_y = FRAMEBUFFER_AT
        wait_for("the pattern in the framebuffer's last row", lambda:
                 self.picture().getpixel((fb_x + 100, fb_y + 159)) != (0, 0, 0), seconds=15)

    def test_open_control_and_drop_load_a_file_into_the_editor(self):
        fixture = os.path.join(self.downloads, "..", "orlet-web-fixture.qsm")
        with open(fixture, "wb") as f:
            f.write(b"mov 1 r2\r\nhlt\r\n")
        self.driver.find_element("id", "file").send_keys(os.path.abspath(fixture))
        self.settle()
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
        self.assertEqual(self.saved_source(), b"JMP 0\n\n")

    def test_editor_text_survives_a_reload(self):
        self.type_lines(["KEPT: JMP KEPT"])
        # The page keeps the text within half a second of frames, and when it is left.
        self.settle(35)
        # Two empty lines under the typed one (the fresh editor's second line, and the one the
        # Return made), and the same after each reload.
        for _ in range(2):
            self.open_page(reload=True)
            self.assertEqual(self.saved_source(), b"KEPT: JMP KEPT\n\n\n")
            for name in os.listdir(self.downloads):
                os.remove(os.path.join(self.downloads, name))


class FailedStart(unittest.TestCase):
    def test_a_browser_without_webgl_gets_a_sentence(self):
        driver = browser("--disable-webgl", "--disable-3d-apis")
        try:
            driver.get(URL)
            failure = driver.find_element("id", "failure")
            wait_for("the failure sentence", failure.is_displayed)
            self.assertIn("WebGL", failure.text)
            self.assertFalse(driver.find_element("id", "canvas").is_displayed())
        finally:
            driver.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
