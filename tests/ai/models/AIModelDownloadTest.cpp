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

    void writePartial(const QByteArray &bytes)
    {
        QDir().mkpath(m_folder.filePath("erase"));
        QFile file(partial());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray partialBytes() const
    {
        QFile file(partial());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs one download to its end; the error it ended with, if any.
    std::exception_ptr download(const std::function<void(AIModelDownload &)> &whileRunning = {})
    {
        AIModelDownload download(m_entry, partial(), m_sources, [this](int64_t count) {
            std::lock_guard lock(m_mutex);
            m_progress.append(count);
        }, m_clock);
        QFuture<QString> future = download.run();
        if (whileRunning)
            whileRunning(download);
        QDeadlineTimer deadline(20'000);
        while (!future.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(future.isFinished());
        try {
            EXPECT_EQ(future.result(), partial());
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }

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
    writePartial("garbage");
    m_server.behaviour.ignoreRange = true;
    EXPECT_FALSE(download());
    EXPECT_EQ(m_server.requests()[0].headers.value("range"), "bytes=7-");
    EXPECT_EQ(partialBytes(), m_archive);
}

TEST_F(AIModelDownloadTest, APartialFileLongerThanTheArchiveStartsOver)
{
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
    EXPECT_EQ(progress(), QList<int64_t>{m_entry.bytes});
}

TEST_F(AIModelDownloadTest, RefusedAnswers)
{
    writePartial(m_archive.left(10));
    m_server.behaviour.contentRange = QByteArray("bytes 10-299999/*");
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::invalidDownload());
    EXPECT_EQ(partialBytes(), m_archive.left(10));

    m_server.behaviour = {};
    m_server.behaviour.omitLength = true;
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::invalidDownload());

    m_server.behaviour = {};
    m_server.behaviour.status = 404;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::fileDoesNotExist);
    m_server.behaviour.status = 416;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::badServerResponse);
    EXPECT_EQ(partialBytes(), m_archive.left(10));
}

TEST_F(AIModelDownloadTest, WithoutABaseAddressOrShippedArchiveItIsUnavailable)
{
    m_sources.baseUrl = QUrl();
    EXPECT_EQ(expectFailure<AIModelError>(download()), AIModelError::unavailable());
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
    EXPECT_TRUE(QFile::exists(shipped));
}

TEST_F(AIModelDownloadTest, AStalledServerTimesOutKeepingTheBytes)
{
    m_server.behaviour.holdAfter = 1000;
    m_sources.requestTimeoutMs = 1000;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::transport);
    EXPECT_EQ(partialBytes(), m_archive.left(1000));

    m_sources.requestTimeoutMs = 60'000;
    m_sources.resourceTimeoutMs = 1000;
    EXPECT_EQ(expectFailure<AIModelTransferError>(download()).kind(), AIModelTransferError::Kind::transport);
    EXPECT_EQ(partialBytes(), m_archive.left(2000));
}

TEST_F(AIModelDownloadTest, AWriteErrorEndsTheTransfer)
{
    // A partial file on a full disk: every write fails with ENOSPC.
    QDir().mkpath(m_folder.filePath("erase"));
    ASSERT_TRUE(QFile::link("/dev/full", partial()));
    EXPECT_EQ(expectFailure<FileSystemError>(download()).errorNumber(), EIO);
}

TEST_F(AIModelDownloadTest, CancellingKeepsTheBytesReceived)
{
    m_server.behaviour.cutAfter = 1000;
    m_server.onRequest = [](const LoopbackArchiveServer::Request &) {};
    const std::exception_ptr error = download([](AIModelDownload &running) { running.cancel(); });
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    EXPECT_LE(partialBytes().size(), 1000);
}

} // namespace
