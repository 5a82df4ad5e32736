/*
 * Runs AIModelDownload against a loopback server and checks what reaches the partial file, which
 * requests were sent and which error ended the run. The fixture describes one archive, serves it
 * under its object key and drives each download to its end while pumping Qt events. Tests steer
 * the server through its behaviour settings and prepare the partial file beforehand. The partial
 * file and the server's request list persist across the downloads of one test, so resuming is
 * tested by downloading twice and request counts add up.
 */
#include "LoopbackArchiveServer.h"

#include "ai/models/AIModelDownload.h"
#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"
#include "platform/Cancellation.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// A repeatable pattern in which neighbouring bytes differ: the first three are 0x00, 0xDD and
// 0xBB. Bytes lost or doubled where a transfer resumes therefore show up in a comparison. The
// array starts uninitialised because the loop writes every position.
QByteArray archiveBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

class AIModelDownloadTest : public testing::Test
{
protected:
    // The order matters: the hash is taken from the archive, the object key is derived from the
    // filled-in entry, and the server then offers the archive under that key. Setting the key
    // earlier would build it from empty fields.
    void SetUp() override
    {
        m_archive = archiveBytes(300'000);
        m_entry.id = LocalAIModel::erase;
        m_entry.version = "v1";
        m_entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(m_archive, QCryptographicHash::Sha256).toHex());
        m_entry.objectKey = m_entry.expectedObjectKey();
        m_entry.packageName = "Pkg.mlpackage";
        m_entry.bytes = m_archive.size();
        m_entry.unpackedBytes = 1;
        m_server.serve(m_entry.objectKey, m_archive);
        m_sources.baseUrl = m_server.baseUrl();
    }

    QString partial() const { return m_folder.filePath("erase/v1.part"); }

    // The folder does not exist at the start of a test, hence mkpath. Truncating lets a test
    // replace what an earlier download left, and the bytes are flushed when the file object goes
    // out of scope.
    void writePartial(const QByteArray &bytes)
    {
        QDir().mkpath(m_folder.filePath("erase"));
        QFile file(partial());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A missing file and an empty one both read as an empty array, so a test that expects
    // emptiness accepts either.
    QByteArray partialBytes() const
    {
        QFile file(partial());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs one download to its end; the error it ended with, if any.
    std::exception_ptr download(const std::function<void(AIModelDownload &)> &whileRunning = {})
    {
        // The mutex lets the callback report from another thread than the one running the test.
        // Counts are appended across downloads and not cleared between them.
        AIModelDownload download(m_entry, partial(), m_sources, [this](int64_t count) {
            std::lock_guard lock(m_mutex);
            m_progress.append(count);
        }, m_clock);
        QFuture<QString> future = download.run();
        // Called once run() has returned, so a test can act on a download that has been started,
        // for example to cancel it.
        if (whileRunning)
            whileRunning(download);
        // Waiting on the future directly would block this thread's event loop, and work that
        // depends on its events would stall. The loop handles events in slices of up to 5 ms and
        // gives up after 20 seconds.
        QDeadlineTimer deadline(20'000);
        while (!future.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(future.isFinished());
        try {
            // result() rethrows the error the download ended with. On success it must name the
            // partial file, and the null pointer returned below is what makes
            // EXPECT_FALSE(download()) mean "no error".
            EXPECT_EQ(future.result(), partial());
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }

    // Returns a copy of the expected error so the caller can check its kind or number. If the
    // download succeeded or failed with another exception, there is no Error to return, so the
    // function throws and ends the test.
    template<typename Error>
    Error expectFailure(std::exception_ptr error)
    {
        EXPECT_TRUE(error);
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Error &expected) {
            return expected;
        } catch (const std::exception &other) {
            ADD_FAILURE() << "other error: " << other.what();
        }
        throw std::runtime_error("no error");
    }

    QList<int64_t> progress()
    {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }

    QTemporaryDir m_folder;
    QByteArray m_archive;
    AIModelResource m_entry;
    LoopbackArchiveServer m_server;
    AIModelSources m_sources;
    ManualClock m_clock;
    std::mutex m_mutex;
    QList<int64_t> m_progress;
};

TEST_F(AIModelDownloadTest, AFreshDownloadAsksForTheWholeArchive)
{
    EXPECT_FALSE(download());
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_FALSE(m_server.requests()[0].headers.contains("range"));
    // A compressed transfer would have a different length from the archive, and byte offsets for
    // resuming would no longer match the file.
    EXPECT_EQ(m_server.requests()[0].headers.value("accept-encoding"), "identity");
    EXPECT_EQ(partialBytes(), m_archive);
    // The clock never moves: the acceptance, the first chunk and the last
    // byte are reported, nothing in between.
    const QList<int64_t> reports = progress();
    ASSERT_GE(reports.size(), 2);
    EXPECT_LE(reports.size(), 4);
    EXPECT_EQ(reports.first(), 0);
    EXPECT_EQ(reports.last(), m_entry.bytes);
}

TEST_F(AIModelDownloadTest, ACutTransferKeepsItsBytesAndTheNextOneResumes)
{
    // 40 percent of 300,000 is 120,000 bytes, so the second request must ask for "bytes=120000-".
    const qint64 cut = m_archive.size() * 40 / 100;
    m_server.behaviour.cutAfter = cut;
    const std::exception_ptr cutError = download();
    EXPECT_TRUE(cutError);
    EXPECT_EQ(partialBytes(), m_archive.left(cut));

    m_server.behaviour = {};
    EXPECT_FALSE(download());
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests()[1].headers.value("range"), "bytes=" + QByteArray::number(cut) + "-");
    EXPECT_EQ(partialBytes(), m_archive);
}

TEST_F(AIModelDownloadTest, AWholeAnswerToARangedRequestRewritesFromTheStart)
{
    // These 7 bytes do not belong to the archive. As the server ignores the range and sends
    // everything, appending would give 300,007 bytes with a wrong start; the file must be
    // overwritten.
    writePartial("garbage");
    m_server.behaviour.ignoreRange = true;
    EXPECT_FALSE(download());
    EXPECT_EQ(m_server.requests()[0].headers.value("range"), "bytes=7-");
    EXPECT_EQ(partialBytes(), m_archive);
}

TEST_F(AIModelDownloadTest, APartialFileLongerThanTheArchiveStartsOver)
{
    // With 300,004 bytes on disk for an archive of 300,000 there is nothing sensible to resume, so
    // the request carries no range.
    writePartial(m_archive + "more");
    EXPECT_FALSE(download());
    EXPECT_FALSE(m_server.requests()[0].headers.contains("range"));
    EXPECT_EQ(partialBytes(), m_archive);
}

TEST_F(AIModelDownloadTest, ACompletePartialFileMakesNoRequest)
{
    writePartial(m_archive);
    EXPECT_FALSE(download());
    EXPECT_TRUE(m_server.requests().isEmpty());
    // The full size is reported once, so a listener still sees the download reach its end although
    // nothing was transferred.
    EXPECT_EQ(progress(), QList<int64_t>{m_entry.bytes});
}

TEST_F(AIModelDownloadTest, RefusedAnswers)
{
    m_server.behaviour.omitLength = true;
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::invalidDownload());

    // The ten bytes stay through both the 404 and the 500: these answers say nothing against the
    // partial file, so a later attempt can still resume from it.
    writePartial(m_archive.left(10));
    m_server.behaviour = {};
    m_server.behaviour.status = 404;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::fileDoesNotExist);
    m_server.behaviour.status = 500;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::badServerResponse);
    EXPECT_EQ(partialBytes(), m_archive.left(10));
}

