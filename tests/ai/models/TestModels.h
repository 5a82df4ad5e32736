#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// Small ONNX models written at test time, for the model runners and the
// benchmarks' smoke runs. Each returns the serialised model.
namespace TestModels {

// Element types of a declaration (ONNX's own numbers).
enum ElementType : int { float32 = 1, int64 = 7, float16 = 10 };

struct UpscalerOptions
{
    std::vector<int64_t> inputDims = {1, 3, 522, 522};
    std::vector<int64_t> outputDims = {1, 3, 2088, 2088};
    int outputType = float32;
    // A second output beside the first.
    bool twoOutputs = false;
    // Every output element is 0 ÷ 0.
    bool notANumber = false;
    // The input's height and width are named, not fixed.
    bool dynamicSize = false;
};

// Enlarges each colour plane four times by repeating every sample.
QByteArray nearestUpscaler(const UpscalerOptions &options = {});

// "image" [1,3,h,w] and "mask" [1,1,h,w] in, "output" = image·(1 − mask) + red·mask.
// `maskHeight` and `maskWidth` default to the image's; a mask of another
// size only feeds a second output.
QByteArray redFill(int64_t height, int64_t width, int64_t maskHeight = 0, int64_t maskWidth = 0);

// A subject detector of the system model's shape: one input [1,3,1024,1024]
// holding (v − 128) ÷ 256 per channel, "output" [1,1,1024,1024] =
// sigmoid(k·(0.5 − luma)) with luma in 0…1: dark areas are the subject.
QByteArray darkSubjectDetector(float k = 20.0f);

// Writes `bytes` to `path`; false when it cannot.
bool write(const QString &path, const QByteArray &bytes);

} // namespace TestModels
