#!/usr/bin/env python3
"""Drives one DRA-USB with two or three remote controllers at once for N minutes.

One controller computes frames with the Gaussian (and now and then the top-hat) fit: runs of
live frames, frames shown again from the ring, replays of the ring, a Veltrim calibration now and
then, with results logging on and off. The others change, as fast as they are answered, what
makes the program free or reallocate frames, buffers and objects: frame count, averaging and
summing, position, zoom, pixel format and depth,
sub-sampling, camera window, the 2D/3D view, configurations saved and restored, data files
saved and loaded; now and then one of them starts or stops a run (STT, STP), and every so often
one sends a Veltrim calibration (CAL) or a gain generation (GAI), which take seconds, while the
others go on.

Each controller keeps one connection and speaks the line protocol itself, so every line is
checked: it must end with D within the time-out (--timeout), and the program must stay alive.
Refusals (REMOTE_ERROR and the others) are expected during the stress (a setting while a run,
Veltrim or a gain run is on, CAL or GAI while running, a position beyond a size another
controller just changed); they are counted by their text and listed at the end, with the
longest time from a line sent to its D for each command. The set-up commands (before the
stress) must all be taken: a refusal there ends the tool.

The program runs on its own simulated camera with a private registry and runtime folder (nothing
of the user's is touched) and offscreen, in a process group of its own, which the tool ends on
every way out (a failure, an exception, SIGINT, SIGTERM, SIGHUP). File names go to it relative to
its working folder, the run's folder: an argument of a remote command is at most 63 characters,
whatever TMPDIR is. When the run's folder is too deep for the remote socket's path (108 bytes),
the runtime folder goes to a short folder of its own under /tmp. Give it the AddressSanitizer
build to look for memory faults: a report ends the program, and its text is kept (ASAN_OPTIONS
log_path).

Usage:
  tools/remote-stress/remote-stress.py [--build DIR] [--minutes M] [--controllers 2|3] [--seed S]
                                       [--timeout S] [--long-every S] [--mode all|replay] [--keep]
                                       [--verbose]
  DIR: a build folder holding bin/DRA-USB (default build; build-asan for the sanitizer build).
  --timeout: the longest wait for a line's D (default 120 s); --long-every: the mean time
  between one changing controller's CAL or GAI (default 20 s). --mode replay: the fitter runs,
  shows frames again and replays the ring with the Gaussian fit on a 1600 x 1200 window while
  the others change only the frame count, averaging, zoom, position, view, and save
  configurations and stop runs (no calibration, gain run or camera window change).
  Exit status 0 when the program lived through it, every line got its D and no sanitizer
  reported; 1 when not; 2 when the program could not be started or refused a set-up command;
  128 + the signal's number when interrupted.
Not a test of the test command: it runs for minutes and needs the machine to itself.
"""
import argparse
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SENSOR_W, SENSOR_H = 1616, 1216
SOCKET_NAME = "dra-usb.sock"
MAX_SOCKET_PATH = 107  # sockaddr_un.sun_path holds 108 bytes with the terminating zero

# Status codes (platform/remote/protocol.h).
STATUS_NAMES = {
    0x20000001: "REMOTE_OPERATION_COMPLETE",
    0x20000010: "REMOTE_ERROR",
    0x20000020: "REMOTE_INVALID_KEY",
    0x80000080: "REMOTE_OUT_OF_RANGE",
    0x80000: "REMOTE_INFO",
    0x80000004: "REMOTE_EVENT_DATA",
    0x80000002: "REMOTE_EVENT_RESULTS",
    0x80000001: "REMOTE_EVENT_PASSFAIL",
}
FAILURES = {0x20000010, 0x20000020, 0x80000080}
EVENTS = {"RESULTS": 0x80000002, "DATA": 0x80000004, "PASSFAIL": 0x80000001, "COMPLETE": 0x20000001}


