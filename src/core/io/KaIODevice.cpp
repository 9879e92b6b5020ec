/*
 * Supplies inert defaults for a byte device. Byte writes are forwarded to the virtual text write,
 * so a device that overrides only that one can serve both.
 */
#include "core/io/KaIODevice.h"

KaIODevice::KaIODevice(KaObject* parent) : KaObject(parent) {}

KaIODevice::~KaIODevice() = default;

bool KaIODevice::open(std::int32_t mode) {
    (void)mode;
    return false;
}

void KaIODevice::close() {}

KaString KaIODevice::read(std::int64_t maxSize) {
    (void)maxSize;
    return KaString();
}

bool KaIODevice::write(const KaString& text) {
    (void)text;
    return false;
}

bool KaIODevice::write(const KaByteArray& bytes) {
    return write(bytes.empty() ? KaString() : KaString(bytes.data(), bytes.size()));
}

bool KaIODevice::isOpen() const {
    return false;
}
