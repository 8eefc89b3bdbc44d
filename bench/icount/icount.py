"""Counts i686 instructions per frame from qemu-i386's block log (see bench/icount-frames)."""
import argparse
import bisect
import collections
import os
import subprocess
import sys
import tempfile
import threading

FRAMES = {
    "samppool": ("samppool/samp_pool_bench", "BM_SampPoolFrame"),
    "peers": ("peersync/peer_sync_bench", "BM_PeerStagesFrame"),
    "actor": ("actors/qv_actor_frame_bench", "BM_ActorFrame"),
    "actor-combat": ("actors/qv_actor_frame_bench", "BM_ActorFrameWithCombat"),
    # The local-network rule: one URL a "frame".
    "url-typical": ("http/qv_url_rule_bench", "BM_UrlRuleTypical"),
    "url-long-path": ("http/qv_url_rule_bench", "BM_UrlRuleLongPath"),
    "url-local": ("http/qv_url_rule_bench", "BM_UrlRuleLocalAddress"),
    "url-idn": ("http/qv_url_rule_bench", "BM_UrlRuleIdn"),
}
# The bench's own stand-ins: not shipped, left out of the figure.
STAND_IN_PREFIXES = ("qv::test::",)
# The POSIX fault guard's own work (its entry, the signal context save, the
# handler's lazy set-up): the stand-in of the module's guard. The frame counts
# each guard entered at the module's price instead.
POSIX_GUARD = ("qv::platform::detail::RunGuardedThunk(", "__sigsetjmp", "__sigjmp_save", "_setjmp",
               "qv::platform::(anonymous namespace)::EnsureAltStack(", "qv::platform::InstallFaultHandler(")
GUARD_ENTRY = "qv::platform::detail::RunGuardedThunk("
# What the module's guard runs around a body that returns, in i686
# instructions: RunGuardedThunk as the win32 tier builds it, to the thunk's
# call and back (82, its stack check included), and the context capture
# (QvGuardCapture 7, and Windows' RtlCaptureContext 27). Counted from the
# win32 tier's disassembly (i686-w64-mingw32-objdump -d of the module at the
# addresses its .debug names); count again after changing the guard.
WINDOWS_GUARD = 82 + 7 + 27


def symbols(program):
    """Sorted (address, demangled name) of the program's functions, from nm."""
    out = subprocess.run(["nm", "-C", "--defined-only", "-n", program], check=True, capture_output=True,
                         text=True).stdout
    starts, names = [], []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            starts.append(int(parts[0], 16))
            names.append(parts[2])
    return starts, names


def block_counts(program, bench, frames):
    """{block start: executions} and {block start: instructions} of one run."""
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "log")
        os.mkfifo(fifo)
        size = {}
        runs = collections.Counter()

        def read():
            with open(fifo, "r", errors="replace") as f:
                block = None
                for line in f:
                    if line.startswith("Trace "):
                        runs[int(line.split("/", 2)[1], 16)] += 1
                    elif line.startswith("IN:"):
                        block = None
                    elif line.startswith("0x"):
                        pc = int(line[:line.index(":")], 16)
                        if block is None:
                            block = pc
                            size[block] = 0
                        size[block] += 1
                    elif not line.strip():
                        block = None

        reader = threading.Thread(target=read)
        reader.start()
        proc = subprocess.run(["qemu-i386-static", "-d", "nochain,in_asm,exec", "-D", fifo, program, bench,
                               str(frames)], stdout=subprocess.DEVNULL)
        reader.join()
        if proc.returncode != 0:
            sys.exit(f"icount: {program} {bench} {frames} failed ({proc.returncode})")
        return runs, size


def by_function(runs, size, starts, names):
    """{function: instructions} and {function: entries (runs of its first block)}."""
    funcs = collections.Counter()
    entries = collections.Counter()
    for pc, n in runs.items():
        i = bisect.bisect_right(starts, pc) - 1
        name = names[i] if i >= 0 else hex(pc)
        funcs[name] += n * size.get(pc, 0)
        if i >= 0 and pc == starts[i]:
            entries[name] += n
    return funcs, entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--n1", type=int, default=2)
    ap.add_argument("--n2", type=int, default=6)
    ap.add_argument("bench_dir")
    ap.add_argument("frames", nargs="+")
    a = ap.parse_args()
    total = 0.0
    for frame in a.frames:
        rel, bench = FRAMES[frame]
        program = os.path.join(a.bench_dir, rel)
        starts, names = symbols(program)
        f1, e1 = by_function(*block_counts(program, bench, a.n1), starts, names)
        f2, e2 = by_function(*block_counts(program, bench, a.n2), starts, names)
        per = {k: (f2[k] - f1.get(k, 0)) / (a.n2 - a.n1) for k in f2}
        guards = sum(e2[k] - e1.get(k, 0) for k in e2 if k.startswith(GUARD_ENTRY)) / (a.n2 - a.n1)
        posix_guard = sum(v for k, v in per.items() if k.startswith(POSIX_GUARD))
        stand_in = sum(v for k, v in per.items() if k.startswith(STAND_IN_PREFIXES))
        shipped = {k: v for k, v in per.items() if not k.startswith(STAND_IN_PREFIXES + POSIX_GUARD)}
        shipped["(fault guards at the module's price)"] = guards * WINDOWS_GUARD
        count = sum(shipped.values())
        total += count
        print(f"{frame}: {count / 1e6:.3f} M i686 instructions/frame ({count:.0f}; "
              f"stand-ins apart: {stand_in / 1e6:.3f} M; {guards:.0f} guards at {WINDOWS_GUARD} "
              f"in place of the POSIX guard's {posix_guard / max(guards, 1):.0f})")
        for name, v in sorted(shipped.items(), key=lambda kv: -kv[1])[:a.top]:
            print(f"  {v / 1e3:9.1f} k  {name[:150]}")
    print(f"all: {total / 1e6:.3f} M i686 instructions/frame")


if __name__ == "__main__":
    main()
