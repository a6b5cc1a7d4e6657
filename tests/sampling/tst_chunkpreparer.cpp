#include "pagefaults.h"
#include "sampling/chunkpreparer.h"

#include <QtTest>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

size_t pageBytes()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// Pages of [data, data + bytes) the system does not hold in memory.
int absentPages(const unsigned char *data, size_t bytes)
{
    const size_t pages = (bytes + pageBytes() - 1) / pageBytes();
    std::vector<unsigned char> present(pages);
    if (mincore(const_cast<unsigned char *>(data), bytes, present.data()) != 0)
        return -1;
    int absent = 0;
    for (unsigned char page : present)
        absent += (page & 1) ? 0 : 1;
    return absent;
}

} // namespace

class TestChunkPreparer : public QObject
{
    Q_OBJECT

private slots:
    void allocatedChunksNeverFault_data();
    void allocatedChunksNeverFault();
    void takeHandsOverTheRequestedChunks();
    void directoriesGrowWithoutFaults();
    void disposedChunksAreFreedOnTheHelper();
};

void TestChunkPreparer::allocatedChunksNeverFault_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("one page") << qint64(pageBytes());
    QTest::newRow("a chunk of floats") << qint64(65536 * 4);
    QTest::newRow("a chunk of times") << qint64(65536 * 8);
    // Rounded up to whole pages: the last bytes are as present as the first.
    QTest::newRow("part of a page") << qint64(3 * pageBytes() + 10);
}

// A chunk comes with all its pages: writing every page of it takes no page fault in the
// writer. Memory from new[] (or mapped without populating it) faults once per page here.
void TestChunkPreparer::allocatedChunksNeverFault()
{
    QFETCH(qint64, bytes);
    const ChunkPreparer::Chunk chunk = ChunkPreparer::allocate(size_t(bytes));
    QVERIFY(chunk);
    QCOMPARE(absentPages(chunk.get(), size_t(bytes)), 0);
    const long before = threadPageFaults();
    for (qint64 at = 0; at < bytes; at += qint64(pageBytes()))
        chunk[size_t(at)] = static_cast<unsigned char>(at / qint64(pageBytes()));
    chunk[size_t(bytes - 1)] = 0xa5;
    const long faults = threadPageFaults() - before;
    if (FaultsAreOwn)
        QCOMPARE(faults, 0L);
    QCOMPARE(chunk[size_t(bytes - 1)], static_cast<unsigned char>(0xa5));
}

// The helper makes the chunks of a request in its order, all present; take() waits for them
// when asked at once, and a second request after the take is served as well.
void TestChunkPreparer::takeHandsOverTheRequestedChunks()
{
    ChunkPreparer preparer;
    QVERIFY(!preparer.requested());
    QVERIFY(preparer.take().empty());
    const std::vector<size_t> sizes = {65536 * 8, 65536 * 4, 65536 * 2, 65536};
    for (int round = 0; round < 2; ++round) {
        preparer.request(sizes);
        QVERIFY(preparer.requested());
        const std::vector<ChunkPreparer::Chunk> chunks = preparer.take();
        QVERIFY(!preparer.requested());
        QCOMPARE(chunks.size(), sizes.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            QVERIFY(chunks[i]);
            QCOMPARE(absentPages(chunks[i].get(), sizes[i]), 0);
            for (size_t j = 0; j < i; ++j)
                QVERIFY(chunks[i] != chunks[j]);
        }
    }
}

// A request for directories brings one per chunk, empty, that takes the asked number of
// chunks without growing and without a page fault: the helper has written its memory. A
// directory only reserved (1 MB here) faults in page by page as chunks are added.
void TestChunkPreparer::directoriesGrowWithoutFaults()
{
    ChunkPreparer preparer;
    const size_t capacity = 65536;
    preparer.request({pageBytes(), pageBytes()}, capacity);
    QCOMPARE(preparer.take().size(), size_t(2));
    std::vector<std::vector<ChunkPreparer::Chunk>> directories = preparer.takeDirectories();
    QCOMPARE(directories.size(), size_t(2));
    const ChunkPreparer::Chunk chunk = ChunkPreparer::allocate(pageBytes());
    const long before = threadPageFaults();
    for (std::vector<ChunkPreparer::Chunk> &directory : directories) {
        QVERIFY(directory.empty());
        QVERIFY(directory.capacity() >= capacity);
        const ChunkPreparer::Chunk *storage = directory.data();
        for (size_t i = 0; i < capacity; ++i)
            directory.push_back(chunk);
        QCOMPARE(directory.data(), storage);
    }
    const long faults = threadPageFaults() - before;
    if (FaultsAreOwn)
        QCOMPARE(faults, 0L);
    // Without directories asked for, none come.
    preparer.request({pageBytes()});
    QCOMPARE(preparer.take().size(), size_t(1));
    QVERIFY(preparer.takeDirectories().empty());
}

// Chunks the writer gives up are freed on the helper thread, not on the writer's; a chunk a
// reader still holds a share in is freed by the reader's release, after the helper is done.
void TestChunkPreparer::disposedChunksAreFreedOnTheHelper()
{
    std::atomic<std::thread::id> freedBy[2] {};
    std::atomic<int> freed {0};
    auto chunk = [&](int n) {
        return ChunkPreparer::Chunk(new unsigned char[16], [&, n](unsigned char *data) {
            freedBy[n] = std::this_thread::get_id();
            delete[] data;
            ++freed;
        });
    };
    ChunkPreparer preparer;
    ChunkPreparer::Chunk held = chunk(1);
    std::vector<ChunkPreparer::Chunk> dropped = {chunk(0), held};
    preparer.dispose(std::move(dropped));
    // The helper handles what was given up before it makes the next request.
    preparer.request({pageBytes()});
    QCOMPARE(preparer.take().size(), size_t(1));
    QCOMPARE(freed.load(), 1);
    QVERIFY(freedBy[0].load() != std::this_thread::get_id());
    QVERIFY(freedBy[0].load() != std::thread::id());
    held.reset();
    QCOMPARE(freed.load(), 2);
    QCOMPARE(freedBy[1].load(), std::this_thread::get_id());
}

QTEST_GUILESS_MAIN(TestChunkPreparer)
#include "tst_chunkpreparer.moc"
