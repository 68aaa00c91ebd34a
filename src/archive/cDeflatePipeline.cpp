#include "archive/cDeflatePipeline.h"

#include <algorithm>
#include <chrono>
#include <zlib.h>

namespace velquin {

namespace {

constexpr qsizetype kWindow = 32 * 1024;

// The zip format's raw deflate, with the settings libzip's own deflate uses,
// so a one-chunk stream comes out byte for byte as it would from there.
bool deflateChunk(z_stream& z, cDeflatePipeline::Chunk& chunk)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    if (!chunk.dictionary.isEmpty()
        && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(chunk.dictionary.constData()),
                                uInt(chunk.dictionary.size()))
               != Z_OK)
        return false;
    const int flush = chunk.last ? Z_FINISH : Z_SYNC_FLUSH;
    // Room for the worst case and the flush's marker; grown should zlib want more.
    chunk.output.resize(qsizetype(deflateBound(&z, uLong(chunk.input.size()))) + 64);
    z.next_in = reinterpret_cast<Bytef*>(chunk.input.data());
    z.avail_in = uInt(chunk.input.size());
    qsizetype out = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.output.data() + out);
        z.avail_out = uInt(chunk.output.size() - out);
        const int ret = deflate(&z, flush);
        out = chunk.output.size() - qsizetype(z.avail_out);
        if (ret == Z_STREAM_ERROR)
            return false;
        if (chunk.last ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0))
            break;
        chunk.output.resize(chunk.output.size() * 2);
    }
    chunk.output.truncate(out);
    return true;
}

} // namespace

cDeflatePipeline::cDeflatePipeline(int level, int threads, int inFlight)
    : m_level(level), m_inFlight(std::max(inFlight, 1))
{
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_workers.emplace_back([this] { work(); });
}

cDeflatePipeline::~cDeflatePipeline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void cDeflatePipeline::push(int stream, QByteArray data, bool last)
{
    auto chunk = std::make_unique<Chunk>();
    chunk->stream = stream;
    chunk->last = last;
    if (stream == m_lastStream && !m_lastEnded)
        chunk->dictionary = m_tail;
    m_lastStream = stream;
    m_lastEnded = last;
    m_tail = last ? QByteArray() : QByteArray(data.constData() + std::max<qsizetype>(data.size() - kWindow, 0),
                                              std::min(data.size(), kWindow));
    chunk->inputBytes = data.size();
    chunk->input = std::move(data);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.push_back(chunk.get());
        m_chunks.push_back(std::move(chunk));
    }
    m_wake.notify_one();
}

cDeflatePipeline::Chunk* cDeflatePipeline::front()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_chunks.empty() && m_chunks.front()->done ? m_chunks.front().get() : nullptr;
}

void cDeflatePipeline::waitFront(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait_for(lock, std::chrono::milliseconds(ms),
                        [this] { return m_chunks.empty() || m_chunks.front()->done; });
}

void cDeflatePipeline::pop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_chunks.empty() && m_chunks.front()->done)
        m_chunks.pop_front();
}

void cDeflatePipeline::work()
{
    z_stream z{};
    // As libzip sets it up: raw deflate, the largest window and memory level.
    const bool ready = deflateInit2(&z, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_todo.empty(); });
            if (m_stop)
                break;
            chunk = m_todo.front();
            m_todo.pop_front();
        }
        const bool good = ready && deflateChunk(z, *chunk);
        if (good)
            chunk->crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(chunk->input.constData()),
                                         z_size_t(chunk->input.size())));
        chunk->input = QByteArray();
        chunk->dictionary = QByteArray();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            chunk->failed = !good;
            chunk->done = true;
        }
        m_finished.notify_all();
    }
    if (ready)
        deflateEnd(&z);
}

} // namespace velquin
