#pragma once

#include "text/TextBlock.h"
#include "workspace/LiveTextCanvas.h"
#include "workspace/WorkspaceStore.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>

// A recognizer whose answers the test scripts: a text, blocks or an error,
// given at once or, while latched, only once released.
class FakeRecognizer
{
public:
    QString text;
    std::vector<TextBlock> blocks;
    std::exception_ptr error;

    void latch()
    {
        m_state->latch = std::make_shared<QPromise<void>>();
        m_state->latch->start();
    }
    void release()
    {
        if (const auto latch = std::exchange(m_state->latch, nullptr))
            latch->finish();
    }
    int calls() const { return m_state->calls; }

    // Installs this recognizer into `services`; the test keeps the recognizer
    // alive as long as the store.
    void install(WorkspaceStoreServices &services)
    {
        services.isTextRecognitionAvailable = [] { return true; };
        services.recognizeText = [this](QImage, CancellationToken token) { return answerText(this, token); };
        services.recognizeTextBlocks = [this](QImage, CancellationToken token) { return answerBlocks(this, token); };
    }

private:
    struct State
    {
        int calls = 0;
        std::shared_ptr<QPromise<void>> latch;
    };

    static QCoro::Task<> wait(FakeRecognizer *self, CancellationToken token)
    {
        ++self->m_state->calls;
        if (const auto latch = self->m_state->latch) {
            QFuture<void> released = latch->future();
            co_await released;
        }
        token.throwIfCancelled();
        if (self->error)
            std::rethrow_exception(self->error);
    }
    static QCoro::Task<QString> answerText(FakeRecognizer *self, CancellationToken token)
    {
        co_await wait(self, token);
        // A copy: g++ 12 moves from a member named in co_return.
        QString text = self->text;
        co_return text;
    }
    static QCoro::Task<std::vector<TextBlock>> answerBlocks(FakeRecognizer *self, CancellationToken token)
    {
        co_await wait(self, token);
        std::vector<TextBlock> blocks = self->blocks;
        co_return blocks;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The canvas state as the text commands see it, scripted.
class FakeLiveTextCanvas final : public LiveTextCanvas
{
public:
    bool available = true;
    bool active = false;
    QString selection;
    std::optional<bool> hasText;
    std::function<void()> onNoText;
    int toggles = 0;

    bool isAvailable() const override { return available; }
    bool isLiveTextActive() const override { return active; }
    void toggleLiveText() override
    {
        ++toggles;
        active = !active;
    }
    void setOnNoText(std::function<void()> handler) override { onNoText = std::move(handler); }
    QString selectedText() const override { return selection; }
    std::optional<bool> displayedImageHasText(const ImageAsset &, const EditRecipe &) const override
    {
        return hasText;
    }
    QCoro::Task<std::optional<bool>> hasRecognizedText(ImageAsset, EditRecipe) override { co_return hasText; }
};
