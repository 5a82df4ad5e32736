#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Reads property lists in the XML ("<plist>") and binary ("bplist00") forms.
//
// Values come back as a QVariant tree: dictionaries as QVariantMap (keys are
// texts), arrays and sets as QVariantList, strings as QString, integers as
// qint64, reals as double, Booleans as bool, dates as QDateTime (UTC) and data
// as QByteArray. Booleans, integers and reals keep distinct types.
//
// The input is treated as hostile: anything larger than maximumBytes, nested
// deeper than maximumDepth, holding more than maximumValues values in total
// (shared binary objects count at every use, so a small file cannot expand
// into a huge tree), with offsets, lengths or references outside the file, or
// with a document type that declares entities is refused as a whole. Other
// forms (old text plists, JSON) are refused too.
namespace PropertyList {

constexpr qsizetype maximumBytes = 8 * 1024 * 1024;
constexpr int maximumDepth = 64;
constexpr qsizetype maximumValues = 100000;

// The top-level value, or none when the bytes are not a property list this
// reader accepts.
std::optional<QVariant> parse(const QByteArray &bytes);

} // namespace PropertyList
