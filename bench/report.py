#!/usr/bin/env python3
"""Prints the benchmark table: every figure of one run with its unit, its target and met/missed.

    python3 bench/report.py RESULT_FILES...

Files ending in .json are Google Benchmark reports (the median of their repetitions is taken);
any other file holds lines "RESULT <name> <value>" written by the suite's own programs. Ratios
are computed here from figures of the same run. Exits 0 whatever is met: the table is the result.
"""
import json
import os
import sys

# Google Benchmark names and the figure each gives: (name, field, scale).
BENCHMARKS = {
    "BM_Step": ("interp.step", "items_per_second", 1e-6),
    "BM_RunSteps": ("interp.fast", "items_per_second", 1e-6),
    "BM_StepCountLoop": ("count.step", "items_per_second", 1e-6),
    "BM_RunStepsCountLoop": ("count.fast", "items_per_second", 1e-6),
    "BM_WorkerBatches": ("interp.locked", "items_per_second", 1e-6),
    "BM_WorkerBatchesHistory": ("interp.locked.history", "items_per_second", 1e-6),
    "BM_DebugStepHistory": ("interp.history", "items_per_second", 1e-6),
    "BM_DebugStepBreakpoints": ("interp.bp", "items_per_second", 1e-6),
    "BM_RunStepsHistory": ("interp.fast.history", "items_per_second", 1e-6),
    "BM_RunStepsBreakpoints": ("interp.fast.bp", "items_per_second", 1e-6),
    "BM_RunStepsHistoryCountLoop": ("count.fast.history", "items_per_second", 1e-6),
    "BM_HistoryShare": ("interp.alt.history.share", "share", 1),
    "BM_HistoryShareCountLoop": ("count.alt.history.share", "share", 1),
    "BM_WatchShare": ("interp.alt.watch.share", "share", 1),
    "BM_WatchShareCountLoop": ("count.alt.watch.share", "share", 1),
    "BM_LineCountsShare": ("interp.alt.counts.share", "share", 1),
    "BM_LineCountsShareCountLoop": ("count.alt.counts.share", "share", 1),
    "BM_RunBack": ("back.rate", "items_per_second", 1e-6),
    "BM_CompileThousandLines": ("compile.total", "real_time", 1),
    "BM_AssembleThousandLines": ("compile.assemble", "real_time", 1),
    "BM_FullRefresh": ("compile.refresh", "real_time", 1),
    "BM_F5ShortProgram": ("compile.f5short", "real_time", 1),
    "BM_IdleFrame": ("frame.idle", "real_time", 1),
    "BM_StepFrame": ("frame.step", "real_time", 1),
    "BM_TypingFrame": ("frame.typing", "real_time", 1),
    "BM_TypingFrameColourShare": ("frame.typing.colour.share", "share", 1),
}
# Scales of the RESULT lines into the table's units.
RESULT_SCALE = {
    "full.ips": 1e-6,
    "full.plain.ips": 1e-6,
    "full.bp.ips": 1e-6,
    "full.alt.history.ips": 1e-6,
    "full.alt.plain.ips": 1e-6,
    "full.alt.bp.ips": 1e-6,
    "peer.orlet": 1e-6,
    "peer.spim": 1e-6,
}
TIME_UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

