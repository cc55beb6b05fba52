"""REPORT.md and curve.svg from the training record (training.json)."""

import json
import os

import evaluate
import corpus
import noises

SOURCES = (
    ("espeak-ng, espeak-ng-data", "GPL-3+", "synthetic speech: " + str(len(corpus.ESPEAK_LANGUAGES))
     + " languages x " + str(len(corpus.ESPEAK_VARIANTS)) + " voice variants, speed 110-230, pitch 20-80"),
    ("festival, festlex-cmu, festlex-poslex, festlex-ifd, festival-czech, festival-ca", "X11-style (festival), "
     "festlex-cmu: public domain / BSD, festlex-poslex: free for any use, festival-czech and festival-ca: GPL-2+ / "
     "LGPL", "Festival's synthesis and lexicons"),
    ("festvox-kallpc16k, festvox-kdlpc16k", "X11-style (Festival/CSTR)", "diphone voices kal, ked"),
    ("festvox-us-slt-hts", "BSD-style (CMU ARCTIC, HTS)", "HTS voice cmu_us_slt_arctic_hts"),
    ("festvox-ca-ona-hts", "LGPL-2.1+ (UPC)", "HTS voice upc_ca_ona_hts (Catalan)"),
    ("festvox-czech-dita, festvox-czech-machac", "GPL-2+", "Czech voices (machac held out)"),
    ("festvox-suopuhe-lj, festvox-suopuhe-mv", "LGPL-2.1+", "Finnish voices"),
    ("festvox-italp16k, festvox-itapc16k", "LGPL-2.1+", "Italian voices"),
    ("flite", "BSD-style (CMU)", "voices kal16, rms, slt (awb held out)"),
    ("alsa-utils", "GPL-2+", "recorded human speech (channel names, /usr/share/sounds/alsa) and Noise.wav"),
    ("sound-theme-freedesktop", "GPL-2+, CC-BY-3.0, CC-BY-SA-3.0 (per file)", "recorded sounds as noise; "
     + ", ".join(noises.HELD_OUT_RECORDED) + " held out"),
    ("base-files", "the licences' own terms (verbatim copying)", "English text: sentences of /usr/share/common-licenses"),
    ("sox, libsox-fmt-all", "GPL-2+ / LGPL-2.1+", "resampling, trimming, decoding"),
)


def _svg(curve, path):
    w, h, m = 720, 320, 50
    pts = list(curve)
    if not pts:
        return
    lo = min(min(c["train_sisdr_db"], c["val_sisdr_db"]) for c in pts)
    hi = max(max(c["train_sisdr_db"], c["val_sisdr_db"]) for c in pts)
    tmax = max(c["total_minutes"] for c in pts)
    sx = lambda t: m + (w - 2 * m) * t / max(tmax, 1e-9)
    sy = lambda v: h - m - (h - 2 * m) * (v - lo) / max(hi - lo, 1e-9)
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" font-family="sans-serif" '
             f'font-size="12"><rect width="{w}" height="{h}" fill="white"/>',
             f'<line x1="{m}" y1="{h - m}" x2="{w - m}" y2="{h - m}" stroke="black"/>',
             f'<line x1="{m}" y1="{m}" x2="{m}" y2="{h - m}" stroke="black"/>',
             f'<text x="{w / 2}" y="{h - 12}" text-anchor="middle">training minutes</text>',
             f'<text x="14" y="{h / 2}" transform="rotate(-90 14 {h / 2})" text-anchor="middle">'
             f'SI-SDR of the output (dB)</text>',
             f'<text x="{m - 4}" y="{h - m}" text-anchor="end">{lo:.1f}</text>',
             f'<text x="{m - 4}" y="{m + 4}" text-anchor="end">{hi:.1f}</text>',
             f'<text x="{w - m}" y="{h - m + 16}" text-anchor="end">{tmax:.0f}</text>']
    for key, colour in (("train_sisdr_db", "#888"), ("val_sisdr_db", "#c00")):
        for rate, phase in sorted({(c["rate"], c["phase"]) for c in pts}):
            seg = [c for c in pts if c["rate"] == rate and c["phase"] == phase]
            d = " ".join(f"{sx(c['total_minutes']):.1f},{sy(c[key]):.1f}" for c in seg)
            dash = "" if rate == 16000 else ' stroke-dasharray="6 3"'
            lines.append(f'<polyline fill="none" stroke="{colour}" stroke-width="1.5"{dash} points="{d}"/>')
    lines.append(f'<text x="{m + 10}" y="{m - 10}">grey: training batches, red: validation set; '
                 f'solid 16 kHz, dashed 32 kHz</text></svg>')
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def _steps(steps, procs):
    if procs == 1:
        return f"{steps} batches of 32 x 3 s"
    return (f"{procs} processes: {steps} steps of {procs} batches of 32 x 3 s, one from each, their gradients averaged "
            f"({steps * procs} batches)")


