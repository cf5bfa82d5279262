// The source and the sink over C++ streams. They live apart from the other
// sources and sinks so that a program which does not use them, such as the
// command line, links none of the C++ stream library and skips its start-up.
#include <istream>
#include <ostream>

#include "regtune/regtune.h"

namespace regtune {

std::ptrdiff_t StreamSource::read(std::uint8_t* data, std::size_t size) {
    stream_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    const std::streamsize count = stream_.gcount();
    if (count == 0 && stream_.bad()) return -1;
    return static_cast<std::ptrdiff_t>(count);
}

bool StreamSink::write(const std::uint8_t* data, std::size_t size) {
    stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream_);
}

bool StreamSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    const std::ostream::pos_type end = stream_.tellp();
    if (!stream_.seekp(static_cast<std::streamoff>(offset))) return false;
    stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream_.seekp(end));
}

bool StreamSink::close() { return static_cast<bool>(stream_.flush()); }

}  // namespace regtune
