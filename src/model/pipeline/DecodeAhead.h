#pragma once

#include "model/pipeline/ImagePipeline.h"
#include "model/pipeline/ThumbnailCache.h"

#include <QUrl>

#include <memory>

// One decode started before anybody asks for it: the file a launch opens is
// decoded while the program still builds its window. Decode functions made by
// serving() take its image instead of decoding that file again, waiting for
// it while it runs.
//
// A request is served when it names the same file (symbolic links resolved)
// in the same version (size, modification time, file number) as when the
// decode started, and asks for the decode's pixel size: exactly (a pipeline,
// which caches what it gets under the size it asked for), or as a maximum it
// does not exceed (a session build's preview, which may be smaller). Every
// other request, and every request once the decode failed or was cancelled,
// goes to the fallback, so that a decode ahead of a file nobody opens, or of
// one that cannot be decoded, changes nothing. The image is kept until a
// decode function that takes it has served a request.
//
// Threads: made on any thread; the decode runs on Qt's global thread pool;
// the decode functions may run on any thread and block theirs while the
// decode runs. Destroying the object cancels a decode still running without
// waiting for it; the decode functions made earlier stay usable.
class DecodeAhead
{
public:
    enum class Match {
        // The request's pixel size is the decode's.
        samePixelSize,
        // The request's pixel size is at least the decode's (a request at
        // full resolution is never served).
        withinPixelSize,
    };

    // What serving a request does with the image.
    enum class Use {
        // It stays for later requests.
        share,
        // It goes with the request; later requests go to the fallback.
        take,
    };

    // Starts decoding `url` at `pixelSize` on the longer side with `decode`.
    DecodeAhead(const QUrl &url, int pixelSize, ImagePipeline::Decode decode = ImagePipeline::defaultDecode);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    const QUrl &url() const;
    int pixelSize() const;

    // A decode function that serves the requests `match` accepts, using the
    // image as `use` says, and hands every other one to `fallback`. A request
    // cancelled while it waits throws CancelledError.
    ImagePipeline::Decode serving(ImagePipeline::Decode fallback, Match match, Use use) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