class SetupFailed(Exception):
    """The program could not be started, or refused what the stress needs."""


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class LinkLost(Exception):
    """The connection ended, or the program spoke nonsense."""


class NoAnswer(Exception):
    """A line got no D in time."""


def end_with_parent():
    """In the child before exec: the kernel ends it when the tool itself is killed outright."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def status_name(code):
    return STATUS_NAMES.get(code, "STATUS %08X" % code)


class Answer:
    def __init__(self):
        self.statuses = []  # (code, text)
        self.replies = []   # bytes
        self.seconds = 0.0

    def failures(self):
        return [(c, t) for c, t in self.statuses if c in FAILURES]

    def text(self):
        out, last, n = [], None, 0
        for item in self.statuses + [None]:  # runs of one status shown once, with their count
            if item == last:
                n += 1
                continue
            if last is not None:
                out.append("%s: %s" % (status_name(last[0]), last[1]) + (" (x%d)" % n if n > 1 else ""))
            last, n = item, 1
        out += [r.rstrip(b"\0").decode("latin-1")[:200] for r in self.replies]
        return " | ".join(out)


class Link:
    """One connection to the program's remote socket, speaking the line protocol."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.buf = b""
        self.subscribed = False

    def close(self):
        self.sock.close()

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.sock], [], [], left)
        if not ready:
            return False
        try:
            data = self.sock.recv(65536)
        except OSError as e:
            raise LinkLost(str(e))
        if not data:
            raise LinkLost("the program closed the connection")
        self.buf += data
        return True

    def _frame(self, deadline):
        """('S', code, text), ('R'|'P', bytes) or ('D',); None when the deadline passed."""
        while b"\n" not in self.buf:
            if len(self.buf) > 65536:
                raise LinkLost("a line of more than 64 KiB")
            if not self._fill(deadline):
                return None
        head, self.buf = self.buf.split(b"\n", 1)
        head = head.decode("latin-1")
        if head == "D":
            return ("D",)
        if head.startswith("S "):
            parts = head.split(" ", 2)
            try:
                code = int(parts[1], 16)
            except (IndexError, ValueError):
                raise LinkLost("bad status line %r" % head)
            return ("S", code, parts[2] if len(parts) > 2 else "")
        if head[:2] in ("R ", "P "):
            try:
                n = int(head.split(" ")[1])
            except (IndexError, ValueError):
                raise LinkLost("bad frame head %r" % head)
            if n < 0 or n > 1 << 32:
                raise LinkLost("bad frame length in %r" % head)
            while len(self.buf) < n:
                if not self._fill(deadline):
                    return None
            data, self.buf = self.buf[:n], self.buf[n:]
            return (head[0], data)
        raise LinkLost("unknown line %r" % head)

    def command(self, line, timeout):
        """Sends one line and reads up to its D; raises NoAnswer when none comes in time."""
        answer = Answer()
        start = time.monotonic()
        try:
            self.sock.sendall(line.encode("latin-1") + b"\n")
        except OSError as e:
            raise LinkLost(str(e))
        deadline = start + timeout
        while True:
            f = self._frame(deadline)
            if f is None:
                answer.seconds = time.monotonic() - start
                raise NoAnswer("no D for %r within %g s (so far: %s)" % (line, timeout, answer.text() or "nothing"))
            if f[0] == "D":
                answer.seconds = time.monotonic() - start
                return answer
            if f[0] == "S":
                answer.statuses.append((f[1], f[2]))
            elif f[0] == "R":
                answer.replies.append(f[1])

    def wait(self, code, count, seconds, timeout):
        """Waits for `count` more statuses of `code` (at most `seconds`); returns what came."""
        start = time.monotonic()
        answer = Answer()
        if not self.subscribed:
            answer.statuses += self.command("ERR", timeout).statuses
            self.subscribed = True
        deadline = time.monotonic() + seconds
        while count > 0:
            f = self._frame(deadline)
            if f is None:
                break
            if f[0] == "D":
                raise LinkLost("a D outside any command")
            if f[0] == "S":
                answer.statuses.append((f[1], f[2]))
                if f[1] == code:
                    count -= 1
        answer.seconds = time.monotonic() - start
        return answer