// A ranged answer that cannot continue the partial file drops it and asks
// for the whole archive once, instead of failing the same way on every retry.
TEST_F(AIModelDownloadTest, ARefusedRangedAnswerStartsOverOnce)
{
    writePartial(m_archive.left(10));
    m_server.behaviour.unknownTotal = true;
    EXPECT_FALSE(download());
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests()[0].headers.value("range"), "bytes=10-");
    EXPECT_FALSE(m_server.requests()[1].headers.contains("range"));
    EXPECT_EQ(partialBytes(), m_archive);

    // A server that refuses every answer: one more request, then the error.
    writePartial(m_archive.left(10));
    // The first half left a complete file, now cut back to ten bytes. The server's request list
    // carries on from two, so the ranged request and the single fresh one bring it to four.
    m_server.behaviour = {};
    m_server.behaviour.status = 416;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::badServerResponse);
    EXPECT_EQ(m_server.requests().size(), 4);
    EXPECT_TRUE(partialBytes().isEmpty());
}

TEST_F(AIModelDownloadTest, RedirectsAreFollowedToAcceptedAddressesAndTheLastAnswerChecked)
{
    m_server.serve("mirror/archive.zip", m_archive);
    m_server.redirect(m_entry.objectKey, m_server.baseUrl().toString().toUtf8() + "mirror/archive.zip");
    EXPECT_FALSE(download());
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests()[1].path, "/mirror/archive.zip");
    EXPECT_EQ(partialBytes(), m_archive);

    // The range goes along, and the partial answer after the redirect counts.
    writePartial(m_archive.left(1000));
    // Each redirected download costs two requests, so indexes 2 and 3 belong to this run and 3 is
    // the one that reached the mirror.
    EXPECT_FALSE(download());
    ASSERT_EQ(m_server.requests().size(), 4);
    EXPECT_EQ(m_server.requests()[3].headers.value("range"), "bytes=1000-");
    EXPECT_EQ(partialBytes(), m_archive);

    // Never to an address that is not HTTPS.
    writePartial(m_archive.left(1000));
    m_server.redirect(m_entry.objectKey, "http://example.invalid/archive.zip");
    // The refused target is never requested, so the count grows by one. Unlike a refused range, a
    // refused redirect keeps the partial file and does not start over.
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::badServerResponse);
    EXPECT_EQ(m_server.requests().size(), 5);
    EXPECT_EQ(partialBytes(), m_archive.left(1000));
}

