#pragma once

#include "model/errors/LocalizedError.h"

#include <QString>

// The failures of the model components: a value without payload.
class AIModelError : public LocalizedError
{
public:
    enum class Kind { unavailable, invalidDownload, invalidModel, imageTooLarge };

    AIModelError(Kind kind) : m_kind(kind) {}

    static AIModelError unavailable() { return Kind::unavailable; }
    static AIModelError invalidDownload() { return Kind::invalidDownload; }
    static AIModelError invalidModel() { return Kind::invalidModel; }
    static AIModelError imageTooLarge() { return Kind::imageTooLarge; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const AIModelError &a, const AIModelError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A catalog document that is not well-formed JSON or whose fields have the
// wrong keys or types: kept apart from AIModelError::unavailable, which
// stands for a readable catalog that breaks a rule.
class AIModelCatalogDecodingError : public LocalizedError
{
public:
    explicit AIModelCatalogDecodingError(QString detail) : m_detail(std::move(detail)) {}
    const QString &detail() const { return m_detail; }
    QString localizedDescription() const override;

private:
    QString m_detail;
};

// An answer of the model download host or a transport failure (time-out,
// lost connection), as the network layer reported it.
class AIModelTransferError : public LocalizedError
{
public:
    enum class Kind { fileDoesNotExist, badServerResponse, transport };

    AIModelTransferError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    Kind m_kind;
    QString m_detail;
};