# The table: item, figure, what it is, unit, target as (comparison, bound) or None.
ROWS = [
    ("1", "interp.step", "step on the mixed loop, one thread, no lock (baseline)", "M instr/s",
     (">=", 150)),
    ("1", "interp.fast", "fast path (run_steps) on the mixed loop, no lock", "M instr/s",
     (">=", 450)),
    ("1", "interp.ratio", "  fast path / step, same run", "x", (">=", 3.0)),
    ("1", "count.step", "step on the count loop", "M instr/s", None),
    ("1", "count.fast", "fast path on the count loop", "M instr/s", (">=", 800)),
    ("1", "count.ratio", "  fast path / step on the count loop, same run", "x", (">=", 5.0)),
    ("1", "interp.locked", "fast path in the worker's iteration (lock, batch, unlock, hand-off)",
     "M instr/s", None),
    ("1", "interp.locked.history", "  the same recording the history (no frame loop beside it)",
     "M instr/s", None),
    ("1", "interp.locked.history.share", "  / the worker's iteration without it", "%", None),
    ("2", "full.ips", "worker at full speed beside the frame loop, history on (as users run it)",
     "M instr/s", None),
    ("2", "full.fps", "frames at full speed", "frames/s", (">=", 60)),
    ("2", "full.plain.ips", "  the same with the history off: the worker's fast path", "M instr/s",
     (">=", 350)),
    ("2", "full.share", "  history off / fast path without lock (item 1)", "%",
     (">=", 65)),
    ("3", "compile.total", "compile(true) of 1000 lines with its refresh", "ms", ("<=", 16)),
    ("3", "compile.assemble", "  of which completePass", "ms", None),
    ("3", "compile.refresh", "  of which updateState(true)", "ms", None),
    ("3", "compile.f5short", "F5 on a short program (17 lines) through processEvent", "ms", None),
    ("4", "frame.idle", "idle frame (nothing changed)", "ms", ("<=", 4)),
    ("4", "frame.step", "frame with one step at FRM and updateState(false)", "ms", ("<=", 4)),
    ("4", "frame.typing", "frame after a typed character (the code pane redrawn, in colour)",
     "ms", ("<=", 4)),
    ("4", "frame.typing.colour.share",
     "  words in colour / in white, alternating in one run", "%", ("<=", 110)),
    ("5", "rest.cpu", "orlet halted, window open: CPU of the whole process", "% of a core",
     ("<=", 5)),
    ("5", "rest.vmhwm", "peak resident memory after start-up and one full refresh", "MiB", None),
    ("6", "startup.ms", "start to first frame with the memory view filled (median)", "ms",
     ("<=", 300)),
    ("7", "peer.orlet", "Orlet count loop, whole process", "M iter/s", None),
    ("7", "peer.spim", "spim count loop, whole process", "M iter/s", None),
    ("7", "peer.ratio", "Orlet / spim, same run", "x", (">", 1)),
    # debug_step runs F7 and the paced speeds (at most about 120 instructions a second); full
    # speed is the fast path's, whose shares below carry the targets.
    ("8", "interp.bp", "step through the debugger (F7, SEC, FRM) with three breakpoints set",
     "M instr/s", None),
    ("8", "interp.bp.share", "  / item 1", "%", None),
    ("8", "interp.history", "step through the debugger (F7, SEC, FRM) recording the history",
     "M instr/s", None),
    ("8", "interp.history.share", "  / item 1", "%", None),
    ("8", "interp.fast.bp", "fast path through the debugger (debug_run), three breakpoints set",
     "M instr/s", None),
    ("8", "interp.fast.bp.share", "  / the fast path (item 1)", "%", (">=", 90)),
    ("8", "interp.fast.history", "fast path recording the history (run_steps_recorded)",
     "M instr/s", None),
    ("8", "interp.fast.history.share", "  / the fast path (item 1)", "%", (">=", 95)),
    ("8", "count.fast.history", "  the same on the count loop", "M instr/s", None),
    ("8", "count.fast.history.share", "  / the fast path on the count loop", "%", (">=", 85)),
    ("8", "interp.alt.history.share",
     "  recording / bare in alternating batches of one run: mixed loop", "%", (">=", 95)),
    ("8", "count.alt.history.share", "  the same on the count loop", "%", (">=", 85)),
    ("8", "interp.alt.watch.share",
     "  one watch / none, both recording, alternating batches of debug_run: mixed loop", "%",
     (">=", 85)),
    ("8", "count.alt.watch.share", "  the same on the count loop", "%", (">=", 85)),
    ("8", "interp.alt.counts.share", "  line counts on / off, the same way: mixed loop", "%",
     (">=", 90)),
    ("8", "count.alt.counts.share", "  the same on the count loop", "%", (">=", 90)),
    ("8", "back.rate", "running back (Shift+F6) over a whole history of the mixed loop",
     "M instr/s", (">=", 10)),
    ("8", "full.bp.ips", "  the same with three breakpoints set (history off)", "M instr/s", None),
    ("8", "bp.share", "  breakpoints / history off", "%", (">=", 90)),
    ("8", "history.share", "  item 2 (history on, as users run it) / history off", "%",
     (">=", 70)),
    ("8", "full.alt.plain.ips", "full speed, history off / on / breakpoints, 0.25 s each in turn",
     "M instr/s", None),
    ("8", "full.alt.history.ips", "  the same run: history on", "M instr/s", None),
    ("8", "full.alt.bp.ips", "  the same run: three breakpoints (history off)", "M instr/s", None),
    ("8", "alt.history.share", "  history on / off, measured in the same minutes", "%",
     (">=", 70)),
    ("8", "alt.bp.share", "  breakpoints / off, measured in the same minutes", "%", (">=", 90)),
    ("9", "grade.batch", "orlet-run -j: 10000 small programs graded with --expect", "programs/s",
     (">=", 2000)),
    ("9", "grade.xargs", "xargs -P: one orlet-run per program, same class", "programs/s", None),
    ("9", "grade.ratio", "-j / xargs -P, same run", "x", (">=", 3)),
    ("9", "grade.xargs100", "xargs -P -n 100 orlet-run -j 1: one orlet-run per 100 programs",
     "programs/s", None),
    ("9", "grade.ratio100", "  -j / xargs -P -n 100 -j 1, turn by turn (median)", "x", (">=", 1)),
    ("9", "grade.ratio100.min", "  the same, smallest of the five turns", "x", None),
    ("9", "grade.ratio100.max", "  the same, largest of the five turns", "x", None),
    ("11", "runner.rate", "orlet-run started once per small program, one after another",
     "programs/s", (">=", 350)),
    ("11", "runner.peak", "  peak resident memory of one run", "MiB", ("<=", 4)),
]