TEST_F(AIModelDownloadTest, WithoutABaseAddressOrShippedArchiveItIsUnavailable)
{
    m_sources.baseUrl = QUrl();
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::unavailable());
    // A plain HTTP address counts the same as having none: the download fails before it sends a
    // request.
    m_sources.baseUrl = QUrl("http://example.com/");
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::unavailable());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AIModelDownloadTest, AShippedArchiveOfTheRightSizeIsCopiedInWithoutARequest)
{
    const QString shipped = m_folder.filePath("shipped/erase/v1-" + m_entry.sha256.left(16) + ".zip");
    QDir().mkpath(m_folder.filePath("shipped/erase"));
    QFile file(shipped);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte too long, 300,001 instead of 300,000. With the base address cleared as well, the
    // download has no other source to fall back on and must fail.
    file.write(m_archive + "x");
    file.close();
    m_sources.shippedFolder = m_folder.filePath("shipped");
    m_sources.baseUrl = QUrl();
    // Of the wrong size it is ignored.
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::unavailable());

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(m_archive);
    file.close();
    QFile::remove(partial());
    EXPECT_FALSE(download());
    EXPECT_EQ(partialBytes(), m_archive);
    EXPECT_TRUE(m_server.requests().isEmpty());
    // The shipped archive is copied and not moved, so it is still there for a later download.
    EXPECT_TRUE(QFile::exists(shipped));
}

TEST_F(AIModelDownloadTest, ACopyThatAKilledRunLeftIsRemoved)
{
    QDir().mkpath(m_folder.filePath("erase"));
    // A leftover copy is named after the partial file with ".copy-" and a unique ending. The
    // second file differs in its version, v2, and must survive the clean-up.
    const QString left = partial() + ".copy-2F0A4C1E-7D5B-4E8A-9C3D-1B2A3C4D5E6F";
    QFile file(left);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(m_archive.left(5000));
    file.close();
    const QString other = m_folder.filePath("erase/v2.part.copy-1");
    ASSERT_TRUE(QFile::copy(left, other));
    EXPECT_FALSE(download());
    EXPECT_FALSE(QFile::exists(left));
    // Another version's copy is not this download's to remove.
    EXPECT_TRUE(QFile::exists(other));
}

TEST_F(AIModelDownloadTest, AStalledServerTimesOutKeepingTheBytes)
{
    m_server.behaviour.holdAfter = 1000;
    m_sources.requestTimeoutMs = 1000;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::transport);
    EXPECT_EQ(partialBytes(), m_archive.left(1000));

    // The request timeout is now far longer than the test waits, so the one-second limit on the
    // whole transfer has to end it. The run resumes at byte 1000 and receives another 1000 before
    // the server holds, which makes 2000.
    m_sources.requestTimeoutMs = 60'000;
    m_sources.resourceTimeoutMs = 1000;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::transport);
    EXPECT_EQ(partialBytes(), m_archive.left(2000));
}

TEST_F(AIModelDownloadTest, AWriteErrorEndsTheTransferWithTheSystemsReason)
{
    // A partial file on a full disk: every write fails with ENOSPC.
    QDir().mkpath(m_folder.filePath("erase"));
    // /dev/full is a Linux device that accepts being opened and fails writes with ENOSPC. Through
    // the link the download meets it under the name of its own partial file.
    ASSERT_TRUE(QFile::link("/dev/full", partial()));
    EXPECT_EQ(expectFailure<FileSystemError>(download()).errorNumber(), ENOSPC);
}

TEST_F(AIModelDownloadTest, CancellingKeepsTheBytesReceived)
{
    m_server.behaviour.cutAfter = 1000;
    m_server.onRequest = [](const LoopbackArchiveServer::Request &) {};
    // Cancelling right after the start may come before or after some bytes arrive, so the size has
    // just an upper bound, set by the cut at 1000. The error must be CancelledError and not the
    // one a cut transfer gives.
    const std::exception_ptr error = download([](AIModelDownload &running) { running.cancel(); });
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    EXPECT_LE(partialBytes().size(), 1000);
}

} // namespace
