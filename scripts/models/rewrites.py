"""Exact rewrites of ONNX graphs that lower the peak memory of a forward pass
in OpenCV's dnn module without changing what the graph computes.

fold_upsampling_into_convolution: a nearest upsampling by an integer factor s
followed by a 3 x 3 convolution (stride 1, padding 1) becomes one 3 x 3
convolution at the low resolution with s * s times the outputs and a
DepthToSpace in CRD mode, so the upsampled tensor is never made.

split_concatenation_convolution: a 1 x 1 convolution over a channel
concatenation becomes one partial 1 x 1 convolution per concatenated input,
summed as each input becomes available, so the concatenation is never made.

Both return how many places they rewrote and leave the graph sorted.
"""
import numpy as np
from onnx import helper, numpy_helper, shape_inference


def _attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _initializers(graph):
    return {t.name: t for t in graph.initializer}


def _consumers(graph, name):
    return [n for n in graph.node if name in n.input]


def _is_graph_output(graph, name):
    return any(o.name == name for o in graph.output)


def _constant_array(graph, name):
    tensor = _initializers(graph).get(name)
    if tensor is not None:
        return numpy_helper.to_array(tensor)
    for node in graph.node:
        if node.op_type == "Constant" and node.output[0] == name:
            return numpy_helper.to_array(_attributes(node)["value"])
    return None


def _nearest_factor(graph, node):
    """The integer factor of a nearest upsampling of the two spatial axes
    (N and C unchanged, floor rounding of asymmetric coordinates), or None."""
    if node.op_type != "Resize":
        return None
    attributes = _attributes(node)
    if attributes.get("mode", b"nearest") != b"nearest":
        return None
    if attributes.get("coordinate_transformation_mode", b"half_pixel") != b"asymmetric":
        return None
    if attributes.get("nearest_mode", b"round_prefer_floor") != b"floor":
        return None
    if len(node.input) < 3 or not node.input[2]:
        return None
    scales = _constant_array(graph, node.input[2])
    if scales is None or scales.shape != (4,) or scales[0] != 1 or scales[1] != 1 or scales[2] != scales[3]:
        return None
    factor = int(scales[2])
    return factor if factor == scales[2] and factor >= 2 else None


def _is_same_3x3(attributes):
    return (list(attributes.get("kernel_shape", [3, 3])) == [3, 3]
            and list(attributes.get("pads", [0, 0, 0, 0])) == [1, 1, 1, 1]
            and list(attributes.get("strides", [1, 1])) == [1, 1]
            and list(attributes.get("dilations", [1, 1])) == [1, 1]
            and attributes.get("group", 1) == 1 and "auto_pad" not in attributes)


def folded_kernel(weights, bias, factor):
    """The low-resolution kernel and bias of a 3 x 3 convolution (weights
    [C_out, C_in, 3, 3]) applied after a nearest upsampling by `factor`.
    Output channel c * factor^2 + a * factor + b is the sub-pixel (a, b) of
    channel c, the order DepthToSpace's CRD mode reads."""
    outputs, inputs = weights.shape[0], weights.shape[1]
    folded = np.zeros((outputs, factor, factor, inputs, 3, 3), dtype=np.float64)
    for a in range(factor):
        for b in range(factor):
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    # The high-resolution tap (factor*i + a + dy) reads the
                    # low-resolution row i + floor((a + dy) / factor).
                    row = (a + dy) // factor + 1
                    column = (b + dx) // factor + 1
                    folded[:, a, b, :, row, column] += weights[:, :, dy + 1, dx + 1]
    folded = folded.reshape(outputs * factor * factor, inputs, 3, 3).astype(weights.dtype)
    return folded, np.repeat(bias, factor * factor).astype(bias.dtype)


def remove_unused(graph):
    """Drops nodes and initializers nothing reads any more."""
    changed = True
    while changed:
        changed = False
        used = {name for node in graph.node for name in node.input} | {o.name for o in graph.output}
        for node in list(graph.node):
            if not any(output in used for output in node.output):
                graph.node.remove(node)
                changed = True
    used = {name for node in graph.node for name in node.input} | {o.name for o in graph.output}
    for tensor in list(graph.initializer):
        if tensor.name not in used:
            graph.initializer.remove(tensor)


def sort_topologically(graph):
    """Reorders the nodes so that each comes after the producers of its inputs,
    keeping the given order wherever it already allows."""
    available = {i.name for i in graph.input} | {t.name for t in graph.initializer} | {""}
    pending = list(graph.node)
    ordered = []
    while pending:
        for index, node in enumerate(pending):
            if all(name in available for name in node.input):
                ordered.append(node)
                available.update(node.output)
                del pending[index]
                break
        else:
            raise ValueError("the graph has a cycle or an input nobody produces")
    del graph.node[:]
    graph.node.extend(ordered)