def read(paths):
    figures = {}
    for path in paths:
        if not os.path.exists(path):
            continue  # a benchmark that failed before writing its figures
        if path.endswith(".json"):
            try:
                with open(path) as f:
                    report = json.load(f)
            except ValueError:
                print(f"report.py: {path} is not a complete report", file=sys.stderr)
                continue
            for entry in report.get("benchmarks", []):
                if entry.get("aggregate_name") != "median":
                    continue
                name = entry["run_name"].split("/")[0]
                if name not in BENCHMARKS:
                    continue
                figure, field, scale = BENCHMARKS[name]
                value = float(entry[field])
                if field == "real_time":
                    value *= TIME_UNITS[entry["time_unit"]]
                figures[figure] = value * scale
        else:
            with open(path) as f:
                for line in f:
                    words = line.split()
                    if len(words) == 3 and words[0] == "RESULT":
                        figures[words[1]] = float(words[2]) * RESULT_SCALE.get(words[1], 1)
    # The worker's share of the fast path compares like with like: both without the history.
    worker = figures.get("full.plain.ips", figures.get("full.ips"))
    if worker is not None and figures.get("interp.fast"):
        figures["full.share"] = worker / figures["interp.fast"] * 100
    if "interp.fast" in figures and figures.get("interp.step"):
        figures["interp.ratio"] = figures["interp.fast"] / figures["interp.step"]
    if figures.get("interp.step"):
        for name in ("interp.bp", "interp.history"):
            if name in figures:
                figures[name + ".share"] = figures[name] / figures["interp.step"] * 100
    if figures.get("interp.fast"):
        for name in ("interp.fast.bp", "interp.fast.history"):
            if name in figures:
                figures[name + ".share"] = figures[name] / figures["interp.fast"] * 100
    if figures.get("interp.locked") and "interp.locked.history" in figures:
        figures["interp.locked.history.share"] = (
            figures["interp.locked.history"] / figures["interp.locked"] * 100)
    if figures.get("count.step") and "count.fast" in figures:
        figures["count.ratio"] = figures["count.fast"] / figures["count.step"]
    if figures.get("count.fast") and "count.fast.history" in figures:
        figures["count.fast.history.share"] = figures["count.fast.history"] / figures["count.fast"] * 100
    if figures.get("full.plain.ips"):
        if "full.bp.ips" in figures:
            figures["bp.share"] = figures["full.bp.ips"] / figures["full.plain.ips"] * 100
        if "full.ips" in figures:
            figures["history.share"] = figures["full.ips"] / figures["full.plain.ips"] * 100
    if figures.get("full.alt.plain.ips"):
        for setting in ("history", "bp"):
            if f"full.alt.{setting}.ips" in figures:
                figures[f"alt.{setting}.share"] = (
                    figures[f"full.alt.{setting}.ips"] / figures["full.alt.plain.ips"] * 100)
    return figures


def verdict(value, target):
    if target is None:
        return "", ""
    op, bound = target
    met = {">=": value >= bound, "<=": value <= bound, ">": value > bound}[op]
    return f"{op} {bound:g}", "met" if met else "MISSED"


def main():
    figures = read(sys.argv[1:])
    header = ("item", "figure", "value", "unit", "target", "")
    lines = []
    missed = 0
    for item, key, what, unit, target in ROWS:
        if key not in figures:
            lines.append((item, what, "n/a", unit, verdict(0, target)[0], "NOT RUN" if target else ""))
            missed += target is not None
            continue
        value = figures[key]
        text = f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"
        shown, result = verdict(value, target)
        missed += result == "MISSED"
        lines.append((item, what, text, unit, shown, result))
    widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(len(header))]
    fmt = "  ".join(f"{{:{'>' if i == 2 else '<'}{w}}}" for i, w in enumerate(widths))
    print(fmt.format(*header))
    print("  ".join("-" * w for w in widths))
    for row in lines:
        print(fmt.format(*row).rstrip())
    targets = sum(1 for row in ROWS if row[4] is not None)
    print(f"\n{targets - missed} of {targets} targets met")


if __name__ == "__main__":
    main()
