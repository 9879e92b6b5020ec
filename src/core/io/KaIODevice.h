#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaByteArray.h"
#include "core/types/KaString.h"

#include <cstdint>

// Object-model base of byte devices. Every operation does nothing here;
// devices replace the ones they support.
class KaIODevice : public KaObject {
    KA_CLASS(KaIODevice, KaObject)

public:
    explicit KaIODevice(KaObject* parent = nullptr);
    ~KaIODevice() override;

    virtual bool open(std::int32_t mode);
    virtual void close();
    virtual KaString read(std::int64_t maxSize);
    virtual bool write(const KaString& text);
    // Copies the bytes into a text and hands it to the text write.
    virtual bool write(const KaByteArray& bytes);
    virtual bool isOpen() const;

    const KaString& filePath() const { return filePath_; }

protected:
    KaString filePath_;
};
