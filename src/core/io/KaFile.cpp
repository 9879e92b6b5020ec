/*
 * Wraps a binary file stream whose state bits carry the outcome from one call to the next. A
 * successful open clears them and records the mode; writeBytes_ tests that mode before it touches
 * the stream, and readAll tests the bits and then reads straight from the stream's buffer.
 */
#include "core/io/KaFile.h"

#include "core/types/KaDebugMessage.h"

namespace {

constexpr const char* kCategory = "ka.core.io.kafile";
constexpr const char* kNoPath = "Chemin du fichier non défini.";

std::ios::openmode streamFlags(KaFile::OpenMode mode) {
    switch (mode) {
    case KaFile::Read:
        return std::ios::in | std::ios::binary;
    case KaFile::Write:
        return std::ios::out | std::ios::trunc | std::ios::binary;
    case KaFile::Append:
        return std::ios::out | std::ios::app | std::ios::binary;
    }
    return std::ios::in | std::ios::binary;
}

// An OpenMode can carry any std::int32_t through a cast; open refuses such values here, before
// streamFlags would treat them as reading.
bool isKnownMode(KaFile::OpenMode mode) {
    return mode == KaFile::Read || mode == KaFile::Write || mode == KaFile::Append;
}

} // namespace

KaFile::KaFile(const KaString& path, KaObject* parent) : KaIODevice(parent) {
    filePath_ = path;
}

KaFile::~KaFile() {
    close();
}

bool KaFile::open(OpenMode mode) {
    if (filePath_.empty()) {
        KA_LOG_ERROR(kCategory) << kNoPath;
    }
    if (stream_.is_open())
        close();
    if (!isKnownMode(mode)) {
        stream_.setstate(std::ios::failbit);
        return false;
    }
    stream_.open(filePath_, streamFlags(mode));
    if (!stream_.is_open()) {
        stream_.setstate(std::ios::failbit);
        return false;
    }
    stream_.clear();
    // Set only on success, so a failed open leaves the mode of the last good one.
    openMode_ = mode;
    return true;
}

void KaFile::close() {
    if (!stream_.is_open())
        return;
    stream_.close(); // a failed close sets the fail state itself
}

bool KaFile::isOpen() const {
    return stream_.is_open();
}

bool KaFile::write(const KaString& text) {
    return writeBytes_(text.data(), text.size(), "Fichier non ouvert en mode écriture.");
}

bool KaFile::write(const KaByteArray& bytes) {
    return writeBytes_(bytes.data(), bytes.size(), "Fichier non ouvert en mode ecriture.");
}

bool KaFile::writeBytes_(const char* data, std::size_t length, const char* refusal) {
    if (openMode_ != Write && openMode_ != Append) {
        KA_LOG_ERROR(kCategory) << refusal;
        return false;
    }
    if (length > 0)
        stream_.write(data, static_cast<std::streamsize>(length));
    // Flushing on each call lets the result cover this write. Failure bits stick, so after one
    // failure later writes return false too, until the next successful open.
    stream_.flush();
    return stream_.good();
}

KaString KaFile::readAll() {
    if ((stream_.rdstate() & (std::ios::failbit | std::ios::badbit)) && !stream_.eof())
        return KaString();
    std::filebuf* buffer = stream_.rdbuf();
    KaString content;
    // Size the result once when the remaining length is known; read the rest in chunks.
    const std::streampos current = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (current != std::streampos(-1)) {
        const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
        // Measuring moved the position to the end, so it goes back before reading. At position 4
        // of a 10-byte file, 6 bytes are reserved.
        buffer->pubseekpos(current, std::ios::in);
        if (end != std::streampos(-1) && end > current) {
            content.resize(static_cast<std::size_t>(end - current));
            const std::streamsize got = buffer->sgetn(content.data(), static_cast<std::streamsize>(content.size()));
            content.resize(static_cast<std::size_t>(got > 0 ? got : 0));
        }
    }
    char chunk[65536];
    // Picks up what the measured read did not cover: a length that could not be found, or bytes
    // added meanwhile.
    for (;;) {
        const std::streamsize got = buffer->sgetn(chunk, sizeof(chunk));
        if (got <= 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
}

KaString KaFile::getDirectory() const {
    if (filePath_.empty()) {
        KA_LOG_ERROR(kCategory) << kNoPath;
        return KaString();
    }
    KaString path = filePath_;
    path.replace(KaString("\\"), KaString("/"));
    // "C:\a\b.txt" gives "C:/a"; a bare "b.txt" gives an empty text.
    const std::size_t slash = path.rfind('/');
    return slash == KaString::npos ? KaString() : KaString(path.substr(0, slash));
}
