/*
 * Builds a tiny ONNX model, packs it into an archive and derives the catalog entry that matches
 * that archive. The entry is computed from the archive's final bytes, so an archive changed
 * afterwards needs a new entry from entryFor, unless a mismatch is what the test wants.
 */
#include "ModelFixtures.h"

#include <QCryptographicHash>

#include <onnx/onnx_pb.h>

#include <cstring>

QByteArray halfPrecisionModel(float weight)
{
    onnx::ModelProto model;
    model.set_ir_version(7);
    model.add_opset_import()->set_version(13);
    onnx::GraphProto *graph = model.mutable_graph();
    graph->set_name("scale");
    // Both ends are declared as 32-bit floats of shape {1}; only the weight is in half precision.
    for (const char *name : {"x", "y"}) {
        onnx::ValueInfoProto *value = std::strcmp(name, "x") == 0 ? graph->add_input() : graph->add_output();
        value->set_name(name);
        auto *tensor = value->mutable_type()->mutable_tensor_type();
        tensor->set_elem_type(onnx::TensorProto::FLOAT);
        tensor->mutable_shape()->add_dim()->set_dim_value(1);
    }
    onnx::TensorProto *w = graph->add_initializer();
    w->set_name("w");
    w->set_data_type(onnx::TensorProto::FLOAT16);
    w->add_dims(1);
    // 1.5 in half precision is 0x3E00; other weights are only used as 1.5.
    const uint16_t bits = weight == 1.5f ? 0x3E00 : 0x3C00;
    // ONNX raw data is little-endian, so the low byte goes first: 0x3E00 is stored as 00 3E. The
    // brace list keeps the zero byte, which a C string would end at.
    w->set_raw_data(std::string{char(bits & 0xFF), char(bits >> 8)});
    onnx::NodeProto *node = graph->add_node();
    node->set_op_type("Mul");
    node->add_input("x");
    node->add_input("w");
    node->add_output("y");
    std::string bytes;
    model.SerializeToString(&bytes);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

AIModelResource entryFor(const ZipArchive &archive, LocalAIModel model, const QString &version, const QString &packageName)
{
    const QByteArray bytes = archive.bytes();
    AIModelResource entry;
    entry.id = model;
    entry.version = version;
    entry.packageName = packageName;
    entry.bytes = bytes.size();
    // A declared size wins over the real one: an entry declaring 7 for 6 bytes of data counts as
    // 7.
    for (const ZipEntry &item : archive.entries)
        entry.unpackedBytes += item.declaredSize.value_or(uint32_t(item.data.size()));
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Asked for last, when the other fields are already filled in.
    entry.objectKey = entry.expectedObjectKey();
    return entry;
}

ModelArchiveFixture modelArchive(LocalAIModel model, const QString &version, const QByteArray &onnx)
{
    ModelArchiveFixture fixture;
    // The folder name has to equal the default packageName of entryFor, which is used below.
    fixture.archive.entries = {zipFolder("Pkg.mlpackage/"), zipFile("Pkg.mlpackage/model.onnx", onnx),
                               zipFile("Pkg.mlpackage/Manifest.json", "{}")};
    fixture.entry = entryFor(fixture.archive, model, version);
    return fixture;
}
