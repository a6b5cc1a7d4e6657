#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Makes a capture store's next chunks on a thread of its own, ahead of the writer's need, and
// frees there the chunks the writer drops, so that an append neither waits for the system to
// map and fault in a chunk set nor to take one back. On a 2-core virtual machine, a chunk set
// of 32 float channels (8.5 MB) took 20-50 ms to make with its pages and 0.5 ms to unmap; one
// page faulted in by the writer took up to a millisecond now and then.
//
// One writer thread asks for a chunk set, takes it and hands chunks back; the helper thread
// does the work in between.
class ChunkPreparer
{
public:
    using Chunk = std::shared_ptr<unsigned char[]>;

    ChunkPreparer();
    // Waits for the chunk being made, if any, and frees everything held.
    ~ChunkPreparer();
    ChunkPreparer(const ChunkPreparer &) = delete;
    ChunkPreparer &operator=(const ChunkPreparer &) = delete;

    // A chunk of at least bytes bytes, mapped from the system with all its pages present and
    // written once, so that no write to it faults. Throws std::bad_alloc when the system has
    // no memory left.
    static Chunk allocate(std::size_t bytes);

    // Writer: asks for one chunk per entry of bytes, made on the helper thread, and, when
    // directoryCapacity is not 0, one empty chunk directory per entry that holds that many
    // chunks without growing, its memory written once. A request must be taken before the
    // next one.
    void request(std::vector<std::size_t> bytes, std::size_t directoryCapacity = 0);
    // Writer: a request waits to be taken.
    bool requested() const { return m_requested; }
    // Writer: the chunks of the request in its order, waiting for them if the helper is not
    // done yet; empty without a request or when the system had no memory for them.
    std::vector<Chunk> take();
    // Writer: after take(), the directories of the request (none if it asked for none).
    std::vector<std::vector<Chunk>> takeDirectories() { return std::move(m_directories); }
    // Writer: gives up its shares in chunks on the helper thread: those no reader holds any
    // more are freed there.
    void dispose(std::vector<Chunk> chunks);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_work; // the helper waits for a request, a disposal or the stop
    std::condition_variable m_made; // the writer waits for the chunks of its request
    // Guarded by m_mutex:
    std::vector<std::size_t> m_request; // sizes still to be made
    std::size_t m_directoryCapacity = 0;
    bool m_making = false; // a request is not made yet
    std::vector<Chunk> m_ready;
    std::vector<std::vector<Chunk>> m_directories; // guarded until the writer takes them
    std::vector<Chunk> m_disposal;
    bool m_stop = false;

    bool m_requested = false; // writer's own
    std::thread m_thread;
};
