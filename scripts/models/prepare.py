#!/usr/bin/python3
"""Prepares the program's model files; scripts/prepare-models runs it with
Debian's own python3 (python3-onnx, python3-numpy).

  prepare.py enhance MODEL_JSON OUT_DIR
      esrgan-medium x4 as OUT_DIR/enhance-original.onnx (as converted) and
      OUT_DIR/enhance.onnx (with both memory rewrites)
  prepare.py erase SIDE OUT.onnx
      the push-pull fill at SIDE x SIDE
  prepare.py subject RESOURCES_JSON CHUNK_DIR OUT.onnx
      ISNet (medium) rebuilt from its chunks
  prepare.py package SHIPPED_DIR CATALOG.json erase=MODEL.onnx enhance=MODEL.onnx
      the component archives SHIPPED_DIR/<id>/<version>-<hash>.zip and the
      catalog that names them
  prepare.py fixture upsampling|concatenation OUT_DIR
      a small random model showing one rewrite, as OUT_DIR/original.onnx and
      OUT_DIR/rewritten.onnx (for the tests)
  prepare.py fixture chunks OUT_DIR
      a small half-precision model with a second output and its nodes out of
      order, split like the subject detector into OUT_DIR/resources.json and
      chunks named by their SHA-256 (for the tests)
"""
import hashlib
import json
import os
import sys
import zipfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import esrgan  # noqa: E402
import fill  # noqa: E402
import isnet  # noqa: E402
import rewrites  # noqa: E402

ENHANCE_TILE = 522
ENHANCE_SCALE = 4
VERSION = "1"
# The concatenation of the ten residual blocks' outputs that the global
# fusion convolution reads.
FUSED_BLOCKS = "LRLs_Concat"
PACKAGE_NAMES = {"erase": "Erase.mlpackage", "enhance": "Enhance.mlpackage"}


def save(model, path):
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    onnx.save(model, path + ".part")
    os.replace(path + ".part", path)


def rewrite(model):
    """Applies both memory rewrites; each must find its place."""
    rewritten = onnx.ModelProto()
    rewritten.CopyFrom(model)
    if rewrites.fold_upsampling_into_convolution(rewritten) != 1:
        raise SystemExit("prepare.py: no upsampling followed by a 3 x 3 convolution to fold")
    if rewrites.split_concatenation_convolution(rewritten, FUSED_BLOCKS) != 1:
        raise SystemExit("prepare.py: no 1 x 1 convolution over a concatenation to split")
    return rewritten


def enhance(model_json, folder):
    original = esrgan.convert(model_json, ENHANCE_TILE, ENHANCE_SCALE)
    save(original, os.path.join(folder, "enhance-original.onnx"))
    save(rewrite(original), os.path.join(folder, "enhance.onnx"))


def write_archive(path, package_name, model_path):
    """A ZIP holding PACKAGE/ and PACKAGE/model.onnx, the same bytes for the
    same model; returns the total uncompressed size."""
    with zipfile.ZipFile(path, "w") as archive:
        folder = zipfile.ZipInfo(package_name + "/", date_time=(1980, 1, 1, 0, 0, 0))
        folder.external_attr = 0o40755 << 16
        archive.writestr(folder, b"")
        member = zipfile.ZipInfo(package_name + "/model.onnx", date_time=(1980, 1, 1, 0, 0, 0))
        member.external_attr = 0o100644 << 16
        member.compress_type = zipfile.ZIP_DEFLATED
        with open(model_path, "rb") as model:
            archive.writestr(member, model.read(), compresslevel=6)
        return sum(info.file_size for info in archive.infolist())


def package(shipped, catalog_path, components):
    entries = []
    for argument in components:
        model_id, model_path = argument.split("=", 1)
        package_name = PACKAGE_NAMES[model_id]
        folder = os.path.join(shipped, model_id)
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, "archive.zip.part")
        unpacked = write_archive(temporary, package_name, model_path)
        digest = hashlib.sha256(open(temporary, "rb").read()).hexdigest()
        name = f"{VERSION}-{digest[:16]}.zip"
        for stale in os.listdir(folder):
            if stale != name and stale.endswith(".zip"):
                os.remove(os.path.join(folder, stale))
        os.replace(temporary, os.path.join(folder, name))
        entries.append({"id": model_id, "version": VERSION,
                        "objectKey": f"models/{model_id}/{VERSION}/{digest}.zip", "packageName": package_name,
                        "bytes": os.path.getsize(os.path.join(folder, name)), "unpackedBytes": unpacked,
                        "sha256": digest})
    with open(catalog_path + ".part", "w") as catalog:
        json.dump({"schemaVersion": 1, "models": entries}, catalog, indent=2)
        catalog.write("\n")
    os.replace(catalog_path + ".part", catalog_path)


def _random(generator, *shape):
    return generator.standard_normal(shape).astype(np.float32) * 0.5


