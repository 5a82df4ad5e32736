#pragma once

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

// exiv2's file access with its whole-file view (TIFF and the raw formats built
// on it) read into memory instead of mapped: a file that another program cuts
// short meanwhile then fails to read rather than kill the process with SIGBUS.
class ReadingFileIo : public Exiv2::FileIo
{
public:
    using Exiv2::FileIo::FileIo;

    int open() override
    {
        m_size.reset();
        return Exiv2::FileIo::open();
    }

    int close() override
    {
        m_size.reset();
        return Exiv2::FileIo::close();
    }

    // One length while the file is open, the first one asked: a parser may
    // take the length before the bytes, and a file cut short or grown in
    // between would have it read past the end of what was read. A file
    // shorter than that length fails to map instead.
    size_t size() const override
    {
        if (!m_size)
            m_size = Exiv2::FileIo::size();
        return *m_size;
    }

    Exiv2::byte *mmap(bool isWriteable) override
    {
        if (isWriteable)
            throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path(), "read only");
        const long position = tell();
        const size_t length = size();
        if (position < 0 || length >= size_t(std::numeric_limits<long>::max()) || seek(0, beg) != 0)
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        m_bytes.assign(std::max<size_t>(length, 1), 0);
        const bool complete = read(m_bytes.data(), long(length)) == long(length);
        seek(position, beg);
        if (!complete) {
            munmap();
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        }
        return m_bytes.data();
    }

    int munmap() override
    {
        std::vector<Exiv2::byte>().swap(m_bytes);
        return 0;
    }

private:
    std::vector<Exiv2::byte> m_bytes;
    mutable std::optional<size_t> m_size;
};
