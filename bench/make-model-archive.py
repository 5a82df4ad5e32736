#!/usr/bin/env python3
"""Writes a model archive for ostrani-bench models: PACKAGE.mlpackage/ with
model.onnx and a weights file of the given size (random, deflated).

usage: make-model-archive.py OUT.zip MODEL.onnx WEIGHT_BYTES
"""
import os
import sys
import zipfile

out, model, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    archive.writestr(zipfile.ZipInfo("Bench.mlpackage/"), b"")
    archive.write(model, "Bench.mlpackage/model.onnx")
    with archive.open("Bench.mlpackage/weights.bin", "w", force_zip64=False) as weights:
        left = size
        while left > 0:
            chunk = min(left, 1 << 20)
            weights.write(os.urandom(chunk))
            left -= chunk