def fold_upsampling_into_convolution(model):
    graph = model.graph
    count = 0
    for resize in list(graph.node):
        factor = _nearest_factor(graph, resize)
        if factor is None or _is_graph_output(graph, resize.output[0]):
            continue
        consumers = _consumers(graph, resize.output[0])
        if len(consumers) != 1 or consumers[0].op_type != "Conv":
            continue
        conv = consumers[0]
        if conv.input[0] != resize.output[0] or not _is_same_3x3(_attributes(conv)):
            continue
        weights = _constant_array(graph, conv.input[1])
        if weights is None or weights.shape[2:] != (3, 3):
            continue
        bias = _constant_array(graph, conv.input[2]) if len(conv.input) > 2 and conv.input[2] else None
        if bias is None:
            bias = np.zeros(weights.shape[0], dtype=weights.dtype)
        kernel, folded_bias = folded_kernel(weights, bias, factor)
        prefix = conv.name or conv.output[0]
        kernel_name, bias_name, low = prefix + "_folded_kernel", prefix + "_folded_bias", prefix + "_subpixels"
        graph.initializer.extend([numpy_helper.from_array(kernel, kernel_name),
                                  numpy_helper.from_array(folded_bias, bias_name)])
        position = list(graph.node).index(conv)
        graph.node.remove(conv)
        graph.node.insert(position, helper.make_node(
            "DepthToSpace", [low], [conv.output[0]], name=prefix + "_shuffle", blocksize=factor, mode="CRD"))
        graph.node.insert(position, helper.make_node(
            "Conv", [resize.input[0], kernel_name, bias_name], [low], name=prefix + "_folded",
            kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[1, 1]))
        count += 1
    remove_unused(graph)
    sort_topologically(graph)
    return count


def _channel_counts(model):
    """The channel count of every value with an inferred shape of rank 4."""
    inferred = shape_inference.infer_shapes(model)
    counts = {}
    for value in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = value.type.tensor_type.shape.dim
        if len(dims) == 4 and dims[1].HasField("dim_value"):
            counts[value.name] = dims[1].dim_value
    return counts


def split_concatenation_convolution(model, concatenation=None):
    """Splits every 1 x 1 convolution over a concatenation, or only the one
    over the concatenation whose output is named `concatenation`."""
    graph = model.graph
    count = 0
    for concat in list(graph.node):
        if concatenation is not None and concat.output[0] != concatenation:
            continue
        if concat.op_type != "Concat" or _attributes(concat).get("axis") != 1 or len(concat.input) < 2:
            continue
        if _is_graph_output(graph, concat.output[0]):
            continue
        consumers = _consumers(graph, concat.output[0])
        if len(consumers) != 1 or consumers[0].op_type != "Conv":
            continue
        conv = consumers[0]
        attributes = _attributes(conv)
        weights = _constant_array(graph, conv.input[1])
        if (weights is None or weights.shape[2:] != (1, 1) or attributes.get("group", 1) != 1
                or any(p != 0 for p in attributes.get("pads", [0, 0, 0, 0]))
                or list(attributes.get("strides", [1, 1])) != [1, 1] or "auto_pad" in attributes):
            continue
        channels = _channel_counts(model)
        widths = [channels.get(name) for name in concat.input]
        if None in widths or sum(widths) != weights.shape[1]:
            continue
        bias_name = conv.input[2] if len(conv.input) > 2 else ""
        prefix = conv.name or conv.output[0]
        producers = {output: index for index, node in enumerate(graph.node) for output in node.output}
        # Partial convolutions in the order their inputs are produced, each
        # summed into the running total right away.
        order = sorted(range(len(concat.input)), key=lambda k: producers.get(concat.input[k], -1))
        offsets = np.cumsum([0] + widths)
        following = {}  # input name -> the nodes that go right after its producer
        total = None
        for step, k in enumerate(order):
            kernel_name = f"{prefix}_part{k}_kernel"
            graph.initializer.append(numpy_helper.from_array(
                np.ascontiguousarray(weights[:, offsets[k]:offsets[k + 1]]), kernel_name))
            partial = f"{prefix}_part{k}"
            inputs = [concat.input[k], kernel_name] + ([bias_name] if step == 0 and bias_name else [])
            nodes = following.setdefault(concat.input[k], [])
            nodes.append(helper.make_node("Conv", inputs, [partial], name=partial, kernel_shape=[1, 1], strides=[1, 1]))
            if total is None:
                total = partial
            else:
                summed = conv.output[0] if step == len(order) - 1 else f"{prefix}_sum{step}"
                nodes.append(helper.make_node("Add", [total, partial], [summed], name=f"{prefix}_sum{step}"))
                total = summed
        rebuilt = [node for name in concat.input if name not in producers for node in following.pop(name, [])]
        for node in graph.node:
            if node is concat or node is conv:
                continue
            rebuilt.append(node)
            for output in node.output:
                rebuilt.extend(following.pop(output, []))
        del graph.node[:]
        graph.node.extend(rebuilt)
        count += 1
    remove_unused(graph)
    sort_topologically(graph)
    return count
