#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core/mat.hpp>
#include <opencv2/dnn/dnn.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A model file that could not be read or that the inference runtime refuses;
// `what()` carries the reader's or the runtime's own message.
class ModelLoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One ONNX model on OpenCV's network module: its declared signature, read from
// the graph itself, and runs that set named inputs and read named outputs.
// Not thread-safe: one run at a time.
class OnnxNetwork
{
public:
    // A declared graph input (initializers excluded) or output.
    struct Tensor
    {
        // Element types of the declaration (ONNX's own numbers).
        static constexpr int float32 = 1;
        static constexpr int float16 = 10;

        std::string name;
        int elementType = 0;
        // One entry per dimension; -1 for a dimension that is not a fixed
        // positive number (symbolic or missing). Empty when no shape is
        // declared.
        std::vector<int64_t> dims;

        bool hasShape(std::initializer_list<int64_t> shape) const
        {
            return dims == std::vector<int64_t>(shape);
        }
        // Four fixed dimensions of the form [1, channels, height, width].
        bool isImage(int channels) const
        {
            return dims.size() == 4 && dims[0] == 1 && dims[1] == channels && dims[2] > 0 && dims[3] > 0;
        }
    };

    // Reads the model at `path` (a file). Throws ModelLoadError when the file
    // cannot be read, is not an ONNX graph or is refused by the runtime.
    explicit OnnxNetwork(const QString &path);
    // The same from the model's bytes.
    explicit OnnxNetwork(const QByteArray &bytes);

    const std::vector<Tensor> &inputs() const { return m_inputs; }
    const std::vector<Tensor> &outputs() const { return m_outputs; }
    // The declared input or output of that name; null when there is none.
    const Tensor *input(const std::string &name) const;
    const Tensor *output(const std::string &name) const;

    // Sets each named input (4-D float blobs) and returns the named outputs,
    // in that order, as 32-bit float arrays, whatever their declared type. A
    // result may share the network's memory: it holds until the next run.
    // Throws RenderError::failed when memory runs out, and the runtime's own
    // cv::Exception for any other failure.
    std::vector<cv::Mat> run(const std::vector<std::pair<std::string, cv::Mat>> &inputs,
                             const std::vector<std::string> &outputs);

private:
    void load(const QByteArray &bytes);

    std::vector<Tensor> m_inputs;
    std::vector<Tensor> m_outputs;
    cv::dnn::Net m_net;
};
