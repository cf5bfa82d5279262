#!/usr/bin/python3
"""The page in a real browser: Debian's chromium, headless, driven by selenium.

Serves the built page from a local server and, through the page's own
controls, converts each bundled example, a long log and refused inputs;
compares every downloaded MIDI file with the program's output for the same
command line and every message with the program's; checks that the piano
roll drew the notes of each channel in its colour, that playing starts and
sounds, that the synthesiser honours the pitch-bend range, that the page
works by keyboard and fits 320 pixels, and that the console stayed clean.

    /usr/bin/python3 web/test/browser_test.py <page dir> <regtune> <source dir> [screenshot.png]
"""
import base64
import functools
import gzip
import hashlib
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

PAGE, REGTUNE, SOURCE = (os.path.abspath(p) for p in sys.argv[1:4])
SCREENSHOT = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None


def native(work, input_path, words):
    """Runs the program on a copy of the input named as in the page; returns
    (exit status, message without the banner, MIDI bytes or None)."""
    name = os.path.basename(input_path)
    run_dir = tempfile.mkdtemp(dir=work)
    shutil.copyfile(input_path, os.path.join(run_dir, name))
    midi_name = midi_name_for(name)
    run = subprocess.run(["regtune"] + words + [name, midi_name], cwd=run_dir, capture_output=True,
                         executable=REGTUNE)
    # The banner's two lines come first; diagnostics follow on the error stream.
    lines = run.stdout.decode("latin-1").split("\n")
    midi_path = os.path.join(run_dir, midi_name)
    midi = None
    if os.path.exists(midi_path):
        with open(midi_path, "rb") as f:
            midi = f.read()
    return run.returncode, "\n".join(lines[2:]) + run.stderr.decode("latin-1"), midi


def midi_name_for(name):
    dot = name.rfind(".")
    return (name[:dot] if dot > 0 else name) + ".mid"


def channels_with_notes(midi):
    """The channels a MIDI file plays notes on, in any of its tracks, read by
    python3-mido."""
    import io
    import mido
    played = set()
    for msg in (m for track in mido.MidiFile(file=io.BytesIO(midi)).tracks for m in track):
        if msg.type == "note_on" and msg.velocity > 0:
            played.add(msg.channel)
    return played


def bend_ranges(midi):
    """The pitch-bend range each channel's registered parameter 0 sets, by mido."""
    import io
    import mido
    ranges = {}
    rpn = {}
    for msg in (m for track in mido.MidiFile(file=io.BytesIO(midi)).tracks for m in track):
        if msg.type != "control_change":
            continue
        if msg.control in (100, 101):
            rpn[(msg.channel, msg.control)] = msg.value
        elif msg.control == 6 and rpn.get((msg.channel, 101)) == 0 and rpn.get((msg.channel, 100)) == 0:
            ranges[msg.channel] = msg.value
    return ranges


