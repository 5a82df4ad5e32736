"""Converts a TensorFlow.js layers model of the RDN super-resolution family
(Conv2D, ReLU activations, Concatenate, Add, nearest UpSampling2D) into an
ONNX graph taking and giving RGB in [0, 1]: the network itself works on
[0, 255], so the input is scaled by 255 before it and the output divided by
255 after it."""
import json
import os

import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def _weights(model_json, folder):
    """name -> array, read from the weight shards the manifest lists."""
    arrays = {}
    for group in model_json["weightsManifest"]:
        data = b"".join(open(os.path.join(folder, path), "rb").read() for path in group["paths"])
        offset = 0
        for entry in group["weights"]:
            if entry["dtype"] != "float32" or "quantization" in entry:
                raise ValueError(f"unsupported weight {entry['name']}")
            count = int(np.prod(entry["shape"])) if entry["shape"] else 1
            arrays[entry["name"]] = np.frombuffer(data, dtype="<f4", count=count, offset=offset).reshape(entry["shape"])
            offset += count * 4
    return arrays


def convert(model_path, side, scale):
    """The ONNX model of the layers model at `model_path` for one input
    [1, 3, side, side]; `scale` is the network's upscaling factor."""
    model_json = json.load(open(model_path))
    weights = _weights(model_json, os.path.dirname(model_path))
    config = model_json["modelTopology"]["model_config"]["config"]
    nodes, initializers = [], []

    def constant(name, array):
        initializers.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), name))
        return name

    (input_layer,) = [layer[0] for layer in config["input_layers"]]
    (output_layer,) = [layer[0] for layer in config["output_layers"]]
    nodes.append(helper.make_node("Mul", ["image", constant("to_byte_range", [255.0])], [input_layer]))
    for layer in config["layers"]:
        kind, name, settings = layer["class_name"], layer["name"], layer["config"]
        inputs = [inbound[0] for inbound in layer["inbound_nodes"][0]] if layer["inbound_nodes"] else []
        if kind == "InputLayer":
            continue
        if kind == "Conv2D":
            if settings["strides"] != [1, 1] or settings["dilation_rate"] != [1, 1]:
                raise ValueError(f"{name}: only unit strides and dilations are converted")
            kernel = weights[name + "/kernel"].transpose(3, 2, 0, 1)  # HWIO -> OIHW
            size = settings["kernel_size"]
            pad = (size[0] - 1) // 2 if settings["padding"] == "same" else 0
            conv_inputs = [inputs[0], constant(name + ".weight", kernel)]
            if settings["use_bias"]:
                conv_inputs.append(constant(name + ".bias", weights[name + "/bias"]))
            activation = settings["activation"]
            conv_output = name if activation == "linear" else name + "_linear"
            nodes.append(helper.make_node("Conv", conv_inputs, [conv_output], name=name,
                                          kernel_shape=size, pads=[pad] * 4, strides=[1, 1]))
            if activation == "relu":
                nodes.append(helper.make_node("Relu", [conv_output], [name]))
            elif activation != "linear":
                raise ValueError(f"{name}: activation {activation}")
        elif kind == "Activation":
            if settings["activation"] != "relu":
                raise ValueError(f"{name}: activation {settings['activation']}")
            nodes.append(helper.make_node("Relu", inputs, [name], name=name))
        elif kind == "Concatenate":
            if settings["axis"] not in (3, -1):
                raise ValueError(f"{name}: concatenation over axis {settings['axis']}")
            nodes.append(helper.make_node("Concat", inputs, [name], name=name, axis=1))
        elif kind == "Add":
            total = inputs[0]
            for index, other in enumerate(inputs[1:]):
                summed = name if index == len(inputs) - 2 else f"{name}_{index}"
                nodes.append(helper.make_node("Add", [total, other], [summed], name=summed))
                total = summed
        elif kind == "UpSampling2D":
            if settings["interpolation"] != "nearest" or settings["size"][0] != settings["size"][1]:
                raise ValueError(f"{name}: only square nearest upsampling is converted")
            factor = float(settings["size"][0])
            nodes.append(helper.make_node(
                "Resize", [inputs[0], "", constant(name + ".scales", [1, 1, factor, factor])], [name], name=name,
                mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor"))
        else:
            raise ValueError(f"{name}: unsupported layer {kind}")
    nodes.append(helper.make_node("Mul", [output_layer, constant("to_unit_range", [1 / 255.0])], ["output"]))
    graph = helper.make_graph(
        nodes, "enhance",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, side * scale, side * scale])],
        initializers)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="ostrani")
