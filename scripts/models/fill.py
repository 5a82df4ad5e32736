"""The erase component's graph: a push-pull fill (a normalized-convolution
pyramid). The known pixels (mask 0) are averaged down a pyramid of 2 x 2
means, weighted by how much of each cell is known; going back up, each level
takes its own normalized mean where enough of it is known and the bilinear
upsampling of the coarser level elsewhere. Pixels outside the mask come out
as they went in; masked ones take the filled colour, which comes from the
surroundings and reconstructs no texture.

Inputs "image" [1, 3, H, W] (RGB in [0, 1]) and "mask" [1, 1, H, W]
(1 = erase); output "output" [1, 3, H, W]. Built only from operators OpenCV's
dnn module reads: the [0, 1] clamp of the confidence is 1 - Relu(1 - k w)
rather than Clip, and the mask is repeated to three channels rather than
broadcast."""
import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
# A cell counts as fully known from this share of known pixels on.
CONFIDENCE_GAIN = 4.0
EPSILON = 1e-6


def build(side):
    if side < 1 or side & (side - 1):
        raise ValueError("the side must be a power of two")
    nodes, initializers = [], []

    def constant(name, values):
        initializers.append(numpy_helper.from_array(np.asarray(values, dtype=np.float32), name))
        return name

    def node(op, inputs, name, **attributes):
        nodes.append(helper.make_node(op, inputs, [name], name=name, **attributes))
        return name

    one, minus_one = constant("one", [1.0]), constant("minus_one", [-1.0])
    gain, epsilon = constant("gain", [CONFIDENCE_GAIN]), constant("epsilon", [EPSILON])
    doubling = constant("doubling", [1, 1, 2, 2])

    mask3 = node("Concat", ["mask", "mask", "mask"], "mask3", axis=1)
    known = node("Add", [node("Mul", [mask3, minus_one], "mask3_negated"), one], "known0")
    premultiplied = node("Mul", ["image", known], "premultiplied0")

    # Pull: level l holds the known-weighted sums a_l and the known shares w_l.
    levels = []
    sums, shares, level_side = premultiplied, known, side
    while level_side > 1:
        index = len(levels) + 1
        sums = node("AveragePool", [sums], f"sums{index}", kernel_shape=[2, 2], strides=[2, 2])
        shares = node("AveragePool", [shares], f"known{index}", kernel_shape=[2, 2], strides=[2, 2])
        levels.append((sums, shares))
        level_side //= 2

    # Push, from the coarsest level up to level 1.
    filled = None
    for index in range(len(levels), 0, -1):
        sums, shares = levels[index - 1]
        mean = node("Div", [sums, node("Add", [shares, epsilon], f"guarded{index}")], f"mean{index}")
        if filled is None:
            filled = mean
            continue
        upsampled = node("Resize", [filled, "", doubling], f"upsampled{index}", mode="linear",
                         coordinate_transformation_mode="half_pixel")
        doubt = node("Relu", [node("Add", [node("Mul", [node("Mul", [shares, gain], f"scaled{index}"), minus_one],
                                                    f"scaled_negated{index}"), one], f"doubt_raw{index}")],
                     f"doubt{index}")  # 1 - min(gain * w, 1)
        trusted = node("Mul", [node("Sub", [mean, upsampled], f"difference{index}"),
                               node("Add", [node("Mul", [doubt, minus_one], f"doubt_negated{index}"), one],
                                    f"confidence{index}")], f"trusted{index}")
        filled = node("Add", [upsampled, trusted], f"filled{index}")
    if filled is None:  # a 1 x 1 image: nothing to fill from
        filled = node("Mul", ["image", constant("zero", [0.0])], "nothing")
    else:
        filled = node("Resize", [filled, "", doubling], "upsampled0", mode="linear",
                      coordinate_transformation_mode="half_pixel")
    node("Add", [premultiplied, node("Mul", [filled, mask3], "fill")], "output")

    graph = helper.make_graph(
        nodes, "erase",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side]),
         helper.make_tensor_value_info("mask", TensorProto.FLOAT, [1, 1, side, side])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, side, side])],
        initializers)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="ostrani")
