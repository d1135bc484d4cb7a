#!/usr/bin/env python3
"""Two DRA-USB data-logging every frame into one large data file grown from outside.

    tools/two-loggers/two-loggers.py [--bin build/bin] [--work DIR] [--records 20000]
                                     [--seconds 20] [--runs 1] [--slow-reads-b MS] [--verbose]
                                     [--first-append] [--switch name|onoff] [--close free|locked]
                                     [--term-after S] [--far load|replay|renamed]

Each run: two DRA-USB start offscreen, each with a registry, configuration and runtime folder of
its own, on a simulated camera of its own (64 x 48 pixels, 12 bits, 15 frames/s), and each
switches its data log on for one file (a first short run, so that the logs go on appending). The
file is then replaced from outside by --records copies of one record the program saved, flushed,
and its pages are dropped (posix_fadvise DONTNEED). Both run again for --seconds while a
controller of each asks IDN? every 100 ms. Printed: the records both added per second together,
IDN?'s median and longest wait (each program's longest too) and every wait above 0.3 s, and
whether every record of the file is whole (its size in whole records and `dra-tool data info`
with nothing "not counted"). --slow-reads-b MS delays each blocking read of program b's main
thread by MS ms (strace attached to that thread): a slow disk under the other program.
With --first-append only program a runs: with its run stopped, one controller appends one frame
to the file (`SDD ...;Append=1;NumberRecords=1`, the program's first append to it) while the other
asks IDN? every 100 ms, until 0.5 s after that SDD's D: how long the SDD took, IDN?'s waits, and
whether the file then holds --records + 1 whole records.
With --switch name|onoff only program a runs, its data log on the large file: it runs until its
log's walk of the file has begun, stops, and its log is switched to a new file G (`LOG
DataFileName=G`, or `LOG DataLogging=0` then `LOG DataLogging=1;DataFileName=G`) and runs again:
the records G gets in its first 3 s (and after 1 s), the statuses the controller heard (the frames
not logged meanwhile), and the old file's records once its walk has ended.
With --close free|locked only program a runs: with its run stopped, one controller asks for an
append to the large file (`SDD ...;Append=1;NumberRecords=1`), and after --term-after seconds the
program gets SIGTERM (with `locked`, another process holds the file's lock from before the SDD
until after the program has ended): how long the program took to end, what it said on its
standard error, and whether the save is in the file.
With --far load|replay|renamed only program a runs, on a file of --records records in 20 runs of
three sizes (64 x 48, 47 and 46 rows in turn), each record marked by its number in its first two
pixels, flushed and its pages dropped: `load` asks `LDD` of the record 10 before the end; `replay`
replays 5 records from there (capture method 4, its data log on another file); `renamed` does that
while another such file (its marks 1 higher) is renamed over the file 0.5 s into the replay's walk.
Printed: how long the load or replay took, IDN?'s waits meanwhile, and whether the frames loaded
or replayed are the records on disk at the place asked (their sizes and marks).
Needs the programs built (build/bin) and, for --slow-reads-b, strace. Files go into --work
(default: a new folder under $TMPDIR), which is left for a look afterwards.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CONFIG = [("Camera", "width", "64"), ("Camera", "height", "48"), ("Camera", "HorizontalSize", "64"),
          ("Camera", "VerticalSize", "48"), ("Camera", "PixelBits", "12"), ("Camera", "pixelFormat", "1"),
          ("Capture", "CaptureSize", "64,48")]


def set_key(text, section, key, value):
    out, sec, done = [], None, False
    for line in text.split("\n"):
        st = line.strip()
        if st.startswith("[") and st.endswith("]"):
            if sec == section.lower() and not done:
                out.append(f"{key}={value}")
                done = True
            sec = st[1:-1].lower()
        elif sec == section.lower() and st.split("=")[0].strip().lower() == key.lower():
            if not done:
                out.append(f"{key}={value}")
            done = True
            continue
        out.append(line)
    return "\n".join(out)


class Controller:
    """A remote controller on the program's socket: a line out, its replies up to D back."""

    def __init__(self, path):
        for _ in range(1200):
            self.s = socket.socket(socket.AF_UNIX)
            try:
                self.s.connect(path)
                break
            except OSError:
                self.s.close()
                time.sleep(0.05)
        else:
            raise SystemExit(f"cannot reach {path}")
        self.buf = b""

    def cmd(self, line):
        self.s.sendall((line + "\n").encode())
        out = []
        while True:
            while b"\n" not in self.buf:
                d = self.s.recv(65536)
                if not d:
                    raise SystemExit("the program closed the connection")
                self.buf += d
            head, self.buf = self.buf.split(b"\n", 1)
            if head[:1] in (b"R", b"P"):  # binary replies: their bytes follow
                n = int(head[1:])
                while len(self.buf) < n:
                    self.buf += self.s.recv(65536)
                self.buf = self.buf[n:]
            out.append(head.decode(errors="replace"))
            if head[:1] == b"D":
                return out


