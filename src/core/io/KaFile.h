#pragma once

#include "core/io/KaIODevice.h"

#include <cstdint>
#include <fstream>

// A file on disk read and written through a standard file stream. Writes are
// allowed only after an open in a writing mode; the mode survives close, so a
// write after close passes the mode test and fails on the closed stream.
class KaFile : public KaIODevice {
    KA_CLASS(KaFile, KaIODevice)

public:
    enum OpenMode : std::int32_t {
        Read = 0,   // input
        Write = 1,  // output, truncating an existing file
        Append = 2, // output at the end of an existing file
    };

    explicit KaFile(const KaString& path, KaObject* parent = nullptr);
    ~KaFile() override;

    // The device's open by number stays reachable; a KaFile is opened by its mode.
    using KaIODevice::open;
    // Creates no folder. Opening an open file closes it first.
    bool open(OpenMode mode);
    void close() override;
    bool write(const KaString& text) override;
    bool write(const KaByteArray& bytes) override;
    bool isOpen() const override;

    // The whole remaining content, bytes unchanged; empty after a failed open.
    KaString readAll();
    // The path's folder part ("\" read as "/"): the text before the last "/".
    KaString getDirectory() const;

private:
    bool writeBytes_(const char* data, std::size_t length, const char* refusal);

    std::fstream stream_;
    std::int32_t openMode_ = Read;
};