def _command(a):
    """train.sh's options that a record's run was made with."""
    # With --start the masking stages are not trained.
    words = [] if a.get("start") else [f"--minutes16 {a['minutes16']:g} --minutes32 {a['minutes32']:g}"]
    if a.get("refine"):
        words.append(f"--refine {a['refine']}")
        if "refine_minutes16" in a:
            words.append(f"--refine-minutes16 {a['refine_minutes16']:g} --refine-minutes32 {a['refine_minutes32']:g}")
    else:
        words.append("--refine 0")
    words.append(f"--scale {a['scale']:g} --threads {a['threads']} --procs {a.get('procs', 1)} "
                 f"--hidden {a['hidden']} --layers {a['layers']}")
    if a.get("start"):
        words.append(f"--start {a['start']}")
    words.append(f"--seed {a['seed']}")
    return "`" + " ".join(words) + "`"


def _phases(r):
    """A result's training phases (a record from before the second stage
    has one, the masking stage's)."""
    if "phases" in r:
        return r["phases"]
    return [{"phase": "masking", "minutes": r["minutes"], "steps": r["steps"], "procs": r.get("procs", 1)}]


PHASE_NAMES = {"masking": "the masking stage", "refine": "with the second stage"}


def write(out):
    with open(os.path.join(out, "training.json")) as f:
        rec = json.load(f)
    start = rec.get("start")
    # The run that made the masking stages first, then this one's.
    curve = [dict(c, phase=c.get("phase", "masking")) for c in (start["curve"] if start else [])] + \
        [dict(c, phase=c.get("phase", "masking")) for c in rec["curve"]]
    offset = {}
    t = 0.0
    for c in curve:
        key = (c["rate"], c["phase"])
        if key not in offset:
            offset[key] = t
        c["total_minutes"] = offset[key] + c["minutes"]
        t = c["total_minutes"]
    _svg(curve, os.path.join(out, "curve.svg"))
    a = rec["args"]
    lines = ["# The trained default suppressors", ""]
    if start:
        lines += ["Made in two runs of `bash tools/models/train/train.sh` (see tools/models/train/README.md). "
                  f"The masking stages: {_command(start['args'])} (data in {start['data_minutes']:.1f} min, "
                  f"everything in {start['total_minutes']:.1f} min). Then the second stage, starting from "
                  f"those files: {_command(a)}; data loaded in {rec['data_minutes']:.1f} min, everything in "
                  f"{rec['total_minutes']:.1f} min.", ""]
    else:
        lines += ["Made by `bash tools/models/train/train.sh` (see tools/models/train/README.md) with "
                  f"{_command(a)}.",
                  f"Data made (or loaded, when the work folder had it) in {rec['data_minutes']:.1f} min; "
                  f"everything in {rec['total_minutes']:.1f} min.", ""]
    for rate, r in sorted(rec["results"].items(), key=lambda kv: int(kv[0])):
        procs = r.get("procs", 1)
        phases = _phases(r)
        if start and not any(p["phase"] == "masking" for p in phases):
            phases = _phases(start["results"][rate]) + phases
        lines += [f"## {r['stem']}.onnx ({int(rate) // 1000} kHz)", "",
                  f"- {r['parameters']} parameters, {r['macs']} multiply-adds per hop",
                  *[f"- {PHASE_NAMES[p['phase']]}: trained {p['minutes']:.1f} min, {_steps(p['steps'], p.get('procs', procs))}"
                    for p in phases],
                  f"- the exported step run hop by hop against the training's batch form: largest difference "
                  f"{r['max_stream_diff']:.1e}", "",
                  "Held-out voices and noises, SI-SDR in dB (mean of 3 signals of 8 s; gains against the noisy "
                  "input):", "", evaluate.TABLE_HEAD]
        lines += [evaluate.format_row(row) for row in r["table"]]
        lines.append("")
    lines += ["Held-out voices: " + ", ".join(rec["eval_voices"]) + ". Held-out recorded noises: "
              + ", ".join(noises.HELD_OUT_RECORDED) + "; babble of the held-out voices.", "",
              "## Training curve", "", "![training curve](curve.svg)", "",
              "| rate | stage | minutes | steps | train SI-SDR dB | validation SI-SDR dB |",
              "|---|---|---|---|---|---|"]
    for c in curve[:: max(1, len(curve) // 30)] + curve[-1:]:
        lines.append(f"| {c['rate']} | {c['phase']} | {c['minutes']:.1f} | {c['step']} | {c['train_sisdr_db']:.2f} | "
                     f"{c['val_sisdr_db']:.2f} |")
    lines += ["", "## Data sources and licences", "", "| package (Debian 12 main) | licence | used for |",
              "|---|---|---|"]
    lines += [f"| {p} | {l} | {u} |" for p, l, u in SOURCES]
    bench = os.path.join(out, "bench.md")
    if os.path.exists(bench):
        lines += ["", open(bench).read().strip()]
    with open(os.path.join(out, "REPORT.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def bench(out, runner_bench, models_dir):
    """Per-hop cost and start-up of the models as runner_bench measures them
    in one run (one core), written to bench.md for the report."""
    import subprocess
    import tempfile
    env = dict(os.environ, SIL_MODELS_DIR=models_dir)
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        # The library prints its own lines on the standard output: the
        # figures go to a file of their own.
        subprocess.run([runner_bench, "--benchmark_filter=BM_RunnerHop|BM_AgainstDtln|BM_RunnerStartup",
                        "--benchmark_min_time=1",
                        "--benchmark_out=" + f.name, "--benchmark_out_format=json"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(f)["benchmarks"]
    hops = [b for b in results if b["name"].startswith("BM_RunnerHop")]
    starts = [b for b in results if b["name"].startswith("BM_RunnerStartup")]
    # The ratio from the runs in turns (BM_AgainstDtln), by the case's index.
    against = {b["name"].split("/")[1]: b["against_dtln"] for b in results
               if b["name"].startswith("BM_AgainstDtln") and "against_dtln" in b}
    lines = ["## Cost per hop (runner_bench, one run, one core)", "",
             "The last column: the median hop against DTLN's, the two run in turns of 200 hops (BM_AgainstDtln).",
             "", "| model | time per hop us | model runs us | real-time factor | against DTLN |", "|---|---|---|---|---|"]
    for b in hops:
        index = b["name"].split("/")[1]
        ratio = "1.00" if b.get("label", "").startswith("DTLN") else (
            f"{against[index]:.2f}" if index in against else "-")
        lines.append(f"| {b['label']} | {b['real_time']:.1f} | {b['bare_us']:.1f} | {b['rtf']:.4f} | {ratio} |")
    lines += ["", "| model | initialisation ms | to the end of the first hop ms |", "|---|---|---|"]
    lines += [f"| {b['label']} | {b['init_ms']:.2f} | {b['first_hop_ms']:.2f} |" for b in starts]
    with open(os.path.join(out, "bench.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    import argparse
    p = argparse.ArgumentParser(description="Writes REPORT.md again from training.json (and bench.md)")
    p.add_argument("out")
    p.add_argument("--bench", help="runner_bench to measure the models with (then bench.md is made anew)")
    p.add_argument("--models-dir", help="the folder runner_bench takes the models from (default: OUT)")
    a = p.parse_args()
    if a.bench:
        bench(a.out, a.bench, a.models_dir or a.out)
    write(a.out)