def start(binary, root, name, serial, extra=()):
    base = os.path.join(root, name)
    os.makedirs(base + "/run", mode=0o700)
    os.makedirs(base + "/home")
    sim = base + "/sim.txt"
    with open(sim, "w") as f:
        f.write(f"[camera]\nserial = {serial}\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
                "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 15\nread_noise = 0.5\nshot_noise = 0\n")
    env = dict(os.environ, HOME=base + "/home", XDG_RUNTIME_DIR=base + "/run", XDG_CONFIG_HOME=base + "/home/.config",
               XDG_STATE_HOME=base + "/home/.state", HALVICK_SIMCAM=sim, HALVICK_CAMERAS="simulated",
               QT_QPA_PLATFORM="offscreen")
    exe = os.path.join(binary, "DRA-USB")
    # A first start makes the configuration, which is then set to the camera's 64 x 48 pixels.
    with open(base + "/first.txt", "w") as log:
        subprocess.run([exe, "--screenshot", base + "/first.png"], env=env, stdout=log, stderr=subprocess.STDOUT,
                       cwd=base, timeout=120)
    cfg = base + "/home/.config/Halvick/~DRA-USB.usb-cfg"
    with open(cfg, encoding="latin-1") as f:
        text = f.read()
    for sec, key, value in list(CONFIG) + list(extra):
        text = set_key(text, sec, key, value)
    with open(cfg, "w", encoding="latin-1") as f:
        f.write(text)
    with open(base + "/out.txt", "w") as log:
        p = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=base)
    return p, base + "/run/halvick/remote/dra-usb.sock"


def poll_idn(sock, waits, slow, stop, t0):
    c = Controller(sock)
    while not stop.is_set():
        t = time.monotonic()
        c.cmd("IDN?")
        w = time.monotonic() - t
        waits.append(w)
        if w > 0.3:
            slow.append(f"{w * 1000:.0f} ms at {t - t0:.2f} s")
        time.sleep(max(0.0, 0.1 - w))


def put_in_place(path, write):
    """Writes a file as another program would put it there whole: `write(f)` into PATH.new,
    flushed to the disk, renamed over PATH, its pages dropped (the next read is from the disk)."""
    with open(path + ".new", "wb") as f:
        write(f)
        f.flush()
        os.fsync(f.fileno())
    os.rename(path + ".new", path)
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)


def grow_from_outside(controller, root, shared, records):
    """The file replaced by `records` copies of one record the program saved, its pages dropped:
    the size of a record."""
    controller.cmd(f"SDD FileName={root}/one.usb-data;StartFrame=1;NumberRecords=1;Replace=1")
    with open(root + "/one.usb-data", "rb") as f:
        one = f.read()
    def write(f):
        for _ in range(records):
            f.write(one)

    put_in_place(shared, write)
    return len(one)


def whole(binary, shared, rec):
    info = subprocess.run([os.path.join(binary, "dra-tool"), "data", "info", shared], capture_output=True, text=True)
    size = os.path.getsize(shared)
    return size // rec, size % rec == 0 and info.returncode == 0 and "not counted" not in info.stdout, info.stdout.strip()


def short_run_then_grown(sock, root, shared, records):
    """A controller of the program at `sock`, a short run of it, then `shared` grown from outside to
    `records` records: the controller and a record's size."""
    a = Controller(sock)
    a.cmd("CAM NumberFrames=4")
    a.cmd("RUN")
    time.sleep(1.0)
    a.cmd("STP")
    return a, grow_from_outside(a, root, shared, records)


