#pragma once

#include <QString>

// Prepares an unpacked model package for loading: reads
// "<package>/model.onnx", requires a graph with inputs and outputs, widens
// half-precision weights (initializers, Constant values) and Cast targets to
// 32-bit floats, which the inference runtime refuses in half precision, and
// writes the result as "<compiledModel>/model.onnx" (creating that folder).
// A model with nothing in half precision is checked without reading its
// weights and moved there as it is (the package loses its file); one that
// needs widening streams through small buffers into the new file. Throws
// AIModelError::invalidModel for a package without a readable, well-formed
// model, and FileSystemError when the result cannot be written.
void compileModel(const QString &package, const QString &compiledModel);

// The file inside a compiled model folder whose presence (not empty) makes
// the folder complete.
inline QString compiledModelFileName() { return QStringLiteral("model.onnx"); }
