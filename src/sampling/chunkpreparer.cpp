#include "chunkpreparer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

ChunkPreparer::ChunkPreparer()
    : m_thread([this] { run(); })
{
}

ChunkPreparer::~ChunkPreparer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_one();
    m_thread.join();
}

ChunkPreparer::Chunk ChunkPreparer::allocate(std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) / page * page;
    // Populated in one call: the system provides every page at once, faster than one fault
    // per page on first write.
    void *memory = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // A virtual machine may map a page for the process only when the process first writes
    // to it, populated or not (about 8 us a page here, 0.25 ms for an append that reaches a
    // new page in 32 columns at once): one write per page here makes that happen now.
    volatile unsigned char *pages = static_cast<unsigned char *>(memory);
    for (std::size_t at = 0; at < length; at += page)
        pages[at] = 0;
    return Chunk(static_cast<unsigned char *>(memory),
                 [length](unsigned char *chunk) { munmap(chunk, length); });
}

void ChunkPreparer::request(std::vector<std::size_t> bytes, std::size_t directoryCapacity)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = std::move(bytes);
        m_directoryCapacity = directoryCapacity;
        m_making = true;
    }
    m_requested = true;
    m_work.notify_one();
}

std::vector<ChunkPreparer::Chunk> ChunkPreparer::take()
{
    if (!m_requested)
        return {};
    m_requested = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_made.wait(lock, [this] { return !m_making; });
    return std::move(m_ready);
}

void ChunkPreparer::dispose(std::vector<Chunk> chunks)
{
    if (chunks.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Chunk &chunk : chunks)
            m_disposal.push_back(std::move(chunk));
    }
    m_work.notify_one();
}

void ChunkPreparer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || m_making || !m_disposal.empty(); });
        if (m_stop)
            return;
        if (!m_disposal.empty()) {
            std::vector<Chunk> disposal;
            disposal.swap(m_disposal);
            lock.unlock();
            disposal.clear();
            lock.lock();
            continue;
        }
        const std::vector<std::size_t> sizes = m_request;
        const std::size_t directoryCapacity = m_directoryCapacity;
        lock.unlock();
        std::vector<Chunk> made;
        std::vector<std::vector<Chunk>> directories;
        try {
            made.reserve(sizes.size());
            for (std::size_t bytes : sizes)
                made.push_back(allocate(bytes));
            if (directoryCapacity > 0) {
                directories.resize(sizes.size());
                // Filled and emptied: the memory stays, written once.
                for (std::vector<Chunk> &directory : directories) {
                    directory.resize(directoryCapacity);
                    directory.clear();
                }
            }
        } catch (const std::bad_alloc &) {
            // The writer makes the chunks itself, or finds that it cannot.
            made.clear();
            directories.clear();
        }
        lock.lock();
        m_ready = std::move(made);
        m_directories = std::move(directories);
        m_making = false;
        m_made.notify_one();
    }
}
