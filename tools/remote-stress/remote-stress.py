#!/usr/bin/env python3
"""Drives one DRA-USB with two or three remote controllers at once for N minutes.

One controller computes frames with the Gaussian (and now and then the top-hat) fit: runs of
live frames, frames shown again from the ring, replays of the ring, a Veltrim calibration now and
then, with results logging on and off. The others change, as fast as they are answered, what
makes the program free or reallocate frames, buffers and objects: frame count and buffer size,
averaging and summing, capture size, position and binning shift, zoom, pixel format and depth,
sub-sampling, camera window, the 2D/3D view, configurations saved and restored, data files
saved and loaded.

The program runs on its own simulated camera with a private registry and runtime folder (nothing
of the user's is touched) and offscreen. Give it the AddressSanitizer build to look for memory
faults: a report ends the program, and its text is kept (ASAN_OPTIONS log_path).

Usage:
  tools/remote-stress/remote-stress.py [--build DIR] [--minutes M] [--controllers 2|3] [--seed S]
                                       [--keep]
  DIR: a build folder holding bin/DRA-USB and bin/drarc (default build; build-asan for the
  sanitizer build). Exit status 0 when the program lived through it with no sanitizer report.
Not a test of the test command: it runs for minutes and needs the machine to itself.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SENSOR_W, SENSOR_H = 1616, 1216


class Run:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.program = os.path.join(self.build, "bin", "DRA-USB")
        self.drarc = os.path.join(self.build, "bin", "drarc")
        for f in (self.program, self.drarc):
            if not os.access(f, os.X_OK):
                sys.exit(f"remote-stress: {f} is missing (build the programs first)")
        self.dir = tempfile.mkdtemp(prefix="remote-stress-")
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o700)
        self.socket = os.path.join(self.runtime, "remote", "dra-usb.sock")
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.lost = []  # controllers that lost the link, with their last output
        self.counts = {"batches": 0, "commands": 0, "results": 0, "refused": 0}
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
        self.proc = None

    def replay_from_the_ring(self):
        """Saves the configuration with replays taken from the frame ring and restores it."""
        cfg = os.path.join(self.dir, "start.usb-cfg")
        self.drarc_run("SDC ConfigFileName=%s\n" % cfg)
        with open(cfg, encoding="latin-1") as f:
            lines = f.read().split("\n")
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
        self.drarc_run("LDC ConfigFileName=%s\n" % cfg)

    def start(self):
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen([self.program], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)
        for _ in range(300):
            if os.path.exists(self.socket) and self.drarc_run("IDN\n", timeout=10)[0] == 0:
                self.replay_from_the_ring()
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        sys.exit(f"remote-stress: DRA-USB did not answer on {self.socket} (see {self.dir})")

    def drarc_run(self, script, timeout=60):
        r = subprocess.run([self.drarc, "--socket", self.socket, "--timeout", str(timeout), "--data", "/dev/null", "-"],
                           input=script, capture_output=True, text=True, env=self.env)
        return r.returncode, r.stdout + r.stderr

    def alive(self):
        return self.proc.poll() is None

    def batch(self, who, lines, timeout=60):
        status, out = self.drarc_run("".join(line + "\n" for line in lines), timeout)
        with self.lock:
            self.counts["batches"] += 1
            self.counts["commands"] += sum(1 for line in lines if not line.startswith("WAIT"))
            self.counts["results"] += out.count("REMOTE_EVENT_RESULTS")
            self.counts["refused"] += out.count("REMOTE_ERROR")
            if status == 2 or not self.alive():
                self.lost.append((who, out[-3000:]))
                self.stop.set()
        return status, out

    # ---- the controllers ----------------------------------------------------------------------

    def fitter(self, rnd):
        log = os.path.join(self.dir, "results.RLG")
        while not self.stop.is_set():
            # A wait that runs out ends drarc's script: every batch first stops what the last left.
            lines = ["REM 1", "STP",
                     "COM Gauss=1;GaussMethod=%d;Tophat=%d;Statistics=%d" % (rnd.randint(0, 1), rnd.randint(0, 1),
                                                                             rnd.randint(0, 1)),
                     "LOG ResultsLogging=%d;ResultsFileName=%s" % (rnd.randint(0, 1), log)]
            if rnd.random() < 0.5:
                # Large frames, whose fits take long enough for the others' commands to come in.
                lines += ["CAM xOffset=0;yOffset=0;width=%d;height=%d;subSampleX=1;subSampleY=1;NumberFrames=4"
                          % (SENSOR_W, SENSOR_H),
                          "CAP CaptureSize=%d,%d;CaptureResolution=0;Average=0;Summing=0" % (SENSOR_W, SENSOR_H)]
            lines += ["CAP CaptureMethod=0", "WAIT RESULTS 0", "RUN", "WAIT RESULTS 4 8", "STP"]
            lines += ["DSF FrameNumber=%d" % rnd.randint(1, 4) for _ in range(4)]
            lines += ["CAP CaptureMethod=4", "RUN", "WAIT RESULTS 1 5", "STP"]
            if rnd.random() < 0.1:
                lines += ["CAP CaptureMethod=0", "CAL", "WAIT RESULTS 1 10"]
            status, out = self.batch("fitter", lines)
            if self.args.verbose:
                print("fitter", status, out[:400].replace("\n", " | "), flush=True)

    def changer(self, rnd, who):
        cfg = os.path.join(self.dir, who + ".usb-cfg")
        data = os.path.join(self.dir, who + ".usb-data")
        def any_change():
            w = rnd.choice([64, 256, 512, 1024, SENSOR_W])
            h = rnd.choice([48, 240, 480, 960, SENSOR_H])
            if rnd.random() < 0.3:
                return "CAM NumberFrames=%d" % rnd.randint(1, 8)
            return rnd.choice([
                "CAM FrameBufferSize=%d" % rnd.choice([1000, 4800, 9600, 20000]),
                "CAP Average=%d;AverageFrames=%d" % (rnd.randint(0, 1), rnd.randint(2, 6)),
                "CAP Summing=%d;SummingFrames=%d" % (rnd.randint(0, 1), rnd.randint(2, 6)),
                "CAP CaptureSize=%d,%d;CaptureResolution=%d" % (w, h, rnd.randint(0, 2)),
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
        while not self.stop.is_set():
            lines = ["REM 1"]
            for _ in range(12):
                lines += [any_change(), "CAP?"]
            self.batch(who, lines)

    def go(self):
        seed = self.args.seed if self.args.seed is not None else int(time.time())
        print(f"remote-stress: {self.program}, {self.args.controllers} controllers, {self.args.minutes} min, "
              f"seed {seed}, folder {self.dir}", flush=True)
        self.start()
        threads = [threading.Thread(target=self.fitter, args=(random.Random(seed),))]
        for i in range(1, self.args.controllers):
            threads.append(threading.Thread(target=self.changer, args=(random.Random(seed + i), "changer%d" % i)))
        for t in threads:
            t.start()
        end = time.monotonic() + self.args.minutes * 60
        while time.monotonic() < end and not self.stop.is_set():
            time.sleep(1)
            if not self.alive():
                self.lost.append(("program", "ended with status %s" % self.proc.returncode))
                break
        self.stop.set()
        for t in threads:
            t.join()
        alive = self.alive()
        if alive:
            self.drarc_run("STP\nREM 0\n", timeout=30)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        reports = [f for f in os.listdir(self.dir) if f.startswith(("asan", "ubsan"))]
        c = self.counts
        print(f"remote-stress: {c['batches']} batches, {c['commands']} commands ({c['refused']} refused), "
              f"{c['results']} results events; program {'alive to the end' if alive else 'DIED'}"
              f" (exit status {self.proc.returncode})", flush=True)
        for who, out in self.lost:
            print(f"--- {who} lost the program:\n{out}")
        for r in reports:
            print(f"--- sanitizer report {r}:")
            with open(os.path.join(self.dir, r)) as f:
                print(f.read()[:20000])
        clean = alive and not reports and not self.lost
        if clean and not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print(f"remote-stress: kept {self.dir}")
        return 0 if clean else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    p.add_argument("--minutes", type=float, default=10)
    p.add_argument("--controllers", type=int, choices=[2, 3], default=3)
    p.add_argument("--seed", type=int)
    p.add_argument("--keep", action="store_true", help="keep the run's folder")
    p.add_argument("--verbose", action="store_true", help="show what the fitting controller hears")
    return Run(p.parse_args()).go()


if __name__ == "__main__":
    sys.exit(main())