def first_append(args, root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    shared = root + "/shared.usb-data"
    pa, sa = start(args.bin, root, "a", 409)
    try:
        a, rec = short_run_then_grown(sa, root, shared, args.records)
        waits, slow, stop = [], [], threading.Event()
        t0 = time.monotonic()
        poller = threading.Thread(target=poll_idn, args=(sa, waits, slow, stop, t0))
        poller.start()
        time.sleep(0.3)
        t = time.monotonic()
        reply = a.cmd(f"SDD FileName={shared};StartFrame=1;NumberRecords=1;Append=1")
        took = time.monotonic() - t
        time.sleep(0.5)
        stop.set()
        poller.join()
        records, ok, info = whole(args.bin, shared, rec)
        return dict(took=took * 1000, reply=reply[-2:], n=len(waits), median=statistics.median(waits) * 1000,
                    max=max(waits) * 1000, records=records, whole=ok and records == args.records + 1, info=info,
                    slow=slow)
    finally:
        end(pa)


def end(p):
    """Ends a program started by start(): TERM, then KILL when it has not ended within 30 s."""
    p.terminate()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()


def records_of(path, rec):
    try:
        return os.path.getsize(path) // rec
    except OSError:
        return 0


def switch_run(args, root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    shared = root + "/shared.usb-data"
    other = root + "/G.usb-data"
    pa, sa = start(args.bin, root, "a", 409)
    try:
        a = Controller(sa)
        heard = []
        a.cmd("CAM NumberFrames=4")
        a.cmd(f"LOG DataLogging=1;DataFileName={shared}")
        a.cmd("RUN")
        time.sleep(1.0)
        a.cmd("STP")
        rec = grow_from_outside(a, root, shared, args.records)
        size0 = os.path.getsize(shared)
        # The log's next frame finds the file unknown: its walk begins.
        heard += a.cmd("RUN")
        time.sleep(0.5)
        heard += a.cmd("STP")
        if args.switch == "onoff":
            heard += a.cmd("LOG DataLogging=0")
            heard += a.cmd(f"LOG DataLogging=1;DataFileName={other}")
        else:
            heard += a.cmd(f"LOG DataFileName={other}")
        heard += a.cmd("RUN")
        begun = time.monotonic()
        time.sleep(1.0)
        after1 = records_of(other, rec)
        time.sleep(max(0.0, 3.0 - (time.monotonic() - begun)))
        after3 = records_of(other, rec)
        heard += a.cmd("STP")
        # The old file's walk ends in its own time; its record lands behind its records.
        limit = time.monotonic() + 120
        while os.path.getsize(shared) == size0 and time.monotonic() < limit:
            time.sleep(0.1)
        walked = time.monotonic() - begun
        heard += a.cmd("IDN?")  # what came meanwhile (the statuses of the log's news)
        old, ok, info = whole(args.bin, shared, rec)
        return dict(after1=after1, after3=after3, old=old, records=old, walked=walked, whole=ok and old == args.records + 1, info=info,
                    heard=[h for h in heard if h.startswith("S")], slow=[])
    finally:
        end(pa)


def close_run(args, root):
    import fcntl
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    shared = root + "/shared.usb-data"
    pa, sa = start(args.bin, root, "a", 409)
    holder = None
    try:
        a, rec = short_run_then_grown(sa, root, shared, args.records)
        if args.close == "locked":
            # Another program's append holds the file (a lock on the whole file, as appenders take).
            holder = open(shared, "ab")
            fcntl.lockf(holder, fcntl.LOCK_EX)
        a.s.sendall(f"SDD FileName={shared};StartFrame=1;NumberRecords=1;Append=1\n".encode())
        time.sleep(args.term_after)
        t = time.monotonic()
        pa.terminate()
        try:
            pa.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pa.kill()
            pa.wait()
        took = time.monotonic() - t
        with open(root + "/a/out.txt", errors="replace") as f:
            err = [line.rstrip() for line in f if "DRA-USB:" in line or "grace" in line]
        if holder:
            holder.close()
            holder = None
        records, ok, info = whole(args.bin, shared, rec)
        return dict(took=took * 1000, code=pa.returncode, err=err, records=records,
                    written=records == args.records + 1, whole=ok, info=info, slow=[])
    finally:
        if holder:
            holder.close()
        if pa.poll() is None:
            pa.kill()


SLOT = 16384
FAR_HEIGHTS = (48, 47, 46)


def runs_file(one, path, records, mark):
    """`path` made of `records` records from the record `one` (64 x 48), in 20 runs of the rows of
    FAR_HEIGHTS in turn, record r's first two pixels (r + mark) % 4000 and (r + mark) // 4000;
    flushed, its pages dropped."""
    slot, pixels = one[:SLOT], one[SLOT:]
    assert b"CaptureSize=64,48" in slot, "the record's header names its size as expected"
    heads = {h: slot.replace(b"CaptureSize=64,48", b"CaptureSize=64,%d" % h) for h in FAR_HEIGHTS}
    run = max(1, records // 20)
    def write(f):
        for r in range(1, records + 1):
            h = FAR_HEIGHTS[((r - 1) // run) % 3]
            m = r + mark
            f.write(heads[h] + (m % 4000).to_bytes(2, "little") + (m // 4000).to_bytes(2, "little") + pixels[4:64 * h * 2])

    put_in_place(path, write)
    return run


def records_marks(path):
    """Each record of a data file of 64-pixel rows: its rows and the mark of its first two pixels."""
    out = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + SLOT <= len(data):
        text = data[at:at + SLOT].decode("latin-1")
        try:
            w, h = (int(v) for v in text.split("CaptureSize=", 1)[1].split("\n", 1)[0].strip().split(","))
        except (IndexError, ValueError):
            break  # a record still being written
        if at + SLOT + w * h * 2 > len(data):
            break
        px = data[at + SLOT:at + SLOT + 4]
        out.append((h, int.from_bytes(px[:2], "little") + 4000 * int.from_bytes(px[2:], "little")))
        at += SLOT + w * h * 2
    return out


def far_run(args, root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    shared = root + "/far.usb-data"
    other = root + "/other.usb-data"
    logged = root + "/r.usb-data"  # a remote argument is at most 63 characters
    first = args.records - 10
    number = 1 if args.far == "load" else 5
    extra = []
    if args.far != "load":
        extra = [("Capture", "PostFile", "1"), ("Capture", "PostFrameBuffer", "0"), ("Capture", "PostFileName", shared),
                 ("Capture", "PostStart", str(first)), ("Capture", "PostNumber", str(number))]
    pa, sa = start(args.bin, root, "a", 409, extra)
    try:
        a = Controller(sa)
        a.cmd("CAM NumberFrames=4")
        # A frame of the camera, saved as the record the file is made of.
        a.cmd("RUN")
        time.sleep(1.0)
        a.cmd("STP")
        a.cmd(f"SDD FileName={root}/one.usb-data;StartFrame=1;NumberRecords=1;Replace=1")
        if args.far != "load":
            a.cmd("CAP CaptureMethod=4")
        with open(root + "/one.usb-data", "rb") as f:
            one = f.read()
        run = runs_file(one, shared, args.records, 0)
        mark = 0
        if args.far == "renamed":
            runs_file(one, other, args.records, 1)
            mark = 1
        waits, slow, stop = [], [], threading.Event()
        t0 = time.monotonic()
        poller = threading.Thread(target=poll_idn, args=(sa, waits, slow, stop, t0))
        poller.start()
        time.sleep(0.3)
        t = time.monotonic()
        if args.far == "load":
            reply = a.cmd(f"LDD FileName={shared};StartRecord={first};StartFrame=1;NumberRecords=1")
            took = time.monotonic() - t
            a.cmd(f"SDD FileName={logged};StartFrame=1;NumberRecords=1;Replace=1")
        else:
            a.cmd(f"LOG DataLogging=1;DataFileName={logged}")
            t = time.monotonic()
            # RUN's D comes once the walk has ended: the rename is made meanwhile.
            a.s.sendall(b"RUN\n")
            if args.far == "renamed":
                time.sleep(0.5)
                os.rename(other, shared)
            reply = a.cmd("IDN?")
            limit = time.monotonic() + 300
            while (not os.path.exists(logged) or len(records_marks(logged)) < number) and time.monotonic() < limit:
                time.sleep(0.05)
            took = time.monotonic() - t
        time.sleep(0.5)
        stop.set()
        poller.join()
        got = records_marks(logged) if os.path.exists(logged) else []
        want = [(FAR_HEIGHTS[((r - 1) // run) % 3], r + mark) for r in range(first, first + number)]
        heard = [h for h in reply + a.cmd("IDN?") if h.startswith("S")]
        return dict(took=took * 1000, reply=reply[-2:], n=len(waits), median=statistics.median(waits) * 1000,
                    max=max(waits) * 1000, records=len(got), whole=got == want,
                    info=f"got {got}, wanted {want}, heard {heard}", slow=slow)
    finally:
        end(pa)


def one_run(args, root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    shared = root + "/shared.usb-data"
    pa, sa = start(args.bin, root, "a", 409)
    pb, sb = start(args.bin, root, "b", 410)
    tracer = None
    try:
        a, b = Controller(sa), Controller(sb)
        for c in (a, b):
            c.cmd("CAM NumberFrames=4")
            c.cmd(f"LOG DataLogging=1;DataFileName={shared}")
        # A first run of each: a log switched on replaces the file with its first record, and
        # appends from then on.
        a.cmd("RUN")
        b.cmd("RUN")
        time.sleep(1.0)
        a.cmd("STP")
        b.cmd("STP")
        rec = grow_from_outside(a, root, shared, args.records)
        size0 = os.path.getsize(shared)
        if args.slow_reads_b:
            # Attached to the main thread only (no -f): its blocking reads take that much longer.
            tracer = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-p", str(pb.pid), "-e", "trace=pread64",
                                       "-e", f"inject=pread64:delay_enter={args.slow_reads_b * 1000}"])
            time.sleep(1.0)
        waits = {"a": [], "b": []}
        slow = {"a": [], "b": []}
        stop = threading.Event()
        t0 = time.monotonic()
        pollers = [threading.Thread(target=poll_idn, args=(s, waits[n], slow[n], stop, t0)) for n, s in (("a", sa), ("b", sb))]
        for th in pollers:
            th.start()
        a.cmd("RUN")
        b.cmd("RUN")
        begun = time.monotonic()
        marks = []
        while time.monotonic() - begun < args.seconds:
            time.sleep(0.2)
            marks.append(os.path.getsize(shared))
        a.cmd("STP")
        b.cmd("STP")
        took = time.monotonic() - begun
        stop.set()
        for th in pollers:
            th.join()
        size = os.path.getsize(shared)
        records, ok, info = whole(args.bin, shared, rec)
        every = waits["a"] + waits["b"]
        if args.verbose:
            print("   records added, each second:", [(m - size0) // rec for m in marks][4::5])
        return dict(rate=(size - size0) / rec / took, added=(size - size0) // rec, n=len(every),
                    median=statistics.median(every) * 1000, max=max(every) * 1000,
                    amax=max(waits["a"]) * 1000, bmax=max(waits["b"]) * 1000, records=records, whole=ok, info=info,
                    slow=[f"{n}: {w}" for n in ("a", "b") for w in slow[n]])
    finally:
        if tracer:
            tracer.terminate()
            tracer.wait()
        for p in (pa, pb):
            end(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--work", default=None)
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--slow-reads-b", type=int, default=0, metavar="MS")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--first-append", action="store_true")
    ap.add_argument("--switch", choices=["name", "onoff"])
    ap.add_argument("--close", choices=["free", "locked"])
    ap.add_argument("--term-after", type=float, default=0.5, metavar="S")
    ap.add_argument("--far", choices=["load", "replay", "renamed"])
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    work = args.work or tempfile.mkdtemp(prefix="two-loggers-")
    for i in range(args.runs):
        root = os.path.join(work, f"run{i + 1}")
        if args.far:
            r = far_run(args, root)
            head = (f"{args.far} took {r['took']:.0f} ms ({' '.join(r['reply'])}), IDN? median {r['median']:.1f} ms, "
                    f"longest {r['max']:.0f} ms of {r['n']}; {r['records']} frames, the records on disk at the place "
                    f"asked: {'yes' if r['whole'] else 'NO'}")
        elif args.switch:
            r = switch_run(args, root)
            head = (f"G got {r['after1']} records in 1 s, {r['after3']} in 3 s; the old file {r['old']} records "
                    f"after its walk, its record {r['walked']:.1f} s after the run on G began; heard {r['heard']}")
        elif args.close:
            r = close_run(args, root)
            head = (f"ended {r['took']:.0f} ms after SIGTERM (status {r['code']}), save "
                    f"{'written' if r['written'] else 'NOT written'}; stderr {r['err']}")
        elif args.first_append:
            r = first_append(args, root)
            head = (f"SDD took {r['took']:.0f} ms ({' '.join(r['reply'])}), IDN? median {r['median']:.1f} ms, "
                    f"longest {r['max']:.0f} ms of {r['n']}")
        else:
            r = one_run(args, root)
            head = (f"{r['rate']:.1f} records/s together ({r['added']} in {args.seconds:.0f} s), IDN? median "
                    f"{r['median']:.1f} ms, longest {r['max']:.0f} ms (a {r['amax']:.0f}, b {r['bmax']:.0f}) of {r['n']}")
        if args.far:
            print(f"run {i + 1}: {head}")
        else:
            print(f"run {i + 1}: {head}; {r['records']} records, every record whole: {'yes' if r['whole'] else 'NO'}")
        for s in r["slow"]:
            print("   IDN? above 0.3 s:", s)
        if not r["whole"]:
            print("   " + r["info"].replace("\n", "\n   "))
        sys.stdout.flush()
    print(f"files in {work}")


if __name__ == "__main__":
    main()