class Run:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.program = os.path.join(self.build, "bin", "DRA-USB")
        if not os.access(self.program, os.X_OK):
            raise SetupFailed(f"{self.program} is missing (build the programs first)")
        self.dir = tempfile.mkdtemp(prefix="remote-stress-")
        self.runtime = os.path.join(self.dir, "run")
        self.socket = os.path.join(self.runtime, "remote", SOCKET_NAME)
        self.own_runtime = None
        if len(os.fsencode(self.socket)) > MAX_SOCKET_PATH:
            # Too deep for a socket's address: a short runtime folder of the run's own.
            self.own_runtime = tempfile.mkdtemp(prefix="remote-stress-", dir="/tmp")
            self.runtime = os.path.join(self.own_runtime, "run")
            self.socket = os.path.join(self.runtime, "remote", SOCKET_NAME)
        os.mkdir(self.runtime, 0o700)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.lost = []      # (controller, what went wrong)
        self.counts = {"commands": 0, "results": 0, "refused": 0, "cal": 0, "gai": 0}
        self.statuses = {}  # (name, text) -> count, for the refusals and notices of the stress
        self.latency = {}   # command -> [count, total s, max s, worst line, controller]
        self.proc = None
        self.ended = False
        self.stderr = None
        with open(os.path.join(self.dir, "sim.txt"), "w") as f:
            f.write("[camera]\nserial = 611\nmodel = 384\nsensor = %d x %d\nbits = 12\nbeam = gauss\n"
                    "center = 808, 608\nradius = 420, 300\nrate = 60\nread_noise = 0.5\nshot_noise = 0\n"
                    % (SENSOR_W, SENSOR_H))
        self.env = dict(os.environ)
        self.env.update({
            "HALVICK_REGISTRY_ROOT": os.path.join(self.dir, "registry"),
            "HALVICK_RUNTIME_DIR": self.runtime,
            "HALVICK_SIMCAM": os.path.join(self.dir, "sim.txt"),
            "HALVICK_CAMERAS": "simulated",
            "QT_QPA_PLATFORM": "offscreen",
            "ASAN_OPTIONS": "abort_on_error=1:detect_leaks=0:log_path=" + os.path.join(self.dir, "asan"),
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:log_path=" + os.path.join(self.dir, "ubsan"),
        })

    # ---- the program ------------------------------------------------------------------------------

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr_tail(self):
        try:
            with open(os.path.join(self.dir, "stderr.txt"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def start(self):
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w")
        # A process group of its own: the end of the tool ends it and whatever it started.
        self.proc = subprocess.Popen([self.program], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, start_new_session=True, preexec_fn=end_with_parent)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SetupFailed(f"DRA-USB ended at start with status {self.proc.returncode}:\n{self.stderr_tail()}")
            if os.path.exists(self.socket):
                try:
                    link = Link(self.socket)
                except OSError:
                    link = None
                if link is not None:
                    try:
                        self.setup(link, "IDN")
                        return link
                    except (LinkLost, NoAnswer):
                        link.close()
            time.sleep(0.2)
        raise SetupFailed(f"DRA-USB did not answer on {self.socket} within 60 s:\n{self.stderr_tail()}")

    def end_program(self, polite):
        """Ends the program and everything in its process group, and waits for it (once)."""
        if self.proc is None or self.ended:
            return
        self.ended = True
        if self.alive() and polite:
            try:
                link = Link(self.socket)
                for line in ("STP", "REM 0"):
                    link.command(line, 30)
                link.close()
            except (OSError, LinkLost, NoAnswer):
                pass
        for sig, wait in ((signal.SIGTERM, 30 if polite else 5), (signal.SIGKILL, None)):
            if not self.alive():
                break
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(wait)
            except subprocess.TimeoutExpired:
                pass
        self.proc.wait()
        # Whatever it started and left behind goes with it.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def setup(self, link, line):
        """A set-up command: it must be taken whole."""
        try:
            a = link.command(line, self.args.timeout)
        except NoAnswer as e:
            raise SetupFailed(f"set-up command {line!r}: {e}")
        except LinkLost as e:
            raise SetupFailed(f"set-up command {line!r}: the link was lost ({e})")
        bad = a.failures()
        if bad:
            raise SetupFailed(f"set-up command {line!r} was refused: "
                              + "; ".join("%s: %s" % (status_name(c), t) for c, t in bad))
        return a

    def replay_from_the_ring(self, link):
        """Saves the configuration with replays taken from the frame ring and restores it."""
        name = "start.usb-cfg"
        self.setup(link, "SDC ConfigFileName=%s" % name)
        cfg = os.path.join(self.dir, name)
        try:
            with open(cfg, encoding="latin-1") as f:
                lines = f.read().split("\n")
        except OSError as e:
            raise SetupFailed(f"SDC was taken but wrote no configuration: {e}")
        section, out = "", []
        wanted = {"PostFrameBuffer": "1", "PostFile": "0", "PostStart": "1", "PostNumber": "0"}
        for line in lines:
            if line.startswith("["):
                section = line.strip()
            key = line.split("=", 1)[0]
            if section == "[Capture]" and key in wanted:
                line = key + "=" + wanted[key]
            out.append(line)
        with open(cfg, "w", encoding="latin-1") as f:
            f.write("\n".join(out))
        self.setup(link, "LDC ConfigFileName=%s" % name)

    # ---- the controllers ----------------------------------------------------------------------

    def record(self, who, line, answer):
        key = line.split(" ", 1)[0].upper()
        with self.lock:
            self.counts["commands"] += 1
            s = self.latency.setdefault(key, [0, 0.0, 0.0, "", ""])
            s[0] += 1
            s[1] += answer.seconds
            if answer.seconds >= s[2]:
                s[2], s[3], s[4] = answer.seconds, line, who
            self.note(answer)

    def note(self, answer):
        """Counts what came (caller holds the lock)."""
        for code, text in answer.statuses:
            if code == 0x80000002:
                self.counts["results"] += 1
            elif code in FAILURES or code == 0x80000:
                if code in FAILURES:
                    self.counts["refused"] += 1
                k = (status_name(code), text)
                self.statuses[k] = self.statuses.get(k, 0) + 1

    def fail(self, who, what):
        with self.lock:
            self.lost.append((who, what))
        self.stop.set()

    def controller(self, who, lines_of):
        """Connects, then runs the batches `lines_of()` makes until told to stop."""
        try:
            link = Link(self.socket)
        except OSError as e:
            self.fail(who, f"cannot connect: {e}")
            return
        try:
            while not self.stop.is_set():
                for line in lines_of():
                    if self.stop.is_set():
                        break
                    if line.startswith("WAIT "):
                        what, count, seconds = line.split()[1:]
                        a = link.wait(EVENTS[what], int(count), float(seconds), self.args.timeout)
                        with self.lock:
                            self.note(a)
                    else:
                        a = link.command(line, self.args.timeout)
                        self.record(who, line, a)
                    if self.args.verbose:
                        print(f"{time.monotonic() - self.started:8.3f} {a.seconds:7.3f} {who}: {line} -> "
                              f"{a.text()[:300]}", flush=True)
                    if not self.alive():
                        self.fail(who, f"the program ended after {line!r}")
                        return
        except NoAnswer as e:
            self.fail(who, e)
        except LinkLost as e:
            self.fail(who, f"lost the program: {e}" + ("" if self.alive() else " (the program ended)"))
        except Exception as e:  # a fault of the tool: say it and end the run
            self.fail(who, f"{type(e).__name__}: {e}")
        finally:
            link.close()

    def fitter(self, rnd):
        def replay_batch():
            # Fitted frames, frames shown again and replays of the ring, on one large window.
            lines = ["REM 1", "STP", "COM Gauss=1;Tophat=0;Statistics=0",
                     "CAM xOffset=0;yOffset=0;width=1600;height=1200;subSampleX=1;subSampleY=1",
                     "CAP CaptureMethod=0", "RUN", "WAIT RESULTS 2 8", "STP"]
            lines += ["DSF FrameNumber=%d" % rnd.randint(1, 4) for _ in range(4)]
            lines += ["CAP CaptureMethod=4", "RUN", "WAIT RESULTS 1 5", "STP"]
            return lines

        def batch():
            lines = ["REM 1", "STP",
                     "COM Gauss=1;GaussMethod=%d;Tophat=%d;Statistics=%d" % (rnd.randint(0, 1), rnd.randint(0, 1),
                                                                             rnd.randint(0, 1)),
                     "LOG ResultsLogging=%d;ResultsFileName=results.RLG" % rnd.randint(0, 1)]
            if rnd.random() < 0.5:
                # Large frames, whose fits take long enough for the others' commands to come in.
                lines += ["CAM xOffset=0;yOffset=0;width=%d;height=%d;subSampleX=1;subSampleY=1;NumberFrames=4"
                          % (SENSOR_W, SENSOR_H),
                          "CAP Average=0;Summing=0"]
            lines += ["CAP CaptureMethod=0", "WAIT RESULTS 0 1", "RUN", "WAIT RESULTS 4 8", "STP"]
            lines += ["DSF FrameNumber=%d" % rnd.randint(1, 4) for _ in range(4)]
            lines += ["CAP CaptureMethod=4", "RUN", "WAIT RESULTS 1 5", "STP"]
            if rnd.random() < 0.1:
                lines += ["CAP CaptureMethod=0", "CAL", "WAIT RESULTS 1 10"]
                with self.lock:
                    self.counts["cal"] += 1
            return lines
        self.controller("fitter", replay_batch if self.args.mode == "replay" else batch)

    def changer(self, rnd, who):
        cfg = who + ".usb-cfg"
        data = who + ".usb-data"
        next_long = [time.monotonic() + rnd.uniform(0.25, 1.5) * self.args.long_every]

        def any_change():
            w = rnd.choice([64, 256, 512, 1024, SENSOR_W])
            h = rnd.choice([48, 240, 480, 960, SENSOR_H])
            r = rnd.random()
            if r < 0.02:
                return "STT"
            if r < 0.04:
                return "STP"
            if r < 0.3:
                return "CAM NumberFrames=%d" % rnd.randint(1, 8)
            return rnd.choice([
                "CAP Average=%d;AverageFrames=%d" % (rnd.randint(0, 1), rnd.randint(2, 6)),
                "CAP Summing=%d;SummingFrames=%d" % (rnd.randint(0, 1), rnd.randint(2, 6)),
                "PAN X=%d;Y=%d" % (rnd.randint(0, SENSOR_W - w), rnd.randint(0, SENSOR_H - h)),
                "PAN X=c;Y=c",
                "ZOM Zoom=%d" % rnd.randint(0, 3),
                "CAM pixelFormat=%d;PixelBits=%d" % rnd.choice([(0, 8), (1, 12), (1, 10)]),
                "CAM subSampleX=%d;subSampleY=%d" % (rnd.choice([1, 2]), rnd.choice([1, 2])),
                "CAM xOffset=%d;yOffset=%d;width=%d;height=%d"
                % (rnd.choice([0, 16, 64]), rnd.choice([0, 16, 64]), rnd.choice([256, 512, 1024]),
                   rnd.choice([256, 480, 960])),
                "CAM xOffset=0;yOffset=0;width=%d;height=%d;subSampleX=1;subSampleY=1" % (SENSOR_W, SENSOR_H),
                "DIS BeamView2D=%d" % rnd.randint(0, 1),
                "SDC ConfigFileName=%s" % cfg,
                "LDC ConfigFileName=%s" % cfg,
                "SDD FileName=%s;StartFrame=1;NumberRecords=1;Replace=1" % data,
                "LDD FileName=%s;StartFrame=1;NumberRecords=1" % data,
            ])

        def replay_change():
            # What changes the frames a replay and a frame shown again work on.
            r = rnd.random()
            if r < 0.3:
                return "CAM NumberFrames=%d" % rnd.randint(1, 8)
            return rnd.choice([
                "CAP Average=%d;AverageFrames=%d" % (rnd.randint(0, 1), rnd.randint(2, 6)),
                "ZOM Zoom=%d" % rnd.randint(0, 3),
                "PAN X=c;Y=c",
                "SDC ConfigFileName=%s" % cfg,
                "DIS BeamView2D=%d" % rnd.randint(0, 1),
                "STT",
            ])

        def batch():
            if self.args.mode == "replay":
                return ["REM 1"] + [replay_change() for _ in range(12)]
            lines = ["REM 1"]
            for _ in range(12):
                lines += [any_change(), "CAP?"]
            if time.monotonic() >= next_long[0]:
                # A calibration or gain run, which takes seconds; the others go on meanwhile.
                long_one = rnd.choice(["CAL", "GAI"])
                lines.insert(rnd.randint(1, len(lines)), long_one)
                with self.lock:
                    self.counts["cal" if long_one == "CAL" else "gai"] += 1
                next_long[0] = time.monotonic() + rnd.uniform(0.5, 1.5) * self.args.long_every
            return lines
        self.controller(who, batch)

    # ---- the run ------------------------------------------------------------------------------

    def go(self):
        seed = self.args.seed if self.args.seed is not None else int(time.time())
        print(f"remote-stress: {self.program}, {self.args.controllers} controllers, {self.args.minutes} min, "
              f"seed {seed}, folder {self.dir}", flush=True)
        link = self.start()
        try:
            self.replay_from_the_ring(link)
        finally:
            link.close()
        threads = [threading.Thread(target=self.fitter, args=(random.Random(seed),), daemon=True)]
        for i in range(1, self.args.controllers):
            threads.append(threading.Thread(target=self.changer, args=(random.Random(seed + i), "changer%d" % i),
                                            daemon=True))
        started = self.started = time.monotonic()
        if self.args.verbose:
            # The times below count from here; a profiler recording on the monotonic clock
            # (perf record -k mono) places a slow line by adding this.
            print(f"remote-stress: time 0 is {started:.3f} s on the monotonic clock, program pid {self.proc.pid}",
                  flush=True)
        for t in threads:
            t.start()
        end = started + self.args.minutes * 60
        while time.monotonic() < end and not self.stop.is_set():
            time.sleep(0.5)
            if not self.alive():
                self.fail("program", "ended with status %s" % self.proc.returncode)
        self.stop.set()
        # A controller finishes the line under way (its D comes within the time-out, or it
        # fails); when the program has gone, its links end at once.
        for t in threads:
            t.join(self.args.timeout + 10)
        seconds = time.monotonic() - started
        alive = self.alive()
        if alive and any(isinstance(what, NoAnswer) for _, what in self.lost):
            self.save_stacks()
        self.end_program(polite=alive)
        return self.report(alive, seconds)

    def save_stacks(self):
        """The program's threads where a line got no D, when gdb is at hand."""
        gdb = shutil.which("gdb")
        if gdb is None:
            return
        out = os.path.join(self.dir, "stacks.txt")
        with open(out, "w") as f:
            try:
                subprocess.run([gdb, "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt"],
                               stdout=f, stderr=subprocess.STDOUT, timeout=120)
            except subprocess.TimeoutExpired:
                pass
        print(f"remote-stress: the program's threads are in {out}", flush=True)

    def report(self, alive, seconds):
        reports = [f for f in os.listdir(self.dir) if f.startswith(("asan", "ubsan"))]
        c = self.counts
        print(f"remote-stress: {seconds:.0f} s, {c['commands']} commands ({c['refused']} refused), "
              f"{c['cal']} CAL and {c['gai']} GAI sent, {c['results']} results events; "
              f"program {'alive to the end' if alive else 'DIED'} (exit status {self.proc.returncode})", flush=True)
        if self.statuses:
            # Counted by text; texts that differ only in their numbers share a line.
            groups = {}
            for (name, text), n in self.statuses.items():
                g = groups.setdefault((name, re.sub(r"-?\d+", "#", text)), [0, {}])
                g[0] += n
                g[1][text] = n
            print("statuses during the stress (count, status, text; # for numbers that vary):")
            for (name, pattern), (n, texts) in sorted(groups.items(), key=lambda kv: (-kv[1][0], kv[0])):
                if len(texts) == 1:
                    print(f"  {n:6d}  {name}: {next(iter(texts))}")
                else:
                    most = max(texts.items(), key=lambda kv: kv[1])
                    print(f"  {n:6d}  {name}: {pattern}  ({len(texts)} texts; {most[1]} x {most[0]})")
        print("longest time from a line sent to its D (command, lines, max s, mean ms, the slowest line):")
        for key, (n, total, worst, line, who) in sorted(self.latency.items(), key=lambda kv: -kv[1][2]):
            print(f"  {key:5s} {n:6d} {worst:8.3f} {1000 * total / n:8.1f}  {who}: {line[:70]}")
        for who, what in self.lost:
            print(f"--- {who}: {str(what)[:2000]}")
        if not alive:
            print(f"--- the program's standard error (end):\n{self.stderr_tail()}")
        for r in reports:
            print(f"--- sanitizer report {r}:")
            with open(os.path.join(self.dir, r), errors="replace") as f:
                print(f.read()[:20000])
        return 0 if alive and not reports and not self.lost else 1

    def cleanup(self, keep):
        if self.stderr is not None:
            self.stderr.close()
        if self.own_runtime:
            shutil.rmtree(self.own_runtime, ignore_errors=True)
        if keep:
            print(f"remote-stress: kept {self.dir}", flush=True)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    p.add_argument("--minutes", type=float, default=10)
    p.add_argument("--controllers", type=int, choices=[2, 3], default=3)
    p.add_argument("--seed", type=int)
    p.add_argument("--timeout", type=float, default=120, help="the longest wait for a line's D, in seconds")
    p.add_argument("--long-every", type=float, default=20,
                   help="mean seconds between one changing controller's CAL or GAI")
    p.add_argument("--mode", choices=["all", "replay"], default="all",
                   help="replay: one fitter replaying the ring against changes of the frames only")
    p.add_argument("--keep", action="store_true", help="keep the run's folder")
    p.add_argument("--verbose", action="store_true", help="show every line and what it got")
    args = p.parse_args()

    def interrupted(signum, frame):
        raise Interrupted(signum)
    handled = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    for s in handled:
        signal.signal(s, interrupted)

    run = None
    status = 1
    try:
        run = Run(args)
        status = run.go()
    except SetupFailed as e:
        print(f"remote-stress: {e}", file=sys.stderr, flush=True)
        status = 2
    except Interrupted as e:
        print(f"remote-stress: interrupted ({e})", file=sys.stderr, flush=True)
        status = 128 + e.signum
    except BaseException as e:
        print(f"remote-stress: {type(e).__name__}: {e}", file=sys.stderr, flush=True)
        raise
    finally:
        # Nothing interrupts the clean-up: the program must not be left running.
        for s in handled:
            signal.signal(s, signal.SIG_IGN)
        if run is not None:
            run.stop.set()
            run.end_program(polite=False)
            run.cleanup(keep=args.keep or status != 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