def long_log(path, megabytes):
    """A PSG log as a player routine writes it: every register on every
    interrupt, a new note on channel A every eighth one."""
    periods = [428, 381, 339, 320, 285, 254, 226, 214]
    blocks = []
    for step in range(len(periods) * 8):
        note = periods[step // 8 % len(periods)] if step % 8 < 6 else 0
        regs = [note & 0xFF, note >> 8, 0, 0, 0, 0, 0, 0x3E if note else 0x3F, 15 if note else 0, 0, 0, 0, 0, 0]
        blocks.append(b"".join(bytes([r, v]) for r, v in enumerate(regs)) + b"\xff")
    cycle = b"".join(blocks)
    header = b"PSG\x1a\x10\x32" + bytes(10)
    with open(path, "wb") as f:
        f.write(header)
        f.write(cycle * (megabytes * 1024 * 1024 // len(cycle)))


def midi_file(events):
    """A format 0 file at 480 ticks per quarter note from (delta, bytes) events."""
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    track = b"".join(vlq(d) + bytes(e) for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="regtune-browser-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        handler = functools.partial(QuietHandler, directory=PAGE)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/"

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1200,1400",
                     f"--user-data-dir={os.path.join(cls.work, 'profile')}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads})
        cls.driver.set_script_timeout(120)
        cls.driver.get(cls.url)
        cls.console = []

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    # Helpers -------------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def set_options(self, words):
        """Sets the page's controls to a command line's options."""
        for chip in ("psg", "scc", "opll"):
            chosen = [w for w in words if w in (f"-{chip}", f"-no{chip}")]
            Select(self.element(chip)).select_by_value(chosen[-1] if chosen else "")
        for box, on in (("wheel", "-nowheel" not in words), ("bendrange", "-bendrange" in words),
                        ("chippitch", "-chippitch" in words), ("chiplevel", "-chiplevel" in words),
                        ("drums", "-drums" in words), ("settle", "-settle" in words),
                        ("auto", "-auto" in words), ("tracks", "-tracks" in words)):
            if self.element(box).is_selected() != on:
                self.element(box).click()
        for option in ("ifreq", "loops"):
            value = words[words.index(f"-{option}") + 1] if f"-{option}" in words else ""
            field = self.element(option)
            if field.get_attribute("value") != value:
                field.clear()
                field.send_keys(value)
                field.send_keys(Keys.TAB)  # a change event

    def convert(self, path, words, timeout=60):
        """Chooses the options, then the file, through the page's controls,
        and waits for the conversion's message."""
        self.forget_file()
        self.set_options(words)
        self.element("file").send_keys(path)
        WebDriverWait(self.driver, timeout).until(lambda d: self.js(
            "return document.getElementById('message').className !== ''"
            " && document.getElementById('progress-box').hidden"))
        return self.element("message").text

    def forget_file(self):
        """Empties the file input, as a user clearing it would."""
        self.js("const f = document.getElementById('file'); f.value = '';"
                " f.dispatchEvent(new Event('change'))")

    def page_message(self):
        return self.js("return document.getElementById('message').textContent")

    def download(self, expected_name):
        link = self.element("download")
        self.assertTrue(link.is_displayed())
        self.assertEqual(link.get_attribute("download"), expected_name)
        target = os.path.join(self.downloads, expected_name)
        if os.path.exists(target):
            os.remove(target)
        link.click()
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(target) and not os.path.exists(target + ".crdownload"):
                with open(target, "rb") as f:
                    data = f.read()
                if data:
                    return data
            time.sleep(0.1)
        self.fail(f"{expected_name} was not downloaded")

    def roll_colour_pixels(self):
        """For each channel in the legend, the pixels of its colour in the roll."""
        self.js("window.regtunePage.roll.draw()")
        return {int(k): v for k, v in self.js("""
            const canvas = document.getElementById('roll');
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            const counts = {};
            for (const item of document.querySelectorAll('#legend li')) {
              const rgb = getComputedStyle(item.querySelector('.swatch')).backgroundColor.match(/\\d+/g).map(Number);
              let n = 0;
              for (let i = 0; i < data.length; i += 4) {
                if (data[i] === rgb[0] && data[i + 1] === rgb[1] && data[i + 2] === rgb[2]) ++n;
              }
              counts[item.dataset.channel] = n;
            }
            return counts;""").items()}

    def check_console(self):
        entries = self.driver.get_log("browser")
        self.console.extend(entries)
        severe = [e for e in entries if e["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(severe, [], "the console shows errors: " + "\n".join(e["message"] for e in severe))

    # Tests, in order ---------------------------------------------------

    def test_1_examples(self):
        cases = [("psg_tune.psg", []), ("fm_tune.psg", ["-opll"]), ("scc_tune.psg", ["-scc"]),
                 ("fm_tune.psg", ["-opll", "-nowheel", "-ifreq", "50"]), ("psg_tune.psg", ["-ifreq", "300"]),
                 ("scc_tune.psg", ["-nopsg", "-scc"]), ("fm_tune.psg", ["-psg", "-noscc", "-opll"]),
                 ("fm_tune.psg", ["-opll", "-bendrange"]), ("scc_tune.psg", ["-auto"]),
                 ("fm_tune.psg", ["-auto", "-nopsg"]), ("scc_tune.psg", ["-scc", "-bendrange", "-chippitch"]),
                 ("fm_tune.vgz", []), ("fm_tune.vgz", ["-tracks"]), ("fm_tune.vgm", ["-loops", "3"]),
                 ("fm_tune.vgz", ["-opll", "-tracks", "-loops", "2"]),
                 ("two_step_fm.psg", ["-opll", "-settle"]), ("two_step_psg.psg", ["-settle"]),
                 ("psg_tune.psg", ["-chiplevel", "-drums"])]
        for name, words in cases:
            with self.subTest(name=name, words=words):
                folder = ("tests", "settle") if name.startswith("two_step") else ("examples",)
                path = os.path.join(SOURCE, *folder, name)
                status, message, expected = native(self.work, path, words)
                self.assertEqual(status, 0)
                text = self.convert(path, words)
                self.assertIn("Converted", text)
                self.assertEqual(self.element("command").text,
                                 " ".join(["regtune"] + words + [name, midi_name_for(name)]))
                got = self.download(midi_name_for(name))
                self.assertEqual(got, expected, "the downloaded file is the program's")
                if "-bendrange" in words:
                    ranges = bend_ranges(expected)
                    for channel in channels_with_notes(expected) - {9}:
                        self.assertEqual(ranges.get(channel), 24, f"channel {channel}'s bend range")
                self.assertTrue(self.page_message().startswith(message), "the program's notes come first")
                # The legend lists the channels with notes; each drew pixels of its colour.
                legend = {int(li.get_attribute("data-channel"))
                          for li in self.driver.find_elements(By.CSS_SELECTOR, "#legend li")}
                self.assertEqual(legend, channels_with_notes(expected))
                pixels = self.roll_colour_pixels()
                for channel in legend:
                    self.assertGreater(pixels[channel], 30, f"channel {channel} drew no notes")
                if "-opll" in words:
                    self.assertIn("(OPLL 0)", self.element("legend").text, "the legend names the chips")
        self.check_console()

    def test_1a_vgm(self):
        """VGM and VGZ files (the recordings of the tests), their chips left to the
        music or chosen, and a VGM cut short by a byte that is no command."""
        recordings = os.path.join(SOURCE, "tests", "vgm_fixtures")
        vgz = os.path.join(self.work, "log_fm_tune.vgz")
        with open(os.path.join(recordings, "log_fm_tune.vgm"), "rb") as f, gzip.open(vgz, "wb") as out:
            out.write(f.read())
        cut = os.path.join(self.work, "cut_short.vgm")
        with open(os.path.join(SOURCE, "fuzz", "corpus", "vgm_bad_command"), "rb") as f:
            seed = f.read()
        with open(cut, "wb") as f:
            f.write(seed[2:])  # the seed's first two bytes choose its options
        cases = [(os.path.join(recordings, "log_scc_tune.vgm"), []), (os.path.join(recordings, "opll_rhythm.vgm"), []),
                 (os.path.join(recordings, "log_fm_tune.vgm"), ["-nopsg"]), (vgz, []), (cut, [])]
        for path, words in cases:
            with self.subTest(path=os.path.basename(path), words=words):
                status, message, expected = native(self.work, path, words)
                self.assertIsNotNone(expected)
                self.convert(path, words)
                got = self.download(midi_name_for(os.path.basename(path)))
                self.assertEqual(got, expected, "the downloaded file is the program's")
                if status != 0:
                    self.assertTrue(self.page_message().startswith(message), "the program's message first")
                    self.assertEqual(self.element("message").get_attribute("class"), "warning")
                legend = {int(li.get_attribute("data-channel"))
                          for li in self.driver.find_elements(By.CSS_SELECTOR, "#legend li")}
                self.assertEqual(legend, channels_with_notes(expected))
                pixels = self.roll_colour_pixels()
                for channel in legend:
                    self.assertGreater(pixels[channel], 30, f"channel {channel} drew no notes")
        self.check_console()

    def test_1c_vgz(self):
        """Every VGM recording gzipped, as the page inflates it with the browser's
        own gzip: the downloaded file is the program's for the VGZ. A VGZ of two
        members is the VGM whole, as one member is; a damaged one is refused
        with the program's message for a damaged VGZ, and keeps nothing."""
        recordings = os.path.join(SOURCE, "tests", "vgm_fixtures")
        names = sorted(n for n in os.listdir(recordings) if n.endswith(".vgm"))
        self.assertGreater(len(names), 5, "the recordings are there")
        vgz_dir = os.path.join(self.work, "vgz")
        like_dir = os.path.join(self.work, "vgz-like")
        os.mkdir(vgz_dir)
        os.mkdir(like_dir)

        def write(folder, name, data):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        cases = []  # (file for the page, file for the program, words)
        for name in names:
            with open(os.path.join(recordings, name), "rb") as f:
                vgm = f.read()
            path = write(vgz_dir, name[:-4] + ".vgz", gzip.compress(vgm, mtime=0))
            # A recording of both the SCC and the OPLL converts with one of them chosen.
            cases.append((path, path, ["-opll"] if "scc_and_fm" in name else []))
        with open(os.path.join(recordings, "log_fm_tune.vgm"), "rb") as f:
            vgm = f.read()
        one = gzip.compress(vgm, mtime=0)
        half = len(vgm) // 2
        two = gzip.compress(vgm[:half], mtime=0) + gzip.compress(vgm[half:], mtime=0)
        # Two members: the VGM whole, as the program reads it.
        two_path = write(vgz_dir, "two_members.vgz", two)
        cases.append((two_path, two_path, []))
        for path, like, words in cases:
            with self.subTest(path=os.path.basename(path)):
                status, message, expected = native(self.work, like, words)
                self.assertEqual(status, 0)
                self.convert(path, words)
                self.assertEqual(self.download(midi_name_for(os.path.basename(path))), expected,
                                 "the downloaded file is the program's")
                self.assertTrue(self.page_message().startswith(message), "the program's notes come first")

        # Damage in the middle of the stream, which every reader meets, and in
        # the trailer, which the browser's gzip finds as the program does once
        # it reads the stream to its end: a cut VGZ and a damaged one, each
        # with the program's message for that very file.
        cut = one[:len(one) // 2]
        bad_checksum = bytearray(one)
        bad_checksum[-8] ^= 0x55
        for name, data in (("cut.vgz", cut), ("bad_checksum.vgz", bytes(bad_checksum))):
            with self.subTest(path=name):
                status, message, midi = native(self.work, write(like_dir, name, data), [])
                self.assertEqual(status, 7)
                self.assertIsNone(midi)
                self.convert(write(vgz_dir, name, data), [])
                self.assertEqual(self.page_message(), message, "the program's message")
                self.assertEqual(self.element("message").get_attribute("class"), "error")
                self.assertFalse(self.element("download").is_displayed())
        self.check_console()

    def test_1b_drop(self):
        """A file dropped on the page takes the same path as one chosen."""
        path = os.path.join(SOURCE, "examples", "scc_tune.psg")
        status, message, expected = native(self.work, path, ["-scc"])
        self.forget_file()
        self.set_options(["-scc"])
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        self.js("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'scc_tune.psg'));
            const target = document.querySelector('h1');
            target.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            target.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));""",
                data)
        WebDriverWait(self.driver, 60).until(lambda d: self.js(
            "return document.getElementById('message').className !== ''"
            " && document.getElementById('progress-box').hidden"))
        self.assertEqual(self.js("return document.getElementById('file').files[0].name"), "scc_tune.psg")
        self.assertEqual(self.download("scc_tune.mid"), expected)
        self.check_console()

    def test_2_refused(self):
        bad = os.path.join(self.work, "not_a_log.psg")
        with open(bad, "wb") as f:
            f.write(b"MThd this is no sound log at all")
        future = os.path.join(self.work, "future.psg")
        with open(future, "wb") as f:
            f.write(b"PSG\x1a\x11\x32" + bytes(10) + b"\xff" * 10)
        empty = os.path.join(self.work, "empty")
        open(empty, "wb").close()
        example = os.path.join(SOURCE, "examples", "psg_tune.psg")
        both = os.path.join(SOURCE, "tests", "vgm_fixtures", "log_scc_and_fm.vgm")
        cases = [(bad, []), (future, []), (empty, ["-opll"]), (example, ["-scc", "-opll"]),
                 (example, ["-ifreq", "1"]), (example, ["-ifreq", "70000"]), (both, []),
                 (os.path.join(SOURCE, "examples", "fm_tune.vgz"), ["-loops", "abc"])]
        for path, words in cases:
            with self.subTest(path=os.path.basename(path), words=words):
                status, message, midi = native(self.work, path, words)
                self.assertNotEqual(status, 0)
                self.assertIsNone(midi)
                self.convert(path, words)
                self.assertEqual(self.page_message(), message, "the program's message")
                self.assertEqual(self.element("message").get_attribute("class"), "error")
                self.assertFalse(self.element("download").is_displayed())
                self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#legend li"), [],
                                 "no notes of an earlier file stay in view")
        self.check_console()

    def test_3_play(self):
        path = os.path.join(SOURCE, "examples", "fm_tune.psg")
        self.convert(path, ["-opll"])
        play = self.element("play")
        WebDriverWait(self.driver, 20).until(lambda d: play.is_enabled())
        play.click()
        WebDriverWait(self.driver, 60).until(lambda d: play.text == "Pause")
        # What the synthesiser sends out, through an analyser on its node.
        self.js("""
            const p = window.regtunePage.player;
            window.analyser = p.context.createAnalyser();
            analyser.fftSize = 2048;
            p.node.connect(analyser);""")
        WebDriverWait(self.driver, 20).until(lambda d: self.js("return window.regtunePage.player.position") > 1.0)
        peak = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const samples = new Float32Array(analyser.fftSize);
            let peak = 0;
            let looks = 0;
            const look = () => {
              analyser.getFloatTimeDomainData(samples);
              for (const v of samples) peak = Math.max(peak, Math.abs(v));
              if (++looks < 40) setTimeout(look, 25); else done(peak);
            };
            look();""")
        self.assertGreater(peak, 0.01, "playing makes sound")
        if SCREENSHOT:
            # The page while it plays, for the README.
            WebDriverWait(self.driver, 30).until(lambda d: self.js("return window.regtunePage.player.position") > 9)
            self.driver.set_window_size(1000, 1900)
            self.js("document.activeElement.blur(); window.scrollTo(0, 0)")
            time.sleep(0.6)
            self.driver.save_screenshot(SCREENSHOT)
        import io
        import mido
        length = mido.MidiFile(file=io.BytesIO(native(self.work, path, ["-opll"])[2])).length
        self.assertRegex(self.element("time").text, rf"^\d+\.\d s / {length:.1f} s$")
        play.click()
        WebDriverWait(self.driver, 10).until(lambda d: play.text == "Play")
        paused_at = self.js("return window.regtunePage.player.position")
        time.sleep(0.5)
        self.assertEqual(self.js("return window.regtunePage.player.position"), paused_at, "paused")
        # The synthesiser on the main thread, as where no AudioWorklet may run.
        peak = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const page = window.regtunePage;
            const player = new Player({ worklet: false });
            player.setMidi(page.current().midi, page.current().roll);
            player.play().then(() => {
              const analyser = player.context.createAnalyser();
              player.node.connect(analyser);
              const samples = new Float32Array(analyser.fftSize);
              let peak = 0;
              let looks = 0;
              const look = () => {
                analyser.getFloatTimeDomainData(samples);
                for (const v of samples) peak = Math.max(peak, Math.abs(v));
                if (++looks < 60) { setTimeout(look, 25); return; }
                const moved = player.position;
                player.pause();
                player.context.close();
                done([peak, moved, player.node instanceof ScriptProcessorNode]);
              };
              look();
            }, (e) => done(String(e)));""")
        self.assertIsInstance(peak, list, peak)
        self.assertGreater(peak[0], 0.01, "the main-thread synthesiser makes sound")
        self.assertGreater(peak[1], 0.5, "and its position moves")
        self.assertTrue(peak[2])
        # The same synthesiser and sound font rendered offline.
        rms = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const page = window.regtunePage;
            page.renderOffline(page.current().midi, 3).then((s) => {
              let sum = 0;
              for (const v of s) sum += v * v;
              done(Math.sqrt(sum / s.length));
            }, (e) => done(String(e)));""")
        self.assertIsInstance(rms, float)
        self.assertGreater(rms, 0.005, "the offline render is not silent")
        self.check_console()

    def test_4_bend_range_is_honoured(self):
        """A bend of +4096 is a semitone at the default range of 2 and an octave
        after RPN 0 sets 24: the synthesiser must play 466 Hz, then 880 Hz."""
        setup = [(0, [0xC0, 79]), (0, [0xB0, 7, 127])]
        rpn24 = [(0, [0xB0, 101, 0]), (0, [0xB0, 100, 0]), (0, [0xB0, 6, 24]), (0, [0xB0, 38, 0])]
        play = [(0, [0xE0, 0, 96]), (0, [0x90, 69, 110]), (960, [0x80, 69, 0])]
        frequencies = []
        for events in (setup + play, setup + rpn24 + play):
            midi = base64.b64encode(midi_file(events)).decode()
            frequencies.append(self.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
                window.regtunePage.renderOffline(bytes.buffer, 1.0, 44100).then((s) => {
                  // Rising zero crossings over the middle half second.
                  let crossings = 0;
                  for (let i = 11025; i < 33075; ++i) if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
                  done(crossings / 0.5);
                }, (e) => done(String(e)));""", midi))
        default_range, wide_range = frequencies
        self.assertAlmostEqual(default_range / 466.2, 1, delta=0.05)
        self.assertAlmostEqual(wide_range / 880.0, 1, delta=0.05)

    def test_5_long_file(self):
        """100 MB converts in the worker, shows progress and keeps the page alive."""
        path = os.path.join(self.work, "long.psg")
        long_log(path, 100)
        status, message, expected = native(self.work, path, [])
        self.assertEqual(status, 0)
        self.forget_file()
        self.set_options([])
        begun = time.time()
        self.element("file").send_keys(path)
        seen = set()
        responsive = []
        deadline = time.time() + 300
        while time.time() < deadline:
            started = time.time()
            state = self.js("return [document.getElementById('progress-box').hidden,"
                            " document.getElementById('progress').value,"
                            " document.getElementById('message').className]")
            responsive.append(time.time() - started)
            hidden, value, kind = state
            if not hidden:
                seen.add(round(value, 2))
            if kind:
                break
            time.sleep(0.05)
        took = time.time() - begun
        self.assertEqual(self.element("message").get_attribute("class"), "ok", self.page_message())
        self.assertTrue(any(0 < v < 1 for v in seen), f"progress between start and end was shown: {sorted(seen)}")
        self.assertLess(max(responsive), 2.0, "the page answered while converting")
        got = self.download("long.mid")
        self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(expected).hexdigest())
        notes = self.js("return window.regtunePage.current().roll.count")
        self.assertGreater(notes, 100000)
        # Drawing the whole tune and a zoomed view; the time taken is printed.
        draws = self.js("""
            const roll = window.regtunePage.roll;
            const times = [];
            roll.showAll(); roll.draw(); times.push(roll.lastDrawMs);
            roll.zoom(0.01); roll.draw(); times.push(roll.lastDrawMs);
            roll.showAll(); roll.draw(); times.push(roll.lastDrawMs);
            return times;""")
        print(f"\n  long log: {os.path.getsize(path)} bytes converted and read in {took:.1f} s,"
              f" {len(got)} bytes out, {notes} notes; roll drawn in {', '.join(f'{t:.1f}' for t in draws)} ms",
              file=sys.stderr)
        self.check_console()

    def test_6_keyboard_and_narrow(self):
        # Tab reaches the file input first.
        self.driver.get(self.url)
        ActionChains(self.driver).send_keys(Keys.TAB).perform()
        self.assertEqual(self.js("return document.activeElement.id"), "file")
        self.convert(os.path.join(SOURCE, "examples", "scc_tune.psg"), ["-scc"])
        roll = self.element("roll")
        span = self.js("return window.regtunePage.roll.viewSpan")
        roll.click()
        roll.send_keys("+")
        self.assertAlmostEqual(self.js("return window.regtunePage.roll.viewSpan"), span / 2, places=3)
        roll.send_keys(Keys.ARROW_RIGHT)
        self.assertGreater(self.js("return window.regtunePage.roll.viewStart"), 0)
        roll.send_keys("0")
        self.assertAlmostEqual(self.js("return window.regtunePage.roll.viewSpan"), span, places=3)
        # Every control has a label.
        unlabelled = self.js("""
            return [...document.querySelectorAll('input, button, canvas[tabindex]')].filter((e) =>
              !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim()
            ).map((e) => e.id);""")
        self.assertEqual(unlabelled, [])
        # At 320 pixels nothing sticks out sideways.
        self.driver.set_window_size(320, 900)
        time.sleep(0.5)
        width = self.js("return [document.documentElement.scrollWidth, window.innerWidth]")
        self.assertLessEqual(width[0], width[1], "no sideways scrolling at 320 px")
        self.check_console()


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