def chunked_fixture(folder):
    """y = sigmoid(x * 2 + 1) as "output" (and x * 2 as a second output),
    computed in half precision between two casts, nodes in reverse order,
    cut into chunks of 100 bytes."""
    half = TensorProto.FLOAT16
    nodes = [
        helper.make_node("Sigmoid", ["shifted_float"], ["output"]),
        helper.make_node("Cast", ["shifted"], ["shifted_float"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["doubled"], ["side"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["doubled", "offset"], ["shifted"]),
        helper.make_node("Mul", ["input_half", "gain"], ["doubled"]),
        helper.make_node("Cast", ["input"], ["input_half"], to=half),
    ]
    initializers = [numpy_helper.from_array(np.array([2.0], dtype=np.float16), "gain"),
                    numpy_helper.from_array(np.array([1.0], dtype=np.float16), "offset")]
    shape = [1, 1, 4, 4]
    graph = helper.make_graph(nodes, "chunks", [helper.make_tensor_value_info("input", TensorProto.FLOAT, shape)],
                              [helper.make_tensor_value_info("output", TensorProto.FLOAT, shape),
                               helper.make_tensor_value_info("side", TensorProto.FLOAT, shape)], initializers,
                              doc_string="A half-precision model cut into chunks.")
    data = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)]).SerializeToString()
    os.makedirs(folder, exist_ok=True)
    chunks = []
    for offset in range(0, len(data), 100):
        chunk = data[offset:offset + 100]
        digest = hashlib.sha256(chunk).hexdigest()
        with open(os.path.join(folder, digest), "wb") as file:
            file.write(chunk)
        chunks.append({"hash": digest, "offsets": [offset, offset + len(chunk)]})
    with open(os.path.join(folder, "resources.json"), "w") as file:
        json.dump({"/models/medium": {"chunks": chunks, "size": len(data)}}, file)


def fixture(kind, folder):
    """Small models of the two patterns the rewrites change, odd sizes so
    that every border case shows, or a chunked model."""
    if kind == "chunks":
        chunked_fixture(folder)
        return
    generator = np.random.default_rng(7)
    nodes, initializers = [], []

    def constant(name, array):
        initializers.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), name))
        return name

    channels, height, width = 5, 7, 9
    if kind == "upsampling":
        factor = 4
        nodes.append(helper.make_node("Conv", ["image", constant("w0", _random(generator, channels, 3, 3, 3)),
                                               constant("b0", _random(generator, channels))], ["features"],
                                      kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("Resize", ["features", "", constant("scales", [1, 1, factor, factor])],
                                      ["upsampled"], mode="nearest", coordinate_transformation_mode="asymmetric",
                                      nearest_mode="floor"))
        nodes.append(helper.make_node("Conv", ["upsampled", constant("w1", _random(generator, 3, channels, 3, 3)),
                                               constant("b1", _random(generator, 3))], ["output"],
                                      kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
        output_shape = [1, 3, height * factor, width * factor]
        apply = rewrites.fold_upsampling_into_convolution
    elif kind == "concatenation":
        blocks, previous = [], "image"
        for index in range(4):
            width_in = 3 if index == 0 else channels
            conv = f"block{index}_conv"
            nodes.append(helper.make_node(
                "Conv", [previous, constant(f"w{index}", _random(generator, channels, width_in, 3, 3)),
                         constant(f"b{index}", _random(generator, channels))], [conv],
                kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
            nodes.append(helper.make_node("Relu", [conv], [f"block{index}"]))
            previous = f"block{index}"
            blocks.append(previous)
        nodes.append(helper.make_node("Concat", blocks, ["joined"], axis=1))
        nodes.append(helper.make_node("Conv", ["joined", constant("fusion", _random(generator, 3, channels * 4, 1, 1)),
                                               constant("fusion_bias", _random(generator, 3))], ["output"],
                                      kernel_shape=[1, 1]))
        output_shape = [1, 3, height, width]
        apply = rewrites.split_concatenation_convolution
    else:
        raise SystemExit(f"prepare.py: unknown fixture {kind}")
    graph = helper.make_graph(nodes, kind, [helper.make_tensor_value_info("image", TensorProto.FLOAT,
                                                                           [1, 3, height, width])],
                              [helper.make_tensor_value_info("output", TensorProto.FLOAT, output_shape)],
                              initializers)
    original = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="ostrani")
    save(original, os.path.join(folder, "original.onnx"))
    if apply(original) != 1:
        raise SystemExit("prepare.py: the rewrite found nothing to change")
    save(original, os.path.join(folder, "rewritten.onnx"))


def main(arguments):
    if not arguments:
        raise SystemExit(__doc__)
    command, rest = arguments[0], arguments[1:]
    if command == "enhance" and len(rest) == 2:
        enhance(*rest)
    elif command == "erase" and len(rest) == 2:
        save(fill.build(int(rest[0])), rest[1])
    elif command == "subject" and len(rest) == 3:
        save(isnet.rebuild(isnet.join_chunks(rest[0], rest[1], "/models/medium")), rest[2])
    elif command == "package" and len(rest) >= 3:
        package(rest[0], rest[1], rest[2:])
    elif command == "fixture" and len(rest) == 2:
        fixture(*rest)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
