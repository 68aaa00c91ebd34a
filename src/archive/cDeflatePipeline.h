#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velquin {

// Deflates streams (an archive's files, one after another) on worker threads.
// The caller pushes each stream's data in chunks, in order, and takes the
// compressed chunks back in the same order. A stream of one chunk is deflated
// in one go, exactly as a single-threaded deflate of it would be; a longer one
// is cut into chunks, each primed with the 32 KiB before it and ended with a
// sync flush, the last with the end of the stream, so their concatenation is
// one valid raw deflate stream (as pigz makes them). The CRC of each chunk's
// data comes back with it. Pushing and taking are for one thread only.
class cDeflatePipeline {
public:
    struct Chunk {
        int stream = 0;
        bool last = false;
        QByteArray input;
        QByteArray dictionary; // the stream's 32 KiB before this chunk
        qint64 inputBytes = 0;
        // Filled by a worker.
        QByteArray output;
        quint32 crc = 0;
        bool failed = false;
        bool done = false;
        // The part of the output the taker has had.
        qint64 taken = 0;
    };

    // `level` is zlib's 1-9; at most `inFlight` chunks are held at a time.
    cDeflatePipeline(int level, int threads, int inFlight);
    ~cDeflatePipeline();
    cDeflatePipeline(const cDeflatePipeline&) = delete;
    cDeflatePipeline& operator=(const cDeflatePipeline&) = delete;

    // Whether another chunk may be pushed now.
    bool hasRoom() const { return int(m_chunks.size()) < m_inFlight; }
    // Queues the next chunk of `stream`; a stream's chunks follow each other
    // and its last one says so.
    void push(int stream, QByteArray data, bool last);
    // The oldest chunk not yet popped once a worker has finished it, else null.
    Chunk* front();
    // Waits up to `ms` for the oldest chunk to be finished.
    void waitFront(int ms);
    void pop();
    bool empty() const { return m_chunks.empty(); }

private:
    void work();

    int m_level;
    int m_inFlight;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // a chunk to do, or stop
    std::condition_variable m_finished; // a chunk done
    std::deque<std::unique_ptr<Chunk>> m_chunks; // in push order, popped by the taker
    std::deque<Chunk*> m_todo;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
    // The taker's own: the previous chunk's stream and whether it ended.
    int m_lastStream = -1;
    bool m_lastEnded = true;
    QByteArray m_tail;
};

} // namespace velquin
