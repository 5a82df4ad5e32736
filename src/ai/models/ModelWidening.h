#pragma once

#include <QString>

#include <cstdint>

// Rewrites the serialised model in the open file `source` (`size` bytes) into
// the empty open file `target`, widening to 32-bit floats what the inference
// runtime refuses in half precision: the graphs' initializers, Constant
// values, the value types of both and Cast targets, in subgraphs too.
// Everything else is copied byte for byte. The model streams through a few
// small buffers, so memory does not grow with its size. Throws
// AIModelError::invalidModel for a model that is not well-formed (a tensor
// stored elsewhere included) and FileSystemError naming `targetPath` when the
// result cannot be written.
void widenModelFile(int source, int64_t size, int target, const QString &targetPath);
