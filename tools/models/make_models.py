#!/usr/bin/python3
"""Makes the project's ONNX models.

  make_models.py build OUTDIR
      the classical suppressors (PMLN_classical.onnx, PMLN_classical32.onnx)
      with a reference run of each (<name>.reference.f32) and the test models
      (see test_models.py) into OUTDIR
  make_models.py convert-dtln IN.onnx OUT.onnx [--gain G]
      a DTLN stage-1 model wrapped into the PMLN contract (see dtln_wrap.py)
"""

import argparse
import os
import sys

import onnx

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from dtln_wrap import DEFAULT_GAIN, wrap_dtln_stage1  # noqa: E402
from suppressor import CLASSICAL_MODELS, reference_run, suppressor_model, write_reference  # noqa: E402
from test_models import all_test_models  # noqa: E402


def _save(model, path):
    # Written beside and renamed, so an interrupted build leaves no half file
    # that a later build would take as up to date.
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for stem, block_len, block_shift in CLASSICAL_MODELS:
        model = suppressor_model(block_len, block_shift, stem)
        _save(model, os.path.join(out_dir, stem + ".onnx"))
        write_reference(os.path.join(out_dir, stem + ".reference.f32"), *reference_run(model, block_len))
    for stem, model in all_test_models():
        _save(model, os.path.join(out_dir, stem + ".onnx"))


def convert_dtln(in_path, out_path, gain):
    _save(wrap_dtln_stage1(onnx.load(in_path), gain), out_path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p_build = commands.add_parser("build", help="write every model into a folder")
    p_build.add_argument("out_dir")
    p_conv = commands.add_parser("convert-dtln", help="wrap a DTLN stage-1 model as a PMLN model")
    p_conv.add_argument("input")
    p_conv.add_argument("output")
    p_conv.add_argument("--gain", type=float, default=DEFAULT_GAIN,
                        help=f"factor on the mask (default {DEFAULT_GAIN}: undoes the 4-fold overlap of 512/128)")
    args = parser.parse_args(argv)
    try:
        if args.command == "build":
            build(args.out_dir)
        else:
            convert_dtln(args.input, args.output, args.gain)
    except (ValueError, OSError, onnx.checker.ValidationError) as e:
        print(f"make_models: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
