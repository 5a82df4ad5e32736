#pragma once

#include "model/values/FileVersion.h"
#include "workspace/TrashRecord.h"

#include <QString>

#include <optional>
#include <variant>

// The outcome of one file of a trash or restore run, or the run's end.
struct FileOpEvent
{
    // The file is now in the trash.
    struct Trashed
    {
        TrashRecord record;
        friend bool operator==(const Trashed &, const Trashed &) = default;
    };
    // The record's file is back at its place; `version` is the file's
    // version there, read after the move (none when it could not be read).
    struct Restored
    {
        TrashRecord record;
        std::optional<FileVersion> version;
        friend bool operator==(const Restored &, const Restored &) = default;
    };
    // The file stayed where it was; `message` is for the user.
    struct Failed
    {
        QString assetID;
        QString message;
        friend bool operator==(const Failed &, const Failed &) = default;
    };
    // The run ended; `cancelled` when it stopped because it was cancelled.
    struct Finished
    {
        bool cancelled = false;
        friend bool operator==(const Finished &, const Finished &) = default;
    };

    std::variant<Trashed, Restored, Failed, Finished> value;

    template<typename Case>
    const Case *as() const
    {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const FileOpEvent &, const FileOpEvent &) = default;
};
